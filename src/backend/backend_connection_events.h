#pragma once
// The connection events of the realtime connection (connect, disconnect,
// connect errors, heartbeats and the backend-sent reconnect events), the
// client's own disconnect and the status snapshot. The events run on the
// Socket.IO client's thread, unless noted.
#include <optional>
#include <string>

#include "base/json.h"

namespace stelvane {

class BackendClientCore;

class BackendConnectionEvents final {
public:
    explicit BackendConnectionEvents(BackendClientCore& core);
    BackendConnectionEvents(const BackendConnectionEvents&) = delete;
    BackendConnectionEvents& operator=(const BackendConnectionEvents&) = delete;

    void _on_connect();
    void _on_disconnect(const std::optional<std::string>& reason);  // also on the thread calling disconnect()
    void _on_connect_error(const Json& data);
    void _on_heartbeat(const Json& data);
    void _on_reconnect(const Json& attempt);
    void _on_reconnect_attempt(const Json& attempt);
    void _on_reconnect_error(const Json& error);
    void _on_reconnect_failed();

    // Closes the connection on the program's own initiative and ends the monitor (any thread).
    void disconnect();
    Json get_status() const;

private:
    BackendClientCore& core_;
};

}  // namespace stelvane
