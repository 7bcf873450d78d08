/*
 * Makes the sign-in window's two blocking HTTP requests and turns the answers into something it
 * can act on. The probe returns a message for a missing answer or a refusing status, and nothing
 * when the browser may go on. The login address request throws instead, since it has no address to
 * return on failure.
 */
#include "app/auth/auth_window_requests.h"

#include <regex>
#include <stdexcept>

#include "app/config/config.h"
#include "base/json.h"
#include "base/py_json.h"
#include "base/text.h"
#include "net/http_client.h"

namespace stelvane {

namespace {

// Trailing slashes are stripped because callers append paths that begin with one.
std::string api_base() {
    std::string base = config().API_HOST;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

}  // namespace

std::optional<std::string> auth0_preflight_message(int status, const std::string& body) {
    if (status >= 200 && status < 300) return std::nullopt;
    // The probe does not follow redirects, so one arrives here as the final answer and counts as a
    // working endpoint. Other 3xx codes, such as 304, produce a message.
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) return std::nullopt;
    const std::string text = u32_to_utf8(utf8_to_u32(body));
    // Finds a code in a strong element and the text after its colon, up to the next tag or line
    // break: code "invalid_request" with detail "Unknown client: abc" selects the Client ID hint
    // below.
    static const std::regex pattern(R"(<strong>([^<]+)</strong>:\s*([^<\n]+))");
    std::smatch match;
    if (std::regex_search(text, match, pattern)) {
        const std::string code = py_strip(match[1].str());
        const std::string detail = py_strip(match[2].str());
        if (code == "invalid_request" && detail.find("Unknown client") != std::string::npos)
            return std::string(
                "Auth0 no reconoce el Client ID configurado en constants. Copiá el valor exacto desde Auth0 → "
                "Applications → Quenz → Settings → Client ID.");
        return "Auth0 (" + code + "): " + detail;
    }
    return "No se pudo iniciar Auth0: HTTP " + std::to_string(status);
}

std::optional<std::string> _preflight_auth0_authorize(const std::string& auth0_url) {
    HttpRequest request;
    request.url = auth0_url;
    request.headers = {{"User-Agent", "Mozilla/5.0"}};
    request.timeout_ms = 10000;
    request.follow_redirects = false;
    const HttpResponse response = http_request(request);
    // Without an answer there is no status to judge, so the transport's own failure text is shown.
    if (!response.answered()) return "No se pudo iniciar Auth0: " + response.failure_text();
    return auth0_preflight_message(response.status, response.body);
}

std::string _build_desktop_login_url() {
    const Json body = {{"callbackUrl", "http://127.0.0.1:" + std::to_string(DEFAULT_CALLBACK_PORT) + "/auth/callback"},
                       {"clientType", "Quenz"}};
    const HttpResponse response = http_post_json(api_base() + "/api/auth/desktop/state", body, {}, 5000);
    if (!response.ok()) throw std::runtime_error("desktop state request failed: " + response.failure_text());
    const Json answer = py_loads(response.body);
    if (answer.is_discarded() || !answer.is_object())
        throw std::runtime_error("desktop state response is not a JSON object");
    // A missing loginURL and one that is not a string both end as an empty text and share one
    // error.
    const Json login = answer.value("loginURL", Json(""));
    const std::string url = login.is_string() ? login.get<std::string>() : std::string();
    if (url.empty()) throw std::runtime_error("desktop loginURL missing in /api/auth/desktop/state response");
    // A path such as "/login?s=1" is appended to the backend's base; other addresses are returned
    // unchanged.
    if (url.front() == '/') return api_base() + url;
    return url;
}

}  // namespace stelvane
