#pragma once
// The token bridge's request handling, as plain functions of a request and an
// answer, so the routes are the same whether a socket or a test calls them.
//
// Routes (GET): "/desktop-auth", "/preferences" (the two local pages),
// "/api/token" and "/api/refresh" (the backend token), compared with the whole
// request target; everything else, and every HEAD, is a static file of the
// page folder. Other methods get 501.
//
// The token routes answer only a caller that is plainly one of the service's
// own pages: the Host must be the bridge's own loopback authority (so a
// DNS-rebound site cannot pose as same-origin), an Origin, when sent, must be
// one of the allowed origins, and a request without Origin must not be marked
// cross-site or same-site by the browser (an <img> or <script> on a foreign
// page), and the program at the other end of the connection must run as the
// same user as this one (any local account can reach a loopback port).
// Anything else gets 403 without a token.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/page_root.h"

namespace stelvane {

class SocketOwners;
struct LoopbackRequest;
struct LoopbackResponse;

// What the bridge asks of the session store.
struct BridgeSession {
    std::function<bool()> is_token_expired;
    std::function<bool()> recover_session_once;
    std::function<std::optional<std::string>()> get_jwt;
};

// The process's session store, looked up on every call.
BridgeSession user_storage_bridge_session();

// WEB_HOST, AUTH_PAGE_HOST and API_HOST, without the empty ones; empty when
// the settings cannot be read.
std::vector<std::string> bridge_allowed_origins();

// app/temp under the program's folder.
std::string desktop_auth_page_folder();

struct DesktopAuthSettings {
    std::string page_folder;
    std::function<std::vector<std::string>()> allowed_origins;  // read afresh for every API answer
    BridgeSession session;
    // Who holds the peer's socket; nullptr: the platform's lookup.
    std::shared_ptr<const SocketOwners> socket_owners;
    // The account the token belongs to; nothing: the one this program runs as.
    std::optional<unsigned> own_uid;
};

// The settings of the process's bridge.
DesktopAuthSettings default_desktop_auth_settings();

class DesktopAuthHandler final {
public:
    explicit DesktopAuthHandler(DesktopAuthSettings settings);
    DesktopAuthHandler(const DesktopAuthHandler&) = delete;
    DesktopAuthHandler& operator=(const DesktopAuthHandler&) = delete;

    // The port the server is bound to; the Host check compares with it.
    void set_port(int port) { port_.store(port); }
    int port() const { return port_.load(); }

    // Serving thread. Any method.
    void handle(const LoopbackRequest& request, LoopbackResponse& response);
    void do_GET(const LoopbackRequest& request, LoopbackResponse& response);

    // The origin rule of the API answers.
    void _send_bridge_cors_header(const LoopbackRequest& request, LoopbackResponse& response) const;
    // Empty when the token routes may answer this request, else why not.
    std::string _api_refusal(const LoopbackRequest& request) const;
    // Empty when the peer's socket belongs to the program's own account.
    std::string _peer_refusal(const LoopbackRequest& request) const;
    // Answers 403 (no token, session untouched) when the caller may not use `route`.
    bool _refused(const LoopbackRequest& request, LoopbackResponse& response, const char* route) const;

private:
    void _serve_page(const char* label, const char* file_name, bool any_origin, bool typed_404,
                     LoopbackResponse& response);
    void _serve_token(const LoopbackRequest& request, LoopbackResponse& response);
    void _serve_refresh(const LoopbackRequest& request, LoopbackResponse& response);
    void _json_answer(const LoopbackRequest& request, LoopbackResponse& response, int status, const std::string& body);

    DesktopAuthSettings settings_;
    PageRoot pages_;  // settings_.page_folder
    std::atomic<int> port_{0};
};

}  // namespace stelvane
