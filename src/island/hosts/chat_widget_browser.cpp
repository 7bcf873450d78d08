// The chat panel's actions that leave the program: a chat link opened in the
// browser, a channel watched with Streamlink, and the Twitch moderation
// consent, a page of the backend opened in the browser. Each lets out only
// what it must: web links, a well-formed channel name, and the token only
// towards the API host.
#include <QStandardPaths>
#include <QString>
#include <QUrl>
#include <regex>

#include "app/config/config.h"
#include "backend/stream_capture_link.h"
#include "base/log.h"
#include "base/text.h"
#include "base/url_codec.h"
#include "island/hosts/chat_widget_host.h"
#include "platform/process_launcher.h"
#include "platform/url_opener.h"

namespace stelvane {

namespace {

bool is_web_scheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// The channel's login without the "#" and "@" a chat name is often written with.
std::string bare_channel(const std::string& channel) {
    const std::string text = py_strip(channel);
    return text.substr(std::min(text.find_first_not_of("#@"), text.size()));
}

bool is_channel_name(const std::string& name) {
    static const std::regex channel("^[A-Za-z0-9_]{1,25}$");
    return std::regex_match(name, channel);
}

}  // namespace

std::string twitch_moderation_consent_url(const std::string& api_host, const std::string& token) {
    std::string base = api_host;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/auth/twitch?token=" + url_quote(token) + "&clientType=Quenz";
}

void ChatWidgetHost::bind_profile_and_browser_callbacks(ChatWidgetCallbacks& c, IslandHostsHost& overlay) {
    IslandHostsHost* o = &overlay;
    c.fetch_viewer_profile = [source = viewer_profile_source(overlay)](const std::string& user_id) {
        return _fetch_viewer_profile_async(source, user_id);
    };
    c.open_external_url = [this, o](const std::string& url) { return open_chat_external_url_from_ui(*o, url); };
    c.open_streamlink = [this, o](const std::string& channel) { return open_streamlink_from_ui(*o, channel); };
    c.request_moderation_authorization = [this, o] { return request_twitch_moderation_authorization_from_ui(*o); };
}

bool ChatWidgetHost::open_chat_external_url_from_ui(IslandHostsHost&, const std::string& url) {
    try {
        const QUrl parsed(QString::fromStdString(py_strip(url)));
        if (!is_web_scheme(parsed) || parsed.host().isEmpty()) return false;
        return url_opener().open_url(parsed.toString(QUrl::FullyEncoded).toStdString());
    } catch (...) {
        log_exception("[CHAT_WIDGET] No se pudo abrir enlace del chat: %s", {Json(current_exception_message())});
        return false;
    }
}

bool ChatWidgetHost::open_streamlink_from_ui(IslandHostsHost&, const std::string& channel) {
    const std::string name = bare_channel(channel);
    if (!is_channel_name(name)) return false;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("streamlink"));
    if (program.isEmpty()) return false;
    std::string error;
    if (!process_launcher().start_detached({program.toStdString(), twitch_channel_url(name), "best"}, &error)) {
        log_error("[CHAT_WIDGET] No se pudo abrir Streamlink: %s", {Json(error)});
        return false;
    }
    return true;
}

bool ChatWidgetHost::request_twitch_moderation_authorization_from_ui(IslandHostsHost& overlay) {
    // The consent page takes the token in its address; no line below names
    // the address, and none may.
    const std::optional<std::string> token = overlay.fresh_backend_token();
    if (!token || token->empty()) {
        log_warning("[CHAT_WIDGET] No hay JWT disponible para autorizar moderación de Twitch");
        return false;
    }
    try {
        const std::string address = twitch_moderation_consent_url(config().API_HOST, *token);
        const QUrl parsed = QUrl::fromEncoded(QByteArray::fromStdString(address), QUrl::StrictMode);
        if (!parsed.isValid() || !is_web_scheme(parsed)) {
            log_error("[CHAT_WIDGET] URL inválida para autorización de Twitch");
            return false;
        }
        UrlOpener& opener = url_opener();
        if (opener.open_url(address)) return true;
        if (opener.open_in_default_browser(address)) {
            log_info("[CHAT_WIDGET] Twitch abierto con el navegador de respaldo");
            return true;
        }
        log_error("[CHAT_WIDGET] Ningún mecanismo pudo abrir Twitch");
        return false;
    } catch (...) {
        log_exception("[CHAT_WIDGET] No se pudo abrir autorización de Twitch: %s", {Json(current_exception_message())});
        return false;
    }
}

}  // namespace stelvane
