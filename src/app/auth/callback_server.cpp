#include "app/auth/callback_server.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "app/auth/auth_flows.h"
#include "app/auth/auth_notifier.h"
#include "app/auth/auth_settings.h"
#include "app/auth/callback_handler.h"
#include "app/config/config.h"
#include "app/helpers/localization.h"
#include "app/storage/user_storage.h"
#include "base/log.h"
#include "net/loopback_http_server.h"

namespace stelvane {

namespace {

struct ServerState {
    std::mutex mutex;
    std::unique_ptr<LoopbackHttpServer> _server_instance;
    int request_timeout_ms = 10000;
    std::uint64_t starts = 0;
    UserStorage* store = nullptr;
    PeerAccountCheck peer_check;
};

ServerState& state() {
    static ServerState s;
    return s;
}

LoopbackHttpServer::Options server_options() {
    LoopbackHttpServer::Options options;
    // A connection that never completes its request is closed after this.
    options.request_deadline = std::chrono::milliseconds(5000);
    options.write_timeout = std::chrono::milliseconds(5000);
    // A callback blocks on its two outbound requests; the other requests
    // (and other callbacks) go on meanwhile.
    options.handler_threads = 4;
    options.thread_name = "callback-server";
    return options;
}

bool is_port_in_use(const std::string& error) {
    return error.find("Address already in use") != std::string::npos || error.find("10048") != std::string::npos;
}

}  // namespace

std::string _port_in_use_message() {
    return "El puerto " + std::to_string(DEFAULT_CALLBACK_PORT) +
           " ya está en uso. Cerrá otras ventanas de Stelvane Desktop desde el administrador de tareas e intentá de "
           "nuevo.";
}

void _emit_port_in_use_failure(AuthNotifier* auth_notifier) {
    // A given notifier is the caller's, alive for the call; the held one is
    // reached through the registry, which never holds a destroyed one.
    const std::string message = _port_in_use_message();
    if (auth_notifier) {
        emit auth_notifier->auth_failed(QString::fromStdString(message));
    } else {
        notify_auth_failed(message);
    }
}

bool start_global_callback_server(AuthNotifier* auth_notifier) {
    if (auth_notifier) set_auth_notifier(auth_notifier);
    ServerState& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s._server_instance) return true;

    // Settles the interface language on this thread before the serving
    // thread's first page looks texts up.
    (void)get_language();

    const AuthSettings settings = auth_settings();
    UserStorage& store = s.store ? *s.store : user_storage();
    auto handler = std::make_shared<CallbackHandler>(store, settings, ++s.starts, s.peer_check);
    auto server = std::make_unique<LoopbackHttpServer>(server_options());
    _make_handler(*server, handler);

    const int port = DEFAULT_CALLBACK_PORT;
    std::string error;
    if (!server->listen(port, &error)) {
        lock.unlock();
        if (is_port_in_use(error)) {
            log_error("[CALLBACK_SERVER] Puerto %s ocupado: %s", {Json(port), Json(error)});
            print_line("[CALLBACK_SERVER] ❌ " + _port_in_use_message());
            _emit_port_in_use_failure(auth_notifier);
        } else {
            log_error_with_trace("[CALLBACK_SERVER] No se pudo iniciar: %s", {Json(error)},
                                 "LoopbackHttpServer::listen: " + error);
            print_line("[ERROR] No se pudo iniciar: " + error);
        }
        return false;
    }
    s._server_instance = std::move(server);
    s.request_timeout_ms = settings.request_timeout_ms;
    lock.unlock();

    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/auth/callback";
    log_info("[CALLBACK_SERVER] Servidor de callback en http://127.0.0.1:%s/auth/callback", {Json(port)});
    print_line("[CALLBACK_SERVER] Servidor de callback en " + url);
    return true;
}

bool stop_global_callback_server() {
    ServerState& s = state();
    std::unique_ptr<LoopbackHttpServer> server;
    int request_timeout_ms = 0;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s._server_instance) return false;
        server = std::move(s._server_instance);
        request_timeout_ms = s.request_timeout_ms;
    }
    clear_auth_flows();

    // The port goes at once; a callback in progress may still be in its two
    // outbound requests and is answered first. Past this bound the threads
    // are left to finish on their own (they hold what they need).
    const auto bound = std::chrono::milliseconds(2 * request_timeout_ms) + server_options().write_timeout +
                       std::chrono::milliseconds(3000);
    server->stop(bound);
    server.reset();

    const int port = DEFAULT_CALLBACK_PORT;
    log_info("[CALLBACK_SERVER] Servidor detenido; puerto %s liberado", {Json(port)});
    print_line("[CALLBACK_SERVER] Servidor detenido; puerto " + std::to_string(port) + " liberado");
    return true;
}

bool restart_global_callback_server(AuthNotifier* auth_notifier) {
    (void)stop_global_callback_server();
    return start_global_callback_server(auth_notifier);
}

bool callback_server_running() {
    ServerState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s._server_instance != nullptr;
}

void set_callback_user_storage(UserStorage* store) {
    ServerState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.store = store;
}

}  // namespace stelvane

namespace stelvane {

void set_callback_peer_check(PeerAccountCheck check) {
    ServerState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.peer_check = std::move(check);
}

}  // namespace stelvane
