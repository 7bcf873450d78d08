// Connecting: token check, endpoint probe, handshake, session invalidation.
#include "backend/backend_connector.h"

#include <array>
#include <cstdint>

#include "app/config/config.h"
#include "backend/backend_client_core.h"
#include "backend/backend_urls.h"
#include "backend/simple_websocket_client.h"
#include "base/log.h"
#include "base/py_json.h"
#include "base/py_values.h"
#include "base/text.h"
#include "net/http_client.h"
#include "net/socketio_client.h"

namespace stelvane {

namespace {

// Texts of a handshake failure that mean the backend refused the token.
constexpr std::array<const char*, 7> kRejectionMarkers = {
    "invalid token",
    "signature is invalid",
    "auth reject",
    "unauthorized",
    "authentication failed",
    "jwt",
    "one or more namespaces failed to connect",
};

// Body of an error answer as UTF-8 text (undecodable bytes replaced), trimmed.
std::string body_text(const std::string& body) {
    return py_strip(u32_to_utf8(utf8_to_u32(body)));
}

// The answer Engine.IO gives a plain GET on its WebSocket transport, e.g.
// {"code":3,"message":"Bad request"}: proof that the endpoint is up.
bool is_engineio_error_body(const std::string& body) {
    // The types are checked as well as the keys: a "code" of 3 passes, while "3" as a string does
    // not.
    const Json parsed = py_loads(body);
    if (parsed.is_discarded() || !parsed.is_object()) return false;
    auto code = parsed.find("code");
    auto message = parsed.find("message");
    return code != parsed.end() && code->is_number_integer() && message != parsed.end() && message->is_string();
}

}  // namespace

BackendConnector::BackendConnector(BackendClientCore& core) : core_(core) {}

std::string BackendConnector::_build_api_base_url() const {
    return backend_api_base_url(core_.environment().api_host.empty() ? config().API_HOST
                                                                     : core_.environment().api_host);
}

std::string BackendConnector::_build_socket_http_base_url() const {
    return backend_socket_http_base_url(core_.connection().host());
}

// The clock goes in as whole milliseconds, so 12.5 seconds becomes 12500.
std::string BackendConnector::_build_socketio_probe_url() const {
    return backend_socketio_probe_url(_build_socket_http_base_url(), static_cast<std::int64_t>(core_.now() * 1000.0));
}

// Runs from cheap to costly: existing connection, token, session check, endpoint probe, handshake.
// False covers a refusal, a failure and an attempt already running elsewhere; the state flags tell
// a refused session from the rest.
bool BackendConnector::connect() {
    // Holds the core for the whole call, so it outlives the blocking requests even if the other
    // owners let go meanwhile.
    auto keep = core_.shared_from_this();
    auto& state = core_.connection();
    // The socket may be connected while the flag is not yet set, so the flag is brought into line
    // before returning.
    if (auto s = core_.sio(); state.connected() || (s && s->connected())) {
        state.set_connected(true);
        return true;
    }
    // A flag rather than a lock: the loser gives up at once, and nothing is
    // held across the network calls below.
    if (connecting_.exchange(true)) {
        log_warning("[WS_CLIENT] Ya hay una conexión en curso; se descarta este intento");
        return false;
    }
    // Lowers the flag on every way out, exceptions included. It is built only after the exchange
    // succeeded, so a rejected second caller cannot release the first one's claim.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = false; }
    } release{connecting_};
    if (!state.has_token()) {
        log_warning("[WS_CLIENT] No hay JWT disponible");
        return false;
    }
    // A failed check alone does not stop the attempt. With a clear flag, a 500 from /api/me
    // returns false and goes on to the probe, while a 401 sets the flag and ends it here.
    if (!_validate_session_with_backend() && state.session_invalidated_flag()) return false;
    if (!_check_server_availability()) {
        state._enable_startup_autoreconnect("endpoint Socket.IO todavía no disponible");
        log_error("[WS_CLIENT] Servidor no disponible en %s", {Json(state.host())});
        return false;
    }
    return handshake();
}

// Failures leave by one of two routes: a refused token invalidates the session, and other errors
// allow start-up retries. The refusal is tested first, since retrying with the same token would be
// pointless.
bool BackendConnector::handshake() {
    auto& state = core_.connection();
    log_info("[WS_CLIENT] Conectando a: %s", {Json(state.host())});
    std::string failure;
    bool namespace_timeout = false;
    try {
        // Must come before sio(), which returns null until a client has been made.
        core_._ensure_socketio_client();
        auto s = core_.sio();
        const auto result = s->connect(state.host(), Json{{"token", state.jwt_token().value_or("")}});
        // The outer test also accepts a connection that came up although the result reports
        // failure, as _on_connect may have set the flag. The inner one rejects an ok result with
        // no live connection behind it, which is logged as a timeout.
        if (result.ok || s->connected() || state.connected()) {
            if (s->connected() || state.connected()) {
                state.set_connected(true);
                state.set_start_time(core_.now());
                log_info("[WS_CLIENT] Conectado exitosamente");
                return true;
            }
            log_error("[WS_CLIENT] Timeout de conexión");
            return false;
        }
        failure = result.error;
        namespace_timeout = result.failure == SocketIOClient::Failure::NamespaceTimeout;
    } catch (const std::exception& e) {
        failure = e.what();
        if (_maybe_invalidate_session_from_ws_error(failure, "connect_exception")) return false;
        state._enable_startup_autoreconnect("handshake Socket.IO falló: " + failure);
        log_exception("[WS_CLIENT] Error de conexión: %s", {Json(failure)});
        return false;
    }
    // A namespace the backend never confirmed says nothing about the token: a
    // slow backend must not sign the streamer out.
    if (!namespace_timeout && _maybe_invalidate_session_from_ws_error(failure, "connect_exception")) return false;
    state._enable_startup_autoreconnect("handshake Socket.IO falló: " + failure);
    log_error("[WS_CLIENT] Error de conexión: %s", {Json(failure)});
    return false;
}

