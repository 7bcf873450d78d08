/*
 * Carries out reconnect, disconnect and status requests on the client the host holds. A reconnect
 * first aborts the running connect sequence, then disconnects, then starts a new sequence whose
 * exhaustion callback shows the reconnect state on the island. A manual disconnect clears the
 * stream before it closes the connection and stops the monitor. Each command looks the client up
 * anew and has its own answer for when there is none.
 */
#include "island/connection/overlay_backend_commands.h"

#include <QPointer>
#include <QTimer>

#include "backend/backend_client_core.h"
#include "backend/simple_websocket_client.h"
#include "base/guard.h"
#include "base/log.h"
#include "island/connection/island_connection_events.h"
#include "island/connection/island_connection_host.h"
#include "island/connection/overlay_backend_client.h"
#include "island/connection/overlay_connect_sequence.h"

namespace stelvane {

namespace {

constexpr const char* kNoClient = "[WS_MONITOR] ❌ Cliente WebSocket no disponible";

// The callback may run long after the command returns, so it checks that the window still exists.
// The reason is kept as a bare pointer and must outlive the callback, as the string literals
// passed here do.
std::function<void()> reconnect_state_on_exhaustion(IslandConnectionHost& host, const char* reason) {
    IslandConnectionPointer self(&host);
    return [self, reason] {
        if (self) self->show_island_backend_reconnect(reason);
    };
}

void schedule_tray_sync(IslandConnectionHost& host) {
    QPointer<IslandConnectionEvents> events(&host.connection_events());
    QTimer::singleShot(0, &host.island_window(), [events] {
        guarded("tray sync", [&] {
            if (events) emit events->tray_sync_wanted();
        });
    });
}

}  // namespace

void OverlayBackendCommands::handle_reconnect_request() {
    print_line("[ISLAND] 🔄 Solicitud de reconexión recibida desde el webview");
    host_.release_island_idle();
    SimpleWebSocketClient* client = host_.ws_client();
    if (!client) {
        print_line("[ISLAND] ❌ Cliente WebSocket no disponible para reconexión");
        // This asks for a client to be created, not connected, so the request ends here.
        emit host_.connection_events().client_wanted();
        return;
    }
    // Clears what earlier failures left behind, so the new sequence starts with fresh counters,
    // injections unblocked and automatic reconnection allowed.
    client->reset_reconnection_attempts();
    client->core().connection().set_transport_error_retry_count(0);
    client->core().handoff().set_island_block_injections(false);
    client->core().connection().set_auto_reconnect_allowed(true);
    OverlayConnectSequence& sequence = host_.connect_sequence();
    sequence._abort_ws_connect_sequence("reconexión manual desde la isla");
    try {
        client->disconnect();
    } catch (...) {
        // A failed disconnect is only logged, so the new sequence starts anyway. In
        // reconnect_websocket the exception goes to the caller and no sequence starts.
        log_debug("[ISLAND] disconnect antes de reconectar: %s", {Json(current_exception_message())});
    }
    sequence._start_ws_connect_sequence("Reconexión manual desde la isla",
                                        reconnect_state_on_exhaustion(host_, "manual_reconnect_exhausted"), true);
}

void OverlayBackendCommands::reconnect_websocket() {
    SimpleWebSocketClient* client = host_.ws_client();
    if (!client) {
        print_line(kNoClient);
        return;
    }
    OverlayConnectSequence& sequence = host_.connect_sequence();
    sequence._abort_ws_connect_sequence("reconexión desde tray");
    client->disconnect();
    sequence._start_ws_connect_sequence("Reconexión desde tray",
                                        reconnect_state_on_exhaustion(host_, "tray_reconnect_exhausted"), true);
}

void OverlayBackendCommands::disconnect_backend() {
    SimpleWebSocketClient* client = host_.ws_client();
    if (!client) {
        print_line(kNoClient);
        return;
    }
    try {
        if (host_.stream_capture_running())
            emit host_.connection_events().capture_stop_wanted("backend_disconnect_manual");
        BackendHandlerState& state = client->core().handler_state();
        // Set before the stream is cleared, so slots reached by the signal below already see the
        // manual detach.
        state.set_manual_stream_detached(true);
        if (state.current_stream_id()) {
            // The id is emptied before the signal goes out, so a slot that reads the state agrees
            // with the null it receives. With no current stream there is no signal.
            state.set_current_stream_id(std::nullopt);
            emit client->stream_id_changed(Json());
        }
        client->disconnect();
        client->stop_monitoring();
        host_.inject_island_event("set-offline");
        host_.inject_island_event("set-compact-idle");
        schedule_tray_sync(host_);
        print_line("[WS_MONITOR] 🔌 Backend desconectado manualmente");
    } catch (...) {
        print_line("[WS_MONITOR] ❌ Error desconectando backend: " + current_exception_message());
    }
}

void OverlayBackendCommands::reconnect_backend() {
    // Checked here as well, so that a missing client does not lead to a tray refresh.
    if (!host_.ws_client()) {
        print_line(kNoClient);
        return;
    }
    try {
        reconnect_websocket();
        schedule_tray_sync(host_);
    } catch (...) {
        print_line("[WS_MONITOR] ❌ Error reconectando backend: " + current_exception_message());
    }
}

Json OverlayBackendCommands::get_websocket_status() const {
    // The client's shared core, so the console may ask from its own thread.
    if (const auto core = host_.client_core()) return core->events().get_status();
    return {{"connected", false}, {"error", "Cliente no disponible"}};
}

}  // namespace stelvane
