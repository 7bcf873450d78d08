// Hand-off to the UI thread: the client's island gates and signal, the chat
// widget relay, the backend-reconnect state, the catch-all listener and the
// status request.
#include "backend/backend_handoff.h"

#include <QMetaObject>
#include <QThread>
#include <stdexcept>
#include <utility>

#include "backend/backend_client_core.h"
#include "backend/backend_view.h"
#include "backend/island_gates.h"
#include "backend/simple_websocket_client.h"
#include "base/guard.h"
#include "base/log.h"
#include "base/py_values.h"
#include "net/socketio_client.h"

namespace stelvane {

// The allowlist is obtained once, at construction, and the block gate in inject_island_event
// consults it by event name.
BackendHandoff::BackendHandoff(BackendClientCore& core)
    : core_(core), island_block_allowlist_(island_block_allowlist()) {}

// The owner is a plain pointer that is not owned here, so it has to be detached before the object
// is destroyed.
void BackendHandoff::attach_owner(SimpleWebSocketClient* owner) {
    std::lock_guard<std::mutex> lock(owner_m_);
    owner_ = owner;
}

// Posting in deliver happens under this same lock, so once this returns no other thread can still
// be posting to the old owner. Later deliveries are dropped.
void BackendHandoff::detach_owner() {
    std::lock_guard<std::mutex> lock(owner_m_);
    owner_ = nullptr;
}

// Runs fn on the owner's thread: queued when called from another thread, at once when already
// there. A queued fn runs after this call has returned, so it must capture copies, as both callers
// do.
void BackendHandoff::deliver(std::function<void(SimpleWebSocketClient&)> fn) {
    SimpleWebSocketClient* owner = nullptr;
    {
        std::lock_guard<std::mutex> lock(owner_m_);
        if (!owner_) return;
        // The lock stays held until the post is done; releasing it earlier would let the owner be
        // detached and destroyed between this check and invokeMethod.
        if (owner_->thread() != QThread::currentThread()) {
            // Posting only queues an event; Qt drops it if the owner dies first.
            SimpleWebSocketClient* target = owner_;
            QMetaObject::invokeMethod(
                target, [target, fn = std::move(fn)] { guarded("backend client signal", [&] { fn(*target); }); },
                Qt::QueuedConnection);
            return;
        }
        // The pointer is copied out so that fn runs without the lock. A directly connected
        // receiver may call back into deliver or detach_owner, and the mutex is not recursive, so
        // holding it would deadlock.
        owner = owner_;
    }
    // On the owner's own thread it cannot be destroyed under us except by the
    // receivers themselves, after which we touch it no more.
    fn(*owner);
}

void BackendHandoff::inject_island_event(const std::string& event, const Json& payload) {
    try {
        // Going offline ends the interview, so "set-offline" always passes its gate.
        if (event == "set-offline") interview_flow_active_ = false;
        if (!_island_inject_allowed_during_interview(event, interview_flow_active_)) {
            print_line("[WS_CLIENT] ⏸️ Inyección ignorada durante entrevista: " + event);
            return;
        }
        // This gate is independent of the interview gate: while the block is on, even
        // "set-offline" is dropped unless the allowlist names it.
        if (island_block_injections_ && island_block_allowlist_.count(event) == 0) {
            print_line("[WS_CLIENT] ⛔ Inyección bloqueada (modo manual idle): " + event);
            return;
        }
        print_line("[WS_CLIENT] 🎯 Emitiendo señal para evento: " + event);
        deliver([event, payload](SimpleWebSocketClient& c) {
            emit c.island_event_signal(QString::fromStdString(event), payload);
        });
        // From another thread, reaching this line means the event was queued, not that a receiver
        // has already run.
        print_line("[WS_CLIENT] ✓ Señal emitida para " + event);
    } catch (...) {
        log_exception("[WS_CLIENT] Error emitiendo señal para %s: %s",
                      {Json(event), Json(current_exception_message())});
    }
}

void BackendHandoff::_inject_island_event_slot(const std::string& event, const Json& payload) {
    try {
        print_line("[WS_CLIENT] 💉 Slot ejecutándose para evento: " + event);
        auto view = core_.webview_ref();
        if (!view) {
            log_warning("[WS_CLIENT] WebView ref no disponible para %s", {Json(event)});
            return;
        }
        // The inner catch logs failures of the view itself apart from those around it, such as
        // obtaining the view.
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

// Chat widget events pass neither the interview gate nor the block gate. The payload is moved into
// the closure, but event is copied because the catch below still needs it.
void BackendHandoff::inject_chat_widget_event(const std::string& event, Json payload) {
    try {
        deliver([event, payload = std::move(payload)](SimpleWebSocketClient& c) {
            emit c.chat_widget_event_signal(QString::fromStdString(event), payload);
        });
    } catch (...) {
        log_exception("[WS_CLIENT] Error emitiendo chat widget %s: %s",
                      {Json(event), Json(current_exception_message())});
    }
}

// The flag is set first, so it holds whichever route shows the state. A successful view call ends
// here; a missing view or a throwing one falls through to the island event.
void BackendHandoff::_show_island_backend_reconnect(const std::string& reason) {
    reconnect_ui_shown_ = true;
    if (auto view = core_.webview_ref()) {
        try {
            view->show_island_backend_reconnect(reason);
            return;
        } catch (...) {
            // The island still gets its reconnect state below.
        }
    }
    // This fallback goes through the same gates as other island events, so it can be dropped.
    inject_island_event("set-reconnect");
}

// Only prints the event; the bound handlers do the work. The escape codes give black text on green
// and then reset the colours.
void BackendHandoff::_on_any_event(const std::string& event, const Json& payload) {
    try {
        print_line("\x1b[42m\x1b[30m[DEBUG] 🔍 EVENTO RECIBIDO: " + event + "\x1b[0m");
        print_line("\x1b[42m\x1b[30m[DEBUG] Data: " + py_str(payload) + "\x1b[0m");
    } catch (...) {
        log_exception("[DEBUG] Error procesando evento genérico: %s", {Json(current_exception_message())});
    }
}

void BackendHandoff::request_status() {
    try {
        // Being offline is not treated as an error: the request is skipped without a log line and
        // is not kept for later.
        if (!core_.sio() || !core_.connection().connected()) return;
        log_info("[WS_SENDING] request:status");
        std::string error;
        // A refused send is reported by a false result, not an exception, so it is thrown here to
        // reach the same log line as other failures.
        if (!core_.emit_event("request:status", nullptr, &error)) throw std::runtime_error(error);
        log_info("[WS_SENDING] Enviado: request:status");
    } catch (...) {
        log_exception("[WS_SENDING] Error enviando request:status: %s", {Json(current_exception_message())});
    }
}

}  // namespace stelvane
