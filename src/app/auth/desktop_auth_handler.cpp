/*
 * Answers the bridge's requests by choosing a local page, a static file or one of two token routes
 * from the method and the whole target. Both token routes pass through _refused first, which runs
 * the Host, Origin, fetch-site and peer checks in that order, and only then touch the session
 * callbacks. Their answers, errors included, leave through _json_answer, which adds the CORS
 * header. The handler keeps no session state of its own; the port is the one value that changes
 * after construction, and until set_port gives a positive one the token routes refuse every
 * request.
 */
#include "app/auth/desktop_auth_handler.h"

#include <algorithm>
#include <exception>

#include "app/auth/bridge_static_files.h"
#include "app/auth/peer_account.h"
#include "app/config/config.h"
#include "app/storage/user_storage.h"
#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/py_json.h"
#include "base/text.h"
#include "net/loopback_http_server.h"
#include "platform/folders.h"

namespace stelvane {

namespace {

// Absent and empty stay distinct: a missing Origin leads to the Sec-Fetch-Site test, while an
// Origin sent empty is refused. Names match without regard to case, and the first match in the
// request's order wins.
std::optional<std::string> header_if_sent(const LoopbackRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.headers) {
        if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                return std::tolower((unsigned char)a) == std::tolower((unsigned char)b);
            })) {
            return value;
        }
    }
    return std::nullopt;
}

// The request target without its query: queries may carry codes or tokens.
std::string target_path(const std::string& target) {
    // Without a '?', find gives npos and substr keeps the whole target; "/api/token?x=1" becomes
    // "/api/token". The result is only printed, as routing compares the full target.
    return target.substr(0, target.find('?'));
}

}  // namespace

BridgeSession user_storage_bridge_session() {
    BridgeSession session;
    session.is_token_expired = [] { return user_storage().is_token_expired(); };
    session.recover_session_once = [] { return user_storage().recover_session_once(); };
    session.get_jwt = [] { return user_storage().get_jwt(); };
    return session;
}

std::vector<std::string> bridge_allowed_origins() {
    std::vector<std::string> origins;
    try {
        const RuntimeConfig& cfg = config();
        for (const std::string* value : {&cfg.WEB_HOST, &cfg.AUTH_PAGE_HOST, &cfg.API_HOST}) {
            if (!value->empty()) origins.push_back(*value);
        }
    } catch (...) {
        // A throw partway may leave some hosts already gathered. Dropping them makes the failure
        // uniform: every request that carries an Origin is then refused.
        origins.clear();
    }
    return origins;
}

std::string desktop_auth_page_folder() {
    return path_join(path_join(executable_dir(), "app"), "temp");
}

DesktopAuthSettings default_desktop_auth_settings() {
    DesktopAuthSettings settings;
    settings.page_folder = desktop_auth_page_folder();
    settings.allowed_origins = bridge_allowed_origins;
    settings.session = user_storage_bridge_session();
    return settings;
}

// pages_ is built from the member settings_, not from the parameter, which has been moved from by
// then. This relies on settings_ being declared before pages_ in the class.
DesktopAuthHandler::DesktopAuthHandler(DesktopAuthSettings settings)
    : settings_(std::move(settings)), pages_(settings_.page_folder) {}

void DesktopAuthHandler::handle(const LoopbackRequest& request, LoopbackResponse& response) {
    if (request.method == "GET") return do_GET(request, response);
    // HEAD skips do_GET, so a HEAD for "/api/token" is looked up as a file and never renews the
    // session.
    if (request.method == "HEAD") return serve_static_file(pages_, request, response);
    response.status = 501;
    response.set_body("Unsupported method ('" + request.method + "')", "text/plain; charset=utf-8");
}

void DesktopAuthHandler::do_GET(const LoopbackRequest& request, LoopbackResponse& response) {
    print_line("Requested path: " + target_path(request.target));
    const std::string& target = request.target;
    if (target == "/desktop-auth" || target == "/desktop-auth/") {
        _serve_page("desktop auth", "desktop_auth_page.html", true, true, response);
    } else if (target == "/preferences" || target == "/preferences/") {
        _serve_page("preferences", "preferences_page.html", false, false, response);
    } else if (target == "/api/token") {
        _serve_token(request, response);
    } else if (target == "/api/refresh") {
        _serve_refresh(request, response);
    } else {
        serve_static_file(pages_, request, response);
    }
}

// Reads the page through pages_; the joined path in `file` serves only the printed messages. A
// missing page gives 404 and any other failed read 500, and neither carries the any-origin header.
void DesktopAuthHandler::_serve_page(const char* label, const char* file_name, bool any_origin, bool typed_404,
                                     LoopbackResponse& response) {
    const std::string file = path_join(settings_.page_folder, file_name);
    std::string capitalised = label;
    // Needs a label that is not empty; "desktop auth" becomes "Desktop auth" for the start of a
    // message.
    capitalised[0] = static_cast<char>(std::toupper((unsigned char)capitalised[0]));
    std::string text;
    std::string error;
    const StaticRead read = read_static_file(pages_, file_name, &text, &error);
    if (read == StaticRead::Missing) {
        print_line(capitalised + " page not found at: " + file);
        response.status = 404;
        response.set_body(capitalised + " page not found", typed_404 ? "text/html" : "");
        return;
    }
    print_line(std::string("Serving ") + label + " page from: " + file);
    if (read != StaticRead::Ok) {
        // Read before the head is sent, so a failed read is a clean 500, not a
        // 200 with its body missing.
        print_line(capitalised + " page could not be read: " + error);
        response.status = 500;
        response.set_body(capitalised + " page could not be read", "text/html");
        return;
    }
    response.status = 200;
    response.set_body(std::move(text), "text/html");
    if (any_origin) response.set_header("Access-Control-Allow-Origin", "*");
}

