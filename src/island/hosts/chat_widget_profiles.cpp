// Viewer profiles for the chat panel's user card and the island's viewer
// card, and the island's request to open a viewer's card in the panel. The
// lookups block on the network, so they run on worker threads that hold
// nothing of the overlay but a guarded pointer they follow only on the UI
// thread.
#include <QCoreApplication>
#include <QPointer>
#include <QString>
#include <QWebEnginePage>
#include <thread>

#include "app/config/config.h"
#include "app/helpers/chat_widget_config.h"
#include "app/helpers/viewer_profile_fetch.h"
#include "app/storage/user_storage.h"
#include "app/ui/chat_widget_overlay.h"
#include "backend/backend_client_core.h"
#include "base/guard.h"
#include "base/log.h"
#include "base/py_json.h"
#include "base/py_values.h"
#include "base/text.h"
#include "island/hosts/chat_widget_host.h"

namespace stelvane {

namespace {

// Any thread. The stored token, renewed once when it has expired. A renewed
// token also goes to the overlay's backend client, on the UI thread, since
// the overlay may be gone by the time a slow renewal returns.
std::optional<std::string> fresh_backend_token(const IslandHostsPointer& overlay) {
    try {
        UserStorage& storage = user_storage();
        if (storage.is_token_expired() && storage.recover_session_once()) {
            if (QCoreApplication* app = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(
                    app,
                    [overlay] {
                        if (!overlay) return;
                        if (auto core = overlay->client_core())
                            core->connection().set_jwt_token(user_storage().get_jwt());
                    },
                    Qt::QueuedConnection);
            }
        }
        return storage.get_jwt();
    } catch (...) {
        log_error("get_fresh_jwt failed: %s", {Json(current_exception_message())});
        return std::nullopt;
    }
}

std::string avatar_of(const Json& profile) {
    if (!profile.is_object()) return {};
    for (const char* key : {"profileImageUrl", "profileImageURL", "profile_image_url"}) {
        const auto it = profile.find(key);
        if (it == profile.end() || !py_truthy(*it)) continue;
        return py_strip(it->is_string() ? it->get<std::string>() : py_str(*it));
    }
    return {};
}

}  // namespace

ViewerProfileSource ChatWidgetHost::viewer_profile_source(IslandHostsHost& overlay) const {
    return {config().API_HOST, IslandHostsPointer(&overlay)};
}

Json ChatWidgetHost::_fetch_viewer_profile_async(const ViewerProfileSource& source, const std::string& twitch_user_id) {
    const std::optional<std::string> token = fresh_backend_token(source.overlay);
    return fetch_viewer_profile(source.api_host, token, py_strip(twitch_user_id));
}

void ChatWidgetHost::request_island_viewer_profile(IslandHostsHost& overlay, const std::string& twitch_user_id) {
    const std::string user_id = py_strip(twitch_user_id);
    if (user_id.empty()) return;
    // The delivery reaches the overlay only while it still exists.
    std::thread([source = viewer_profile_source(overlay), user_id] {
        Json profile;
        try {
            profile = _fetch_viewer_profile_async(source, user_id);
        } catch (...) {
            log_exception("[ISLAND] Error obteniendo perfil de %s: %s",
                          {Json(user_id), Json(current_exception_message())});
            profile = Json();
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app,
            [alive = source.overlay, user_id, profile] {
                if (!alive) return;
                guarded("island viewer profile", [&] { _deliver_island_viewer_profile(*alive, user_id, profile); });
            },
            Qt::QueuedConnection);
    }).detach();
}

void ChatWidgetHost::_deliver_island_viewer_profile(IslandHostsHost& overlay, const std::string& user_id,
                                                    const Json& profile) {
    overlay.inject_island_event("viewer-detail:avatar",
                                {{"twitchUserId", user_id}, {"crmAvatarUrl", avatar_of(profile)}});
}

void ChatWidgetHost::open_chat_user_card(IslandHostsHost& overlay, const std::string& twitch_user_id,
                                         const std::string& display_name) {
    const std::string user_id = py_strip(twitch_user_id);
    const Json& settings = overlay.chat_widget_settings();
    if (user_id.empty() || !chat_setting_enabled(settings)) return;
    auto* panel = dynamic_cast<ChatWidgetOverlay*>(panel_);
    if (!panel || !panel->page()) return;
    try {
        panel->reveal("island");
    } catch (...) {
        log_exception("[ISLAND] Error mostrando el widget de chat: %s", {Json(current_exception_message())});
    }
    try {
        const std::string viewer = py_dumps(Json{{"userId", user_id}, {"displayName", display_name}});
        const std::string script =
            "window.diduzUhatWidget && window.diduzUhatWidget.openViewerProfile && "
            "window.diduzUhatWidget.openViewerProfile(" +
            viewer + ");";
        panel->page()->runJavaScript(QString::fromStdString(script));
    } catch (...) {
        log_exception("[ISLAND] Error abriendo usercard del chat: %s", {Json(current_exception_message())});
    }
}

}  // namespace stelvane
