#pragma once
// The island's backend commands: the manual reconnect the island asks for,
// the plain reconnect (tray, console, restored session), the manual
// disconnect and reconnect, and the status query. Each reconnect aborts the
// running connect sequence before it starts its own, so a second request
// restarts the schedule at the first attempt. UI thread, except
// get_websocket_status (any thread).
#include "base/json.h"

namespace stelvane {

class IslandConnectionHost;

class OverlayBackendCommands final {
public:
    explicit OverlayBackendCommands(IslandConnectionHost& host) : host_(host) {}

    void handle_reconnect_request();
    void reconnect_websocket();
    void disconnect_backend();
    void reconnect_backend();
    Json get_websocket_status() const;

private:
    IslandConnectionHost& host_;
};

}  // namespace stelvane
