/*
 * Asks the backend for the browser sign-in page with one blocking POST and turns the answer into
 * an address to open. The overload without arguments only supplies the configured host; the other
 * does the work and throws on a failed request, an error status or a body it can't read, so
 * callers must be ready to catch.
 */
#include "webwindows/desktop_login_url.h"

#include <stdexcept>

#include "app/config/config.h"
#include "base/json.h"
#include "base/py_json.h"
#include "net/http_client.h"
#include "webwindows/web_auth_bootstrap.h"

namespace stelvane {

namespace {

std::string without_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

std::string build_desktop_login_url(const std::string& api_host) {
    // "H/" and "H//" both become "H", since the joins below each bring their own slash.
    const std::string host = without_trailing_slashes(api_host);
    Json body = Json::object();
    body["callbackUrl"] = "http://127.0.0.1:" + std::to_string(DEFAULT_CALLBACK_PORT) + "/auth/callback";
    body["clientType"] = WEB_CLIENT_TYPE;
    HttpRequest request;
    request.method = "POST";
    request.url = host + "/api/auth/desktop/state";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = py_dumps(body);
    request.timeout_ms = DESKTOP_LOGIN_URL_TIMEOUT_MS;
    const HttpResponse response = http_request(request);
    if (!response.answered()) throw std::runtime_error(response.failure_text());
    if (response.status >= 400) throw std::runtime_error(response.failure_text());
    std::string error;
    const Json answer = py_loads(response.body, &error);
    if (answer.is_discarded()) throw std::runtime_error("respuesta no es JSON: " + error);
    // value() below needs an object and would itself throw on an array or a number, with a less
    // readable message.
    if (!answer.is_object()) throw std::runtime_error("respuesta no es un objeto JSON");
    const Json login = answer.value("loginURL", Json(""));
    // A null or a number here counts as missing, so it ends at "/login" rather than in a type
    // error.
    const std::string login_url = login.is_string() ? login.get<std::string>() : std::string();
    if (login_url.empty()) return host + "/login";
    if (login_url.front() == '/') return host + login_url;
    return login_url;
}

std::string build_desktop_login_url() {
    return build_desktop_login_url(config().API_HOST);
}

}  // namespace stelvane
