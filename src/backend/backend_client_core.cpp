// The backend client's core: construction, the owner relay and connecting
// (token check, endpoint probe, handshake, session invalidation).
#include "backend/backend_client_core.h"

#include <QMetaObject>
#include <QThread>
#include <chrono>

#include "app/config/config.h"
#include "backend/backend_event_handlers.h"
#include "backend/backend_urls.h"
#include "backend/backend_view.h"
#include "backend/island_gates.h"
#include "backend/simple_websocket_client.h"
#include "base/files.h"
#include "base/guard.h"
#include "base/log.h"
#include "base/py_values.h"
#include "base/text.h"
#include "net/http_client.h"
#include "net/socketio_client.h"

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

double system_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Json normalized_browser_settings(const BackendClientEnvironment& env, const Json& raw) {
    if (env.handlers) return env.handlers->_normalize_client_browser_settings(raw);
    return raw.is_object() ? raw : Json::object();
}

Json normalized_obs_settings(const BackendClientEnvironment& env) {
    return env.handlers ? env.handlers->_normalize_obs_settings(Json()) : Json::object();
}

CdpExecutorConfig cdp_config_from(const Json& settings) {
    CdpExecutorConfig c;
    auto port = settings.find("cdpPort");
    if (port != settings.end() && port->is_number_integer()) c.port = port->get<int>();
    auto launch = settings.find("allowSystemChromeLaunch");
    if (launch != settings.end() && launch->is_boolean()) c.auto_launch = launch->get<bool>();
    auto show = settings.find("showBrowserWindow");
    c.headless = !(show != settings.end() && show->is_boolean() && show->get<bool>());
    c.user_data_dir = path_join(config().APP_DATA_DIR, "cdp_profile");
    return c;
}

// Body of an error answer as UTF-8 text (undecodable bytes replaced), trimmed.
std::string body_text(const std::string& body) {
    return py_strip(u32_to_utf8(utf8_to_u32(body)));
}

// The answer Engine.IO gives a plain GET on its WebSocket transport, e.g.
// {"code":3,"message":"Bad request"}: proof that the endpoint is up.
bool is_engineio_error_body(const std::string& body) {
    const Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return false;
    auto code = parsed.find("code");
    auto message = parsed.find("message");
    return code != parsed.end() && code->is_number_integer() && message != parsed.end() && message->is_string();
}

}  // namespace

BackendClientCore::BackendClientCore(std::optional<std::string> jwt, const std::optional<std::string>& host_arg,
                                     std::shared_ptr<BackendView> view, const Json& browser_settings,
                                     BackendClientEnvironment environment)
    : jwt_token(std::move(jwt)),
      host(host_arg && !host_arg->empty() ? *host_arg : config().SOCKET_HOST),
      _conversation_sessions_path(path_join(config().CONFIG_DIR, "conversation_sessions.json")),
      client_browser_settings(normalized_browser_settings(environment, browser_settings)),
      obs_settings(normalized_obs_settings(environment)),
      _island_block_allowlist(island_block_allowlist()),
      cdp_executor_config(cdp_config_from(client_browser_settings.get())),
      environment_(std::move(environment)),
      view_(std::move(view)),
      clock_origin_(system_now()),
      steady_origin_(std::chrono::steady_clock::now()) {}

BackendClientCore::~BackendClientCore() = default;

std::shared_ptr<BackendView> BackendClientCore::webview_ref() const {
    std::lock_guard<std::mutex> lock(view_m_);
    return view_;
}

void BackendClientCore::set_webview_ref(std::shared_ptr<BackendView> view) {
    std::lock_guard<std::mutex> lock(view_m_);
    view_ = std::move(view);
}

std::shared_ptr<SocketIOClient> BackendClientCore::sio() const {
    std::lock_guard<std::mutex> lock(sio_m_);
    return sio_;
}

double BackendClientCore::now() const {
    if (environment_.clock) return environment_.clock();
    if (environment_.time_scale == 1.0) return system_now();
    const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - steady_origin_).count();
    return clock_origin_ + real / environment_.time_scale;
}

