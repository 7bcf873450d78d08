// The single reconnection steps the monitor takes (one attempt of the
// automatic schedule, one check for a backend that is back) and the manual
// reconnect operations.
#include <algorithm>
#include <exception>
#include <iterator>
#include <stdexcept>

#include "backend/backend_client_core.h"
#include "base/log.h"
#include "net/socketio_client.h"

namespace {

constexpr int kScheduleLength = static_cast<int>(BackendClientCore::TRANSPORT_ERROR_RETRY_DELAYS.size());

}  // namespace

bool BackendClientCore::_attempt_reconnection() {
    try {
        if (!auto_reconnect_allowed) {
            log_info("[WS_CLIENT] Reconexión automática deshabilitada para esta desconexión");
            return false;
        }
        if (!_check_server_availability()) {
            log_warning("[WS_CLIENT] Servidor no disponible, saltando reconexión");
            ++reconnect_attempts;
            return false;
        }
        const int attempt = reconnect_attempts + 1;
        log_info("[WS_CLIENT] Intentando reconectar... (intento #%d)", {Json(attempt)});
        ++reconnect_attempts;
        inject_island_event("set-reconnecting");
        if (connect()) {
            log_info("[WS_CLIENT] Reconectado exitosamente desde monitor");
            reconnect_attempts = 0;
            return true;
        }
        log_error("[WS_CLIENT] Fallo en reconexión desde monitor (intento %d/%d)",
                  {Json(reconnect_attempts.load()), Json(kScheduleLength)});
        return false;
    } catch (...) {
        log_exception("[WS_CLIENT] Error en reconexión desde monitor: %s", {Json(current_exception_message())});
        return false;
    }
}

bool BackendClientCore::_try_reconnect_when_backend_available() {
    const auto token = jwt_token.get();
    if (connected || session_invalidated_flag || !token || token->empty()) return false;
    // Before the first connection this path never connects: that is the connect sequence's job.
    if (!has_connected_once) return false;
    if (!_check_server_availability()) return false;
    log_info("[WS_CLIENT] Backend disponible de nuevo — reconectando...");
    reset_reconnection_attempts();
    _island_block_injections = false;
    inject_island_event("set-reconnecting");
    bool ok = false;
    std::exception_ptr failure;
    try {
        ok = connect();
        if (ok) log_info("[WS_CLIENT] Reconectado tras caída del backend");
    } catch (...) {
        failure = std::current_exception();
    }
    if (!connected) _show_island_backend_reconnect("handshake_failed");
    if (failure) std::rethrow_exception(failure);
    if (ok) return true;
    log_warning("[WS_CLIENT] Probe Socket.IO OK pero el handshake falló");
    return false;
}

void BackendClientCore::force_reconnect() {
    auto s = sio();
    if (!s) {
        log_warning("[WS_CLIENT] No hay cliente Socket.IO para reconectar");
        return;
    }
    log_info("[WS_CLIENT] Forzando reconexión manual...");
    s->disconnect();
    pause_for(1.0);
    const auto result = s->connect(host, Json{{"token", jwt_token.get().value_or("")}});
    if (!result.ok) throw std::runtime_error(result.error);
}

void BackendClientCore::force_reconnect_from_error() {
    print_line("[WS_CLIENT] 🔄 Usuario solicitó reconexión desde estado de error");
    reset_reconnection_attempts();
    inject_island_event("set-reconnecting");
    if (connect()) start_monitoring();
}

void BackendClientCore::_reconnect_with_delay() {
    try {
        static constexpr int kDelays[] = {30, 60, 120};
        constexpr int last = static_cast<int>(std::size(kDelays)) - 1;
        const int attempts = reconnect_attempts;
        // An attempt count of 0 picks the longest wait, as an index of -1 would.
        const int index = attempts <= 0 ? last : std::min(attempts - 1, last);
        const int delay = kDelays[index];
        log_info("[WS_CLIENT] Esperando %ds antes de reconectar...", {Json(delay)});
        pause_for(delay);
        if (!_check_server_availability()) {
            log_warning("[WS_CLIENT] Servidor sigue no disponible, saltando reconexión");
            return;
        }
        auto s = sio();
        if (s && !connected) {
            log_info("[WS_CLIENT] Reconectando (intento #%d)...", {Json(reconnect_attempts.load())});
            const auto result = s->connect(host, Json{{"token", jwt_token.get().value_or("")}});
            if (!result.ok) throw std::runtime_error(result.error);
        }
    } catch (...) {
        log_error("[WS_CLIENT] Error en reconexión: %s", {Json(current_exception_message())});
    }
}
