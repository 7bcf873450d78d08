// The connection events of the realtime connection (connect, disconnect,
// connect errors, heartbeats and the backend-sent reconnect events), the
// transient-or-not judgement of a loss, disconnect and the status snapshot.
#include "backend/backend_client_core.h"
#include "backend/backend_event_handlers.h"
#include "backend/backend_view.h"
#include "backend/local_clock_text.h"
#include "backend/simple_websocket_client.h"
#include "base/log.h"
#include "base/py_values.h"
#include "base/text.h"
#include "net/socketio_client.h"

namespace {

// Error data of the Socket.IO client as text: its Python rendering, which carries the message.
std::string error_text(const Json& error) {
    return error.is_null() ? std::string() : py_str(error);
}

void release_island_idle(BackendClientCore& c) {
    if (auto view = c.webview_ref()) {
        try {
            view->release_island_idle();
        } catch (...) {
        }
    }
}

}  // namespace

void BackendClientCore::_on_connect() {
    connected = true;
    has_connected_once = true;
    _reconnect_ui_shown = false;
    session_invalidated_flag = false;
    auto_reconnect_allowed = false;
    _island_block_injections = false;
    reconnect_attempts = 0;
    transport_error_retry_count = 0;
    _dashboard_metric_cursor.set(Json());
    _dashboard_metric_cursor_stream_id.set(std::nullopt);
    release_island_idle(*this);
    auto s = sio();
    log_info("[WS_CONNECT] CONNECT Socket ID: %s", {Json(s ? s->sid() : std::string())});
    deliver([](SimpleWebSocketClient& c) { emit c.connection_state_changed(true); });
    auto h = handlers();
    if (h) h->_restore_capture_state_after_connect(*this);
    request_status();
    if (h) {
        h->request_conversation_commands(*this);
        h->connect_twitch_chat(*this);
    }
}

void BackendClientCore::_on_disconnect(const std::optional<std::string>& reason) {
    connected = false;
    _interview_flow_active = false;
    log_info("[WS_DISCONNECT] DISCONNECT%s", {Json(reason ? " (motivo: " + *reason + ")" : std::string())});
    deliver([](SimpleWebSocketClient& c) { emit c.connection_state_changed(false); });
    inject_chat_widget_event("twitch:chat:status",
                             Json{{"connected", false}, {"reason", reason ? *reason : "backend_disconnected"}});
    const bool transient = _should_auto_reconnect(reason);
    auto_reconnect_allowed = transient;
    preserve_stream_on_disconnect = transient;
    if (transient) {
        _island_block_injections = false;
        inject_island_event("set-reconnecting");
        log_info("[WS_CLIENT] Desconectado (transitorio) - se intentará reconexión automática");
        return;
    }
    if (auto h = handlers()) h->clear_stream_activation_pending(*this, "disconnect_not_transient");
    capture_session_active = false;
    _island_block_injections = true;
    _show_island_backend_reconnect(reason.value_or(""));
    if (current_stream_id.exchange(std::nullopt))
        deliver([](SimpleWebSocketClient& c) { emit c.stream_id_changed(Json()); });
    log_warning("[WS_CLIENT] Desconectado (no transitorio) - no habrá reconexión automática");
}

void BackendClientCore::_on_connect_error(const Json& data) {
    const std::string text = error_text(data);
    if (_maybe_invalidate_session_from_ws_error(text, "connect_error")) return;
    const double t = now();
    const auto last = _last_error_time.get();
    if (!last || t - *last > 5.0) {
        log_error("[WS_CLIENT] Error de conexión Socket.IO: %s", {Json(text)});
        _last_error_time.set(t);
    }
    last_error_message.set(text);
    _enable_startup_autoreconnect("connect_error: " + text);
}

void BackendClientCore::_on_heartbeat(const Json&) {
    const std::string at = local_clock_text();
    last_heartbeat.set(at);
    log_info("[WS_CLIENT] Heartbeat recibido: %s", {Json(at)});
}

