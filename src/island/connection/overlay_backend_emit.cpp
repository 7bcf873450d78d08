/*
 * Hands out the backend client's core while its connection is up and turns a refused emit into an
 * exception for the caller to catch.
 */
#include "island/connection/overlay_backend_emit.h"

#include <stdexcept>

#include "backend/backend_client_core.h"
#include "backend/simple_websocket_client.h"
#include "island/connection/island_connection_host.h"

namespace stelvane {

BackendClientCore* connected_backend_core(IslandConnectionHost& host) {
    SimpleWebSocketClient* client = host.ws_client();
    if (!client || !client->core().connection().connected()) return nullptr;
    return &client->core();
}

void emit_or_throw(BackendClientCore& core, const std::string& event, const Json& payload) {
    std::string error;
    // A refusal without a reason still throws, with "emit failed" as its text.
    if (!core.emit_event(event, &payload, &error)) throw std::runtime_error(error.empty() ? "emit failed" : error);
}

}  // namespace stelvane
