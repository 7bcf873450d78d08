#pragma once

namespace stelvane {

// The single reconnection steps the monitor takes (one attempt of the
// automatic schedule, one check for a backend that is back) and the manual
// reconnect operations. Each blocks for its network calls and waits.
class BackendClientCore;

class BackendReconnection final {
public:
    explicit BackendReconnection(BackendClientCore& core);
    BackendReconnection(const BackendReconnection&) = delete;
    BackendReconnection& operator=(const BackendReconnection&) = delete;

    // Monitor thread.
    bool _attempt_reconnection();
    bool _try_reconnect_when_backend_available();

    void force_reconnect();
    void force_reconnect_from_error();
    void _reconnect_with_delay();

private:
    BackendClientCore& core_;
};

}  // namespace stelvane