// The text returned is for the printed line only; _refused sends the caller a fixed body. The peer
// lookup comes last, so it runs only for requests whose headers already passed.
std::string DesktopAuthHandler::_api_refusal(const LoopbackRequest& request) const {
    const std::string port = std::to_string(port_.load());
    const auto host = header_if_sent(request, "Host");
    const std::string host_name = ascii_lower(host.value_or(""));
    // The port must be part of Host: with port 3001, "LOCALHOST:3001" passes after lowering, while
    // "localhost" and "localhost:3002" are refused. A missing Host becomes an empty name and fails
    // too.
    if (port_.load() <= 0 || (host_name != "127.0.0.1:" + port && host_name != "localhost:" + port)) {
        return "Host " + (host ? py_dumps(Json(*host)) : std::string("ausente"));
    }
    if (const auto origin = header_if_sent(request, "Origin")) {
        // With no callback set the list is empty, so any Origin is refused. The comparison is
        // exact, so case, port or a trailing slash must agree with the configured value.
        const auto allowed = settings_.allowed_origins ? settings_.allowed_origins() : std::vector<std::string>{};
        if (origin->empty() || std::find(allowed.begin(), allowed.end(), *origin) == allowed.end()) {
            return "Origin " + py_dumps(Json(*origin));
        }
        // A local program can send any Origin it likes; it still has to be ours.
        return _peer_refusal(request);
    }
    // A request without this header goes on to the peer check, since programs other than browsers
    // need not send it. "none" marks a navigation the user began, such as a typed address.
    if (const auto site = header_if_sent(request, "Sec-Fetch-Site")) {
        if (*site != "same-origin" && *site != "none") return "Sec-Fetch-Site " + py_dumps(Json(*site));
    }
    return _peer_refusal(request);
}

std::string DesktopAuthHandler::_peer_refusal(const LoopbackRequest& request) const {
    return PeerAccountCheck{settings_.socket_owners, settings_.own_uid}.refusal(request);
}

// Echoes the one matching origin instead of a wildcard. Vary tells caches that the answer depends
// on Origin, so one origin's copy is not reused for another. When nothing matches no header is
// set, and the browser keeps the answer from the calling page.
void DesktopAuthHandler::_send_bridge_cors_header(const LoopbackRequest& request, LoopbackResponse& response) const {
    const auto origin = header_if_sent(request, "Origin");
    if (!origin || origin->empty()) return;
    const auto allowed = settings_.allowed_origins ? settings_.allowed_origins() : std::vector<std::string>{};
    if (std::find(allowed.begin(), allowed.end(), *origin) == allowed.end()) return;
    response.set_header("Access-Control-Allow-Origin", *origin);
    response.set_header("Vary", "Origin");
}

void DesktopAuthHandler::_json_answer(const LoopbackRequest& request, LoopbackResponse& response, int status,
                                      const std::string& body) {
    response.status = status;
    response.set_body(body, "application/json");
    _send_bridge_cors_header(request, response);
}

// Must run before a route touches the session. The 403 is written directly, not through
// _json_answer, so it has no CORS header even for an allowed origin.
bool DesktopAuthHandler::_refused(const LoopbackRequest& request, LoopbackResponse& response, const char* route) const {
    const std::string refusal = _api_refusal(request);
    if (refusal.empty()) return false;
    print_line(std::string("[BRIDGE] Solicitud rechazada en ") + route + ": " + refusal);
    response.status = 403;
    response.set_body(R"({"error": "forbidden"})", "application/json");
    return true;
}

void DesktopAuthHandler::_serve_token(const LoopbackRequest& request, LoopbackResponse& response) {
    if (_refused(request, response, "/api/token")) return;
    try {
        const BridgeSession& session = settings_.session;
        // An expired session is renewed first; whatever the renewal gives, the
        // answer is the token the store holds afterwards.
        if (session.is_token_expired()) session.recover_session_once();
        // Read after the renewal so that a new token is the one sent. Having no token is still a
        // 200, with {"token": null}.
        const auto token = session.get_jwt();
        _json_answer(request, response, 200, py_dumps(Json{{"token", token ? Json(*token) : Json(nullptr)}}));
    } catch (...) {
        _json_answer(request, response, 500, py_dumps(Json{{"error", current_exception_message()}}));
    }
}

// Renews without asking whether the session has expired, unlike _serve_token. A renewal that
// returns false is a 200 with success false and a null token, and get_jwt is not called; only an
// exception gives 500.
void DesktopAuthHandler::_serve_refresh(const LoopbackRequest& request, LoopbackResponse& response) {
    if (_refused(request, response, "/api/refresh")) return;
    try {
        const BridgeSession& session = settings_.session;
        const bool success = session.recover_session_once();
        std::optional<std::string> token;
        if (success) token = session.get_jwt();
        Json body = Json::object();
        body["success"] = success;
        body["token"] = token ? Json(*token) : Json(nullptr);
        _json_answer(request, response, 200, py_dumps(body));
    } catch (...) {
        _json_answer(request, response, 500, py_dumps(Json{{"error", current_exception_message()}}));
    }
}

}  // namespace stelvane