void BackendClientCore::attach_owner(SimpleWebSocketClient* owner) {
    std::lock_guard<std::mutex> lock(owner_m_);
    owner_ = owner;
}

void BackendClientCore::detach_owner() {
    std::lock_guard<std::mutex> lock(owner_m_);
    owner_ = nullptr;
}

void BackendClientCore::deliver(std::function<void(SimpleWebSocketClient&)> fn) {
    SimpleWebSocketClient* owner = nullptr;
    {
        std::lock_guard<std::mutex> lock(owner_m_);
        if (!owner_) return;
        if (owner_->thread() != QThread::currentThread()) {
            // Posting only queues an event; Qt drops it if the owner dies first.
            SimpleWebSocketClient* target = owner_;
            QMetaObject::invokeMethod(
                target, [target, fn = std::move(fn)] { guarded("backend client signal", [&] { fn(*target); }); },
                Qt::QueuedConnection);
            return;
        }
        owner = owner_;
    }
    // On the owner's own thread it cannot be destroyed under us except by the
    // receivers themselves, after which we touch it no more.
    fn(*owner);
}

std::string BackendClientCore::_build_api_base_url() const {
    return backend_api_base_url(environment_.api_host.empty() ? config().API_HOST : environment_.api_host);
}

std::string BackendClientCore::_build_socket_http_base_url() const {
    return backend_socket_http_base_url(host);
}

std::string BackendClientCore::_build_socketio_probe_url() const {
    return backend_socketio_probe_url(_build_socket_http_base_url(), static_cast<std::int64_t>(now() * 1000.0));
}

bool BackendClientCore::connect() {
    auto keep = shared_from_this();
    if (auto s = sio(); connected || (s && s->connected())) {
        connected = true;
        return true;
    }
    // A flag rather than a lock: the loser gives up at once, and nothing is
    // held across the network calls below.
    if (connecting_.exchange(true)) {
        log_warning("[WS_CLIENT] Ya hay una conexión en curso; se descarta este intento");
        return false;
    }
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = false; }
    } release{connecting_};
    const auto token = jwt_token.get();
    if (!token || token->empty()) {
        log_warning("[WS_CLIENT] No hay JWT disponible");
        return false;
    }
    if (!_validate_session_with_backend() && session_invalidated_flag) return false;
    if (!_check_server_availability()) {
        _enable_startup_autoreconnect("endpoint Socket.IO todavía no disponible");
        log_error("[WS_CLIENT] Servidor no disponible en %s", {Json(host)});
        return false;
    }
    return handshake();
}