void BackendClientCore::_on_reconnect(const Json& attempt) {
    connected = true;
    reconnect_attempts = 0;
    auto_reconnect_allowed = false;
    preserve_stream_on_disconnect = false;
    _island_block_injections = false;
    release_island_idle(*this);
    auto s = sio();
    log_info("[WS_CLIENT] Reconectado exitosamente (intento #%d) Nuevo Socket ID: %s",
             {attempt, Json(s ? s->sid() : std::string())});
    deliver([](SimpleWebSocketClient& c) { emit c.connection_state_changed(true); });
    request_status();
}

void BackendClientCore::_on_reconnect_attempt(const Json& attempt) {
    log_info("[WS_CLIENT] Intentando reconectar... (intento #%d)", {attempt});
    inject_island_event("set-reconnecting");
}

void BackendClientCore::_on_reconnect_error(const Json& error) {
    const std::string text = error_text(error);
    if (_maybe_invalidate_session_from_ws_error(text, "reconnect_error")) return;
    log_error("[WS_CLIENT] Error en reconexión: %s", {Json(text)});
    last_error_message.set(text);
}

void BackendClientCore::_on_reconnect_failed() {
    log_error(
        "[WS_CLIENT] Reconexión fallida - se han agotado todos los intentos. Verifica la conexión de red y el "
        "estado del servidor");
    deliver([](SimpleWebSocketClient& c) { emit c.connection_state_changed(false); });
    if (auto h = handlers()) h->clear_stream_activation_pending(*this, "reconnect_failed");
    _island_block_injections = true;
    _show_island_backend_reconnect("reconnect_failed");
    if (!_failure_dialog_emitted.exchange(true))
        deliver([](SimpleWebSocketClient& c) { emit c.connection_failed_after_retries(); });
}

bool BackendClientCore::_should_auto_reconnect(const std::optional<std::string>& reason) const {
    const std::string reason_text = unicode_lower(reason.value_or(""));
    const std::string error = unicode_lower(last_error_message.get().value_or(""));
    const std::string combined = reason_text + " " + error;
    auto has = [&](const char* marker) { return combined.find(marker) != std::string::npos; };
    if (has("reset by peer") || has("connection reset by peer")) return true;
    if (has("transport error") || has("transport close")) return true;
    if (has("ping timeout")) return true;
    if (reason_text.find("io server disconnect") != std::string::npos) return true;
    return py_strip(reason_text).empty() && has_connected_once;
}

void BackendClientCore::reset_reconnection_attempts() {
    reconnect_attempts = 0;
    last_error_message.set(std::nullopt);
    print_line("[WS_CLIENT] 🔄 Intentos de reconexión reiniciados");
}

void BackendClientCore::disconnect() {
    end_monitoring();
    if (auto h = handlers()) {
        try {
            h->clear_nba_display_queue(*this);
        } catch (...) {
            log_exception("[WS_CLIENT] Error limpiando la cola de tarjetas: %s", {Json(current_exception_message())});
        }
    }
    if (auto s = sio()) {
        try {
            s->disconnect();
        } catch (...) {
        }
    }
    connected = false;
    log_info("[WS_CLIENT] Desconectado");
}

Json BackendClientCore::get_status() const {
    auto s = sio();
    Json socket_id = "N/A";
    if (s) {
        const std::string sid = s->sid();
        socket_id = sid.empty() ? Json() : Json(sid);
    }
    const auto started = start_time.get();
    const auto heartbeat = last_heartbeat.get();
    const auto token = jwt_token.get();
    Json status = Json::object();
    status["connected"] = connected.load();
    status["socket_id"] = socket_id;
    status["uptime"] = started ? static_cast<std::int64_t>(now() - *started) : 0;
    status["reconnect_attempts"] = reconnect_attempts.load();
    status["nba_count"] = nba_count.load();
    status["last_heartbeat"] = heartbeat ? Json(*heartbeat) : Json();
    status["host"] = host;
    status["jwt_preview"] = token && !token->empty() ? "..." : "None";
    return status;
}
