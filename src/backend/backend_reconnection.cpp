// The single reconnection steps the monitor takes (one attempt of the
// automatic schedule, one check for a backend that is back) and the manual
// reconnect operations.
#include "backend/backend_reconnection.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <stdexcept>

#include "backend/backend_client_core.h"
#include "backend/backend_connection_state.h"
#include "base/log.h"
#include "net/socketio_client.h"

namespace stelvane {

BackendReconnection::BackendReconnection(BackendClientCore& core) : core_(core) {}

bool BackendReconnection::_attempt_reconnection() {
    auto& state = core_.connection();
    try {
        if (!state.auto_reconnect_allowed()) {
            log_info("[WS_CLIENT] Reconexión automática deshabilitada para esta desconexión");
            return false;
        }
        if (!core_.connector()._check_server_availability()) {
            log_warning("[WS_CLIENT] Servidor no disponible, saltando reconexión");
            // An unreachable server uses up an attempt too. Otherwise the count would never reach
            // the limit at which the monitor gives up on the schedule.
            state.count_reconnect_attempt();
            return false;
        }
        // Counted before connecting, so an attempt that fails or throws has already moved the
        // schedule on; only success sets the count back to 0.
        const int attempt = state.count_reconnect_attempt();
        log_info("[WS_CLIENT] Intentando reconectar... (intento #%d)", {Json(attempt)});
        core_.handoff().inject_island_event("set-reconnecting");
        if (core_.connector().connect()) {
            log_info("[WS_CLIENT] Reconectado exitosamente desde monitor");
            state.set_reconnect_attempts(0);
            return true;
        }
        log_error("[WS_CLIENT] Fallo en reconexión desde monitor (intento %d/%d)",
                  {Json(state.reconnect_attempts()), Json(BackendClientCore::TRANSPORT_ERROR_RETRY_COUNT)});
        return false;
    } catch (...) {
        log_exception("[WS_CLIENT] Error en reconexión desde monitor: %s", {Json(current_exception_message())});
        return false;
    }
}

bool BackendReconnection::_try_reconnect_when_backend_available() {
    auto& state = core_.connection();
    auto& handoff = core_.handoff();
    // The cheap state checks come before the availability check, so a client that is connected,
    // invalidated or without a token causes no network traffic on each pass.
    if (state.connected() || state.session_invalidated_flag() || !state.has_token()) return false;
    // Before the first connection this path never connects: that is the connect sequence's job.
    if (!state.has_connected_once()) return false;
    if (!core_.connector()._check_server_availability()) return false;
    log_info("[WS_CLIENT] Backend disponible de nuevo — reconectando...");
    state.reset_reconnection_attempts();
    // The monitor blocks injections when its schedule runs out. The block is lifted before
    // set-reconnecting is pushed, so that the island can show it.
    handoff.set_island_block_injections(false);
    handoff.inject_island_event("set-reconnecting");
    bool ok = false;
    // The exception is held back so that the reconnect screen is shown first, whether connect()
    // returned false or threw. It is then rethrown for the monitor loop, which logs it and pauses.
    std::exception_ptr failure;
    try {
        ok = core_.connector().connect();
        if (ok) log_info("[WS_CLIENT] Reconectado tras caída del backend");
    } catch (...) {
        failure = std::current_exception();
    }
    if (!state.connected()) handoff._show_island_backend_reconnect("handshake_failed");
    if (failure) std::rethrow_exception(failure);
    if (ok) return true;
    log_warning("[WS_CLIENT] Probe Socket.IO OK pero el handshake falló");
    return false;
}

// Works on the existing socket directly instead of going through the connector: disconnect, a
// pause of one second, then connect with the stored token, or an empty one if there is none. A
// failed connect is thrown to the caller, unlike in _reconnect_with_delay(), which only logs it.
void BackendReconnection::force_reconnect() {
    auto s = core_.sio();
    if (!s) {
        log_warning("[WS_CLIENT] No hay cliente Socket.IO para reconectar");
        return;
    }
    log_info("[WS_CLIENT] Forzando reconexión manual...");
    s->disconnect();
    core_.pause_for(1.0);
    const auto& state = core_.connection();
    const auto result = s->connect(state.host(), Json{{"token", state.jwt_token().value_or("")}});
    if (!result.ok) throw std::runtime_error(result.error);
}

void BackendReconnection::force_reconnect_from_error() {
    print_line("[WS_CLIENT] 🔄 Usuario solicitó reconexión desde estado de error");
    core_.connection().reset_reconnection_attempts();
    core_.handoff().inject_island_event("set-reconnecting");
    // Monitoring is started only after a successful connect. If a loop is already active,
    // start_monitoring() returns without effect, so no second one appears.
    if (core_.connector().connect()) core_.monitor().start_monitoring();
}

void BackendReconnection::_reconnect_with_delay() {
    const auto& state = core_.connection();
    try {
        static constexpr int kDelays[] = {30, 60, 120};
        constexpr int last = static_cast<int>(std::size(kDelays)) - 1;
        const int attempts = state.reconnect_attempts();
        // An attempt count of 0 picks the longest wait, as an index of -1 would.
        const int index = attempts <= 0 ? last : std::min(attempts - 1, last);
        const int delay = kDelays[index];
        log_info("[WS_CLIENT] Esperando %ds antes de reconectar...", {Json(delay)});
        core_.pause_for(delay);
        if (!core_.connector()._check_server_availability()) {
            log_warning("[WS_CLIENT] Servidor sigue no disponible, saltando reconexión");
            return;
        }
        auto s = core_.sio();
        // Checked after the wait and the availability check, since either leaves time for another
        // path to connect or for the socket to go away.
        if (s && !state.connected()) {
            log_info("[WS_CLIENT] Reconectando (intento #%d)...", {Json(state.reconnect_attempts())});
            const auto result = s->connect(state.host(), Json{{"token", state.jwt_token().value_or("")}});
            if (!result.ok) throw std::runtime_error(result.error);
        }
    } catch (...) {
        log_error("[WS_CLIENT] Error en reconexión: %s", {Json(current_exception_message())});
    }
}

}  // namespace stelvane
