#pragma once
// Connecting the backend client: the token check against the API, the probe
// of the realtime endpoint, the Socket.IO handshake, and the session
// invalidation when the backend refuses the token.
#include <atomic>
#include <string>

namespace stelvane {

class BackendClientCore;

class BackendConnector final {
public:
    explicit BackendConnector(BackendClientCore& core);
    BackendConnector(const BackendConnector&) = delete;
    BackendConnector& operator=(const BackendConnector&) = delete;

    // Blocks up to the token check, the probe and the namespace wait. Two
    // connects of one client never overlap: the later one gives up at once.
    bool connect();
    // False when the backend refused the token (the session is then
    // invalidated) or answered oddly; true when it accepted it or could not be asked.
    bool _validate_session_with_backend();
    bool _check_server_availability();
    void _invalidate_session(const std::string& reason);
    // Invalidates the session when the error text says the token was refused.
    bool _maybe_invalidate_session_from_ws_error(const std::string& error, const std::string& stage);

    std::string _build_api_base_url() const;
    std::string _build_socket_http_base_url() const;
    std::string _build_socketio_probe_url() const;

private:
    bool handshake();

    BackendClientCore& core_;
    std::atomic<bool> connecting_{false};
};

}  // namespace stelvane
