// Hand-off to the UI thread: the client's island gates and signal, the chat
// widget relay, the backend-reconnect state, the catch-all listener and the
// status request.
#include "backend/backend_client_core.h"
#include "backend/backend_view.h"
#include "backend/island_gates.h"
#include "backend/simple_websocket_client.h"
#include "base/log.h"
#include "base/py_values.h"
#include "net/socketio_client.h"

void BackendClientCore::inject_island_event(const std::string& event, const Json& payload) {
    try {
        // Going offline ends the interview, so "set-offline" always passes its gate.
        if (event == "set-offline") _interview_flow_active = false;
        if (!_island_inject_allowed_during_interview(event, _interview_flow_active)) {
            print_line("[WS_CLIENT] ⏸️ Inyección ignorada durante entrevista: " + event);
            return;
        }
        if (_island_block_injections && _island_block_allowlist.count(event) == 0) {
            print_line("[WS_CLIENT] ⛔ Inyección bloqueada (modo manual idle): " + event);
            return;
        }
        print_line("[WS_CLIENT] 🎯 Emitiendo señal para evento: " + event);
        deliver([event, payload](SimpleWebSocketClient& c) {
            emit c.island_event_signal(QString::fromStdString(event), payload);
        });
        print_line("[WS_CLIENT] ✓ Señal emitida para " + event);
    } catch (...) {
        log_exception("[WS_CLIENT] Error emitiendo señal para %s: %s",
                      {Json(event), Json(current_exception_message())});
    }
}

void BackendClientCore::_inject_island_event_slot(const std::string& event, const Json& payload) {
    try {
        print_line("[WS_CLIENT] 💉 Slot ejecutándose para evento: " + event);
        auto view = webview_ref();
        if (!view) {
            log_warning("[WS_CLIENT] WebView ref no disponible para %s", {Json(event)});
            return;
        }
        try {
            view->inject_island_event(event, payload);
            print_line("[WS_CLIENT] ✅ Evento " + event + " inyectado exitosamente");
        } catch (...) {
            log_exception("[WS_CLIENT] Error en inject_island_event: %s", {Json(current_exception_message())});
        }
    } catch (...) {
        log_exception("[WS_CLIENT] Error en slot (recuperado): %s", {Json(current_exception_message())});
    }
}

void BackendClientCore::inject_chat_widget_event(const std::string& event, const Json& payload) {
    try {
        deliver([event, payload](SimpleWebSocketClient& c) {
            emit c.chat_widget_event_signal(QString::fromStdString(event), payload);
        });
    } catch (...) {
        log_exception("[WS_CLIENT] Error emitiendo chat widget %s: %s",
                      {Json(event), Json(current_exception_message())});
    }
}

void BackendClientCore::_show_island_backend_reconnect(const std::string& reason) {
    _reconnect_ui_shown = true;
    if (auto view = webview_ref()) {
        try {
            view->show_island_backend_reconnect(reason);
            return;
        } catch (...) {
            // The island still gets its reconnect state below.
        }
    }
    inject_island_event("set-reconnect");
}

void BackendClientCore::_on_any_event(const std::string& event, const Json& payload) {
    try {
        print_line("\x1b[42m\x1b[30m[DEBUG] 🔍 EVENTO RECIBIDO: " + event + "\x1b[0m");
        print_line("\x1b[42m\x1b[30m[DEBUG] Data: " + py_str(payload) + "\x1b[0m");
    } catch (...) {
        log_exception("[DEBUG] Error procesando evento genérico: %s", {Json(current_exception_message())});
    }
}

void BackendClientCore::request_status() {
    try {
        if (!sio() || !connected) return;
        log_info("[WS_SENDING] request:status");
        std::string error;
        if (!emit_event("request:status", nullptr, &error)) throw std::runtime_error(error);
        log_info("[WS_SENDING] Enviado: request:status");
    } catch (...) {
        log_exception("[WS_SENDING] Error enviando request:status: %s", {Json(current_exception_message())});
    }
}
