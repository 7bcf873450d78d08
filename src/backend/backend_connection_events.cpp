// The connection events of the realtime connection (connect, disconnect,
// connect errors, heartbeats and the backend-sent reconnect events), the
// client's own disconnect and the status snapshot.
#include "backend/backend_connection_events.h"

#include <cstdint>

#include "backend/backend_client_core.h"
#include "backend/backend_event_handlers.h"
#include "backend/backend_view.h"
#include "backend/local_clock_text.h"
#include "backend/simple_websocket_client.h"
#include "base/log.h"
#include "base/py_values.h"
#include "net/socketio_client.h"

namespace stelvane {

namespace {

// Error data of the Socket.IO client as text: its Python rendering, which carries the message.
std::string error_text(const Json& error) {
    // Null becomes an empty string, which the session check treats as no rejection.
    return error.is_null() ? std::string() : py_str(error);
}

// A view that throws must not cut short the connect handling around this call, so its exceptions
// end here.
void release_island_idle(BackendClientCore& c) {
    if (auto view = c.webview_ref()) {
        try {
            view->release_island_idle();
        } catch (...) {
        }
    }
}

}  // namespace

BackendConnectionEvents::BackendConnectionEvents(BackendClientCore& core) : core_(core) {}

// Clears what an earlier loss or refusal left behind before anyone is told of the connection.
// Signals, capture restore and requests come after that, so they run against fresh state.
void BackendConnectionEvents::_on_connect() {
    auto& state = core_.connection();
    auto& handoff = core_.handoff();
    state.set_connected(true);
    state.set_has_connected_once(true);
    handoff.set_reconnect_ui_shown(false);
    state.set_session_invalidated_flag(false);
    // A live connection needs no retry permission; _on_disconnect decides it anew from the reason
    // of the next loss.
    state.set_auto_reconnect_allowed(false);
    handoff.set_island_block_injections(false);
    state.set_reconnect_attempts(0);
    state.set_transport_error_retry_count(0);
    core_.handler_state().set_dashboard_metric_cursor(Json());
    core_.handler_state().set_dashboard_metric_cursor_stream_id(std::nullopt);
    release_island_idle(core_);
    auto s = core_.sio();
    log_info("[WS_CONNECT] CONNECT Socket ID: %s", {Json(s ? s->sid() : std::string())});
    handoff.deliver([](SimpleWebSocketClient& c) { emit c.connection_state_changed(true); });
    auto h = core_.handlers();
    // The handlers are optional. Without them the status request below still goes out, while
    // capture restore, conversation commands and Twitch chat are left out.
    if (h) h->_restore_capture_state_after_connect(core_);
    handoff.request_status();
    if (h) {
        h->request_conversation_commands(core_);
        h->connect_twitch_chat(core_);
    }
}

// Splits losses in two. "transport close" is transient: the stream is preserved and the island
// shows reconnecting. "io client disconnect" with no telling error text stored is not: the capture
// session ends, the stream id is dropped and the reconnect prompt appears.
void BackendConnectionEvents::_on_disconnect(const std::optional<std::string>& reason) {
    auto& state = core_.connection();
    auto& handoff = core_.handoff();
    auto& stream = core_.handler_state();
    // The monitor loop reads these on its own thread: whether the loss is
    // transient is settled before it can see the loss at all, or it would take
    // a dropped connection for a lost backend (reconnect prompt, no schedule).
    const bool transient = state._should_auto_reconnect(reason);
    state.set_auto_reconnect_allowed(transient);
    stream.set_preserve_stream_on_disconnect(transient);
    state.set_connected(false);
    handoff.set_interview_flow_active(false);
    log_info("[WS_DISCONNECT] DISCONNECT%s", {Json(reason ? " (motivo: " + *reason + ")" : std::string())});
    handoff.deliver([](SimpleWebSocketClient& c) { emit c.connection_state_changed(false); });
    handoff.inject_chat_widget_event("twitch:chat:status",
                                     Json{{"connected", false}, {"reason", reason ? *reason : "backend_disconnected"}});
    // Returning here leaves the capture session and the current stream id untouched, so both are
    // still there when the connection comes back.
    if (transient) {
        handoff.set_island_block_injections(false);
        handoff.inject_island_event("set-reconnecting");
        log_info("[WS_CLIENT] Desconectado (transitorio) - se intentará reconexión automática");
        return;
    }
    if (auto h = core_.handlers()) h->clear_stream_activation_pending(core_, "disconnect_not_transient");
    stream.set_capture_session_active(false);
    handoff.set_island_block_injections(true);
    handoff._show_island_backend_reconnect(reason.value_or(""));
    // Clearing and testing happen in one exchange, so the signal follows its result and there is
    // no gap between a separate read and write.
    if (stream.exchange_current_stream_id(std::nullopt))
        handoff.deliver([](SimpleWebSocketClient& c) { emit c.stream_id_changed(Json()); });
    log_warning("[WS_CLIENT] Desconectado (no transitorio) - no habrá reconexión automática");
}

// The rejection check comes first: a refused token must not reach the last line, which would let
// the monitor retry with it. Other errors are stored for _should_auto_reconnect to read later.
void BackendConnectionEvents::_on_connect_error(const Json& data) {
    const std::string text = error_text(data);
    if (core_.connector()._maybe_invalidate_session_from_ws_error(text, "connect_error")) return;
    auto& state = core_.connection();
    const double t = core_.now();
    const auto last = state._last_error_time();
    // Limits the log, not the handling. Errors at 100, 103 and 106 seconds are logged at 100 and
    // 106, because the stored time moves only with a logged error; the one at 103 still updates
    // the message and the start-up switch.
    if (!last || t - *last > 5.0) {
        log_error("[WS_CLIENT] Error de conexión Socket.IO: %s", {Json(text)});
        state.set_last_error_time(t);
    }
    state.set_last_error_message(text);
    state._enable_startup_autoreconnect("connect_error: " + text);
}

void BackendConnectionEvents::_on_heartbeat(const Json&) {
    const std::string at = local_clock_text();
    core_.connection().set_last_heartbeat(at);
    log_info("[WS_CLIENT] Heartbeat recibido: %s", {Json(at)});
}

// Lighter than _on_connect: it leaves the transport retry count and the dashboard cursor alone and
// does not call the event handlers. Code that must run after both kinds of connection has to be
// added in both places.
void BackendConnectionEvents::_on_reconnect(const Json& attempt) {
    auto& state = core_.connection();
    state.set_connected(true);
    state.set_reconnect_attempts(0);
    state.set_auto_reconnect_allowed(false);
    core_.handler_state().set_preserve_stream_on_disconnect(false);
    core_.handoff().set_island_block_injections(false);
    release_island_idle(core_);
    auto s = core_.sio();
    log_info("[WS_CLIENT] Reconectado exitosamente (intento #%d) Nuevo Socket ID: %s",
             {attempt, Json(s ? s->sid() : std::string())});
    core_.handoff().deliver([](SimpleWebSocketClient& c) { emit c.connection_state_changed(true); });
    core_.handoff().request_status();
}

// The attempt number comes from the event and is only logged; the client's own reconnect_attempts
// count does not change here.
void BackendConnectionEvents::_on_reconnect_attempt(const Json& attempt) {
    log_info("[WS_CLIENT] Intentando reconectar... (intento #%d)", {attempt});
    core_.handoff().inject_island_event("set-reconnecting");
}

// Unlike _on_connect_error, this logs each error that is not a rejection and leaves the start-up
// switch as it is.
void BackendConnectionEvents::_on_reconnect_error(const Json& error) {
    const std::string text = error_text(error);
    if (core_.connector()._maybe_invalidate_session_from_ws_error(text, "reconnect_error")) return;
    log_error("[WS_CLIENT] Error en reconexión: %s", {Json(text)});
    core_.connection().set_last_error_message(text);
}

// Takes the same blocked-island and prompt steps as a loss that is not transient, but keeps the
// capture session and stream id.
void BackendConnectionEvents::_on_reconnect_failed() {
    log_error(
        "[WS_CLIENT] Reconexión fallida - se han agotado todos los intentos. Verifica la conexión de red y el "
        "estado del servidor");
    auto& handoff = core_.handoff();
    handoff.deliver([](SimpleWebSocketClient& c) { emit c.connection_state_changed(false); });
    if (auto h = core_.handlers()) h->clear_stream_activation_pending(core_, "reconnect_failed");
    handoff.set_island_block_injections(true);
    handoff._show_island_backend_reconnect("reconnect_failed");
    // Only the first claim emits the signal. Later failures still show the island prompt, but stay
    // silent here until set_failure_dialog_emitted(false) rearms it.
    if (core_.connection().claim_failure_dialog())
        handoff.deliver([](SimpleWebSocketClient& c) { emit c.connection_failed_after_retries(); });
}

// The monitor is ended first so that it does not take this deliberate close for a loss to recover
// from. Each later step contains its own exceptions, so a failing card queue cannot keep the
// socket open.
void BackendConnectionEvents::disconnect() {
    core_.monitor().end_monitoring();
    if (auto h = core_.handlers()) {
        try {
            h->clear_nba_display_queue(core_);
        } catch (...) {
            log_exception("[WS_CLIENT] Error limpiando la cola de tarjetas: %s", {Json(current_exception_message())});
        }
    }
    if (auto s = core_.sio()) {
        try {
            // This may run _on_disconnect on the calling thread. sio() has already released its
            // lock by then, so that handler can call sio() again.
            s->disconnect();
        } catch (...) {
        }
    }
    // Set here as well, for the cases where there is no client or its disconnect threw before an
    // event could clear the flag.
    core_.connection().set_connected(false);
    log_info("[WS_CLIENT] Desconectado");
}

// Each field is read on its own, so a connection change during the call can leave values from both
// sides of it.
Json BackendConnectionEvents::get_status() const {
    const auto& state = core_.connection();
    auto s = core_.sio();
    // Three cases stay apart: "N/A" without a client, null for a client that has no id, otherwise
    // the id itself.
    Json socket_id = "N/A";
    if (s) {
        const std::string sid = s->sid();
        socket_id = sid.empty() ? Json() : Json(sid);
    }
    const auto started = state.start_time();
    const auto heartbeat = state.last_heartbeat();
    Json status = Json::object();
    status["connected"] = state.connected();
    status["socket_id"] = socket_id;
    // Whole seconds with the fraction cut off: a start at 100.0 read at 165.9 gives 65. It is 0
    // until a start time is set.
    status["uptime"] = started ? static_cast<std::int64_t>(core_.now() - *started) : 0;
    status["reconnect_attempts"] = state.reconnect_attempts();
    status["nba_count"] = state.nba_count();
    status["last_heartbeat"] = heartbeat ? Json(*heartbeat) : Json();
    status["host"] = state.host();
    // Tells whether a token exists without putting any part of it in the status.
    status["jwt_preview"] = state.has_token() ? "..." : "None";
    return status;
}

}  // namespace stelvane