// True means there is no reason to distrust the token, not that it was confirmed: an unanswered
// request or an exception also gives true, so a network fault cannot sign the user out.
bool BackendConnector::_validate_session_with_backend() {
    const auto token = core_.connection().jwt_token();
    if (!token || token->empty()) return false;
    try {
        HttpRequest request;
        request.url = _build_api_base_url() + "/api/me";
        request.headers = {{"Authorization", "Bearer " + *token}, {"User-Agent", "StelvaneDesktop/AuthValidation"}};
        request.timeout_ms = core_.environment().me_timeout_ms;
        request.follow_redirects = true;
        const HttpResponse response = http_request(request);
        if (!response.answered()) {
            log_warning("[WS_CLIENT] No se pudo validar JWT contra backend: %s", {Json(response.error)});
            return true;
        }
        if (response.status == 200) return true;
        // Success other than 200, such as 204, is unexpected here. It returns false but leaves the
        // session valid.
        if (response.status < 300) {
            log_warning("[WS_CLIENT] Validación inesperada /api/me -> HTTP %s", {Json(response.status)});
            return false;
        }
        std::string body = body_text(response.body);
        if (body.empty()) body = "sin cuerpo";
        log_warning("[WS_CLIENT] Validación JWT /api/me -> %s: %s", {Json(response.status), Json(body)});
        // Only these two statuses condemn the token. A 500 or 404 returns false with the session
        // intact, and connect() then carries on.
        if (response.status == 401 || response.status == 403)
            _invalidate_session("backend rechazó JWT (" + std::to_string(response.status) + "): " + body + ")");
        return false;
    } catch (...) {
        log_exception("[WS_CLIENT] Error validando JWT contra backend: %s", {Json(current_exception_message())});
        return true;
    }
}

// Judges only whether the endpoint answers as expected; the token is not sent. A false result
// makes connect() skip the handshake.
bool BackendConnector::_check_server_availability() {
    try {
        HttpRequest request;
        request.url = _build_socketio_probe_url();
        request.headers = {{"User-Agent", "StelvaneDesktop/SocketIOProbe"}, {"Connection", "close"}};
        request.timeout_ms = core_.environment().probe_timeout_ms;
        request.follow_redirects = true;
        const HttpResponse response = http_request(request);
        if (response.answered() && response.status == 200) return true;
        // A stock Engine.IO server refuses a plain GET on its WebSocket
        // transport with 400 and its JSON error: it is up and listening.
        if (response.answered() && response.status == 400 && is_engineio_error_body(response.body)) return true;
        if (response.answered() && response.status < 300) {
            log_warning("[WS_CLIENT] Probe Socket.IO devolvió HTTP %s: %s", {Json(response.status), Json(request.url)});
            return false;
        }
        // Reached both without an answer and with an error status that is not the Engine.IO
        // refusal accepted above.
        log_error_with_trace("[WS_CLIENT] Error verificando Socket.IO en %s: %s",
                             {Json(core_.connection().host()), Json(response.failure_text())},
                             "http_request: " + response.failure_text());
        return false;
    } catch (...) {
        log_exception("[WS_CLIENT] Error verificando Socket.IO en %s: %s",
                      {Json(core_.connection().host()), Json(current_exception_message())});
        return false;
    }
}

// The first caller wins: if the HTTP check and a socket error both report a refusal, the second
// returns at once and the signals go out once. Retries are switched off before the monitor is
// ended, so it finds no permission to reconnect in between.
void BackendConnector::_invalidate_session(const std::string& reason) {
    auto& state = core_.connection();
    if (!state.mark_session_invalidated()) return;
    state.set_auto_reconnect_allowed(false);
    state.set_connected(false);
    core_.monitor().end_monitoring();
    state.set_last_error_message(reason);
    log_warning("[WS_CLIENT] Sesión inválida detectada: %s", {Json(reason)});
    core_.handoff().deliver([](SimpleWebSocketClient& c) { emit c.connection_state_changed(false); });
    // The reason is captured by value because the hand-off to the UI thread may run after this
    // function has returned.
    core_.handoff().deliver(
        [reason](SimpleWebSocketClient& c) { emit c.session_invalidated(QString::fromStdString(reason)); });
}

// Looks for the markers as lower-case substrings, so "JWT expired" matches "jwt". True means the
// text is a rejection, even when the session was already invalid and nothing new was emitted;
// callers then skip their own error handling.
bool BackendConnector::_maybe_invalidate_session_from_ws_error(const std::string& error, const std::string& stage) {
    const std::string text = py_strip(error);
    if (text.empty()) return false;
    const std::string normalized = unicode_lower(text);
    for (const char* marker : kRejectionMarkers) {
        if (normalized.find(marker) != std::string::npos) {
            // The reason keeps the trimmed text in its original case; the lower-case copy serves
            // only the search.
            _invalidate_session("backend rechazó JWT en WebSocket (" + stage + "): " + text + ")");
            return true;
        }
    }
    return false;
}

}  // namespace stelvane
