/*
 * Gets a viewer's profile over HTTP and hands back a JSON object, or null when there is none to
 * give. fetch_viewer_profile follows redirects itself and passes a 2xx answer to profile_from,
 * which checks the encoding before parsing. Errors travel as exceptions to the two handlers at the
 * end, one for HTTP statuses and one for the rest.
 */
#include "app/helpers/viewer_profile_fetch.h"

#include <QByteArray>
#include <QStringDecoder>
#include <stdexcept>

#include "app/helpers/same_origin_redirect.h"
#include "base/log.h"
#include "base/py_json.h"
#include "base/url_codec.h"
#include "net/http_client.h"

namespace stelvane {

namespace {

// The failure reached the server: raised as an HTTP status.
struct StatusError {
    int status;
};

Json profile_from(const HttpResponse& response) {
    // Decoded only to detect invalid UTF-8; the parser below works on the raw bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text =
        decoder.decode(QByteArray::fromRawData(response.body.data(), static_cast<int>(response.body.size())));
    (void)text;
    if (decoder.hasError()) throw std::runtime_error("'utf-8' codec can't decode the profile response");
    std::string error;
    Json body = py_loads(response.body, &error);
    if (body.is_discarded()) throw std::runtime_error(error.empty() ? "invalid JSON" : error);
    // Valid JSON of another kind, such as a list, becomes null.
    return body.is_object() ? body : Json();
}

}  // namespace

std::string viewer_profile_url(const std::string& api_host, const std::string& user_id) {
    std::string base = api_host;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/api/community/viewers/profile?userId=" + url_quote(user_id);
}

Json fetch_viewer_profile(const std::string& api_host, const std::optional<std::string>& token,
                          const std::string& user_id, int timeout_ms) {
    if (!token || token->empty()) return Json();
    try {
        HttpRequest request;
        request.url = viewer_profile_url(api_host, user_id);
        request.headers = {{"Authorization", "Bearer " + *token},
                           {"User-Agent", VIEWER_PROFILE_USER_AGENT},
                           {"Accept", "application/json"}};
        request.timeout_ms = timeout_ms;
        // Each hop sends the same headers, token included, so a target must first pass
        // same_origin_redirect_target.
        request.follow_redirects = false;
        HttpResponse response;
        for (int hop = 0;; ++hop) {
            response = http_request(request);
            if (!response.answered()) {
                // Goes to the general handler below, while other network failures are logged as a
                // warning here; both end in null.
                if (failed_while_reading(response.error)) throw std::runtime_error(response.error);
                log_warning("[CHAT_WIDGET] error de red obteniendo perfil: %s", {Json(response.error)});
                return Json();
            }
            if (!is_redirect_status(response.status)) break;
            const auto location = response.header("Location");
            const std::string next = location ? same_origin_redirect_target(request.url, *location) : std::string();
            // `hop` counts the redirects already followed, so at most kMaxSameOriginRedirects + 1
            // requests are sent. A refused target ends as its own status, for example 302.
            if (next.empty() || hop >= kMaxSameOriginRedirects) throw StatusError{response.status};
            request.url = next;
        }
        if (response.status < 200 || response.status > 299) throw StatusError{response.status};
        return profile_from(response);
    } catch (const StatusError& e) {
        // A 404 returns null without a log line.
        if (e.status != 404)
            log_warning("[CHAT_WIDGET] HTTP %s obteniendo perfil de %s", {Json(e.status), Json(user_id)});
    } catch (...) {
        log_exception("[CHAT_WIDGET] error inesperado obteniendo perfil: %s", {Json(current_exception_message())});
    }
    return Json();
}

}  // namespace stelvane