bool BackendClientCore::handshake() {
    log_info("[WS_CLIENT] Conectando a: %s", {Json(host)});
    std::string failure;
    bool namespace_timeout = false;
    try {
        _ensure_socketio_client();
        auto s = sio();
        const auto result = s->connect(host, Json{{"token", jwt_token.get().value_or("")}});
        if (result.ok || s->connected() || connected) {
            if (s->connected() || connected) {
                connected = true;
                start_time.set(now());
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
        _enable_startup_autoreconnect("handshake Socket.IO falló: " + failure);
        log_exception("[WS_CLIENT] Error de conexión: %s", {Json(failure)});
        return false;
    }
    // A namespace the backend never confirmed says nothing about the token: a
    // slow backend must not sign the streamer out.
    if (!namespace_timeout && _maybe_invalidate_session_from_ws_error(failure, "connect_exception")) return false;
    _enable_startup_autoreconnect("handshake Socket.IO falló: " + failure);
    log_error("[WS_CLIENT] Error de conexión: %s", {Json(failure)});
    return false;
}

bool BackendClientCore::_validate_session_with_backend() {
    const auto token = jwt_token.get();
    if (!token || token->empty()) return false;
    try {
        HttpRequest request;
        request.url = _build_api_base_url() + "/api/me";
        request.headers = {{"Authorization", "Bearer " + *token}, {"User-Agent", "StelvaneDesktop/AuthValidation"}};
        request.timeout_ms = environment_.me_timeout_ms;
        request.follow_redirects = true;
        const HttpResponse response = http_request(request);
        if (!response.answered()) {
            log_warning("[WS_CLIENT] No se pudo validar JWT contra backend: %s", {Json(response.error)});
            return true;
        }
        if (response.status == 200) return true;
        if (response.status < 300) {
            log_warning("[WS_CLIENT] Validación inesperada /api/me -> HTTP %s", {Json(response.status)});
            return false;
        }
        std::string body = body_text(response.body);
        if (body.empty()) body = "sin cuerpo";
        log_warning("[WS_CLIENT] Validación JWT /api/me -> %s: %s", {Json(response.status), Json(body)});
        if (response.status == 401 || response.status == 403)
            _invalidate_session("backend rechazó JWT (" + std::to_string(response.status) + "): " + body + ")");
        return false;
    } catch (...) {
        log_exception("[WS_CLIENT] Error validando JWT contra backend: %s", {Json(current_exception_message())});
        return true;
    }
}

bool BackendClientCore::_check_server_availability() {
    try {
        HttpRequest request;
        request.url = _build_socketio_probe_url();
        request.headers = {{"User-Agent", "StelvaneDesktop/SocketIOProbe"}, {"Connection", "close"}};
        request.timeout_ms = environment_.probe_timeout_ms;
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
        log_error("[WS_CLIENT] Error verificando Socket.IO en %s: %s", {Json(host), Json(response.failure_text())});
        return false;
    } catch (...) {
        log_exception("[WS_CLIENT] Error verificando Socket.IO en %s: %s",
                      {Json(host), Json(current_exception_message())});
        return false;
    }
}

void BackendClientCore::_invalidate_session(const std::string& reason) {
    if (session_invalidated_flag.exchange(true)) return;
    auto_reconnect_allowed = false;
    connected = false;
    end_monitoring();
    last_error_message.set(reason);
    log_warning("[WS_CLIENT] Sesión inválida detectada: %s", {Json(reason)});
    deliver([](SimpleWebSocketClient& c) { emit c.connection_state_changed(false); });
    deliver([reason](SimpleWebSocketClient& c) { emit c.session_invalidated(QString::fromStdString(reason)); });
}

bool BackendClientCore::_maybe_invalidate_session_from_ws_error(const std::string& error, const std::string& stage) {
    const std::string text = py_strip(error);
    if (text.empty()) return false;
    const std::string normalized = unicode_lower(text);
    for (const char* marker : kRejectionMarkers) {
        if (normalized.find(marker) != std::string::npos) {
            _invalidate_session("backend rechazó JWT en WebSocket (" + stage + "): " + text + ")");
            return true;
        }
    }
    return false;
}

void BackendClientCore::_enable_startup_autoreconnect(const std::string& reason) {
    if (has_connected_once || session_invalidated_flag) return;
    if (!auto_reconnect_allowed)
        log_info("[WS_CLIENT] Habilitando reconexión automática de arranque: %s", {Json(reason)});
    auto_reconnect_allowed = true;
}

void BackendClientCore::_ensure_socketio_client() {
    std::shared_ptr<SocketIOClient> s;
    {
        std::lock_guard<std::mutex> lock(sio_m_);
        if (!sio_) {
            SocketIOClient::Options options;
            options.namespace_wait_ms = environment_.namespace_wait_ms;
            sio_ = std::make_shared<SocketIOClient>(options);
            _handlers_registered = false;
        }
        s = sio_;
    }
    if (_handlers_registered) return;
    register_handler_table(*s);
    _handlers_registered = true;
}

bool BackendClientCore::emit_event(const std::string& event, const Json* payload, std::string* error) {
    auto s = sio();
    if (!s) {
        if (error) *error = "/ is not a connected namespace.";
        return false;
    }
    return s->emit_event(event, payload, error);
}
