#include "app/auth/desktop_auth_server.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/log.h"
#include "net/loopback_http_server.h"

namespace stelvane {

namespace {

bool is_address_in_use(const std::string& error) {
    const std::string text = std::strerror(EADDRINUSE);
    return error.size() >= text.size() && error.compare(error.size() - text.size(), text.size(), text) == 0;
}

}  // namespace

DesktopAuthServer::DesktopAuthServer(DesktopAuthSettings settings) : settings_(std::move(settings)) {}

DesktopAuthServer::~DesktopAuthServer() {
    stop();
}

std::optional<int> DesktopAuthServer::start(int port, int max_port_attempts, std::string* error) {
    std::lock_guard<std::mutex> lock(_lock);
    if (_httpd) {
        print_line("[BRIDGE] Desktop Auth Server ya está corriendo en puerto " + std::to_string(_bound_port.load()));
        return _bound_port.load();
    }

    // The handler is shared with the routes, which live as long as the server
    // core does (it may outlast a stop that times out).
    auto handler = std::make_shared<DesktopAuthHandler>(settings_);
    LoopbackHttpServer::Options options;
    options.thread_name = "DesktopAuthServ";  // the system keeps 15 bytes of a thread name
    // A token answer may wait for a session renewal (network round trips);
    // the pages and files go on meanwhile.
    options.handler_threads = 2;
    auto server = std::make_unique<LoopbackHttpServer>(options);
    // Handler threads. No route takes a body: other methods get their 501
    // from the fallback without one being read.
    const auto route = [handler](const LoopbackRequest& request, LoopbackResponse& response) {
        handler->handle(request, response);
    };
    server->get("*", route);
    server->set_fallback(route);

    std::string last_in_use;
    bool bound = false;
    for (int candidate = port; candidate < port + max_port_attempts; ++candidate) {
        handler->set_port(candidate);
        std::string failure;
        if (server->listen(candidate, &failure)) {
            bound = true;
            break;
        }
        if (!is_address_in_use(failure)) {
            if (error) *error = failure;
            return std::nullopt;
        }
        last_in_use = failure;
        print_line("[BRIDGE] Puerto " + std::to_string(candidate) + " ya está en uso, probando " +
                   std::to_string(candidate + 1));
    }
    if (!bound) {
        if (error) *error = last_in_use.empty() ? "No se pudo bindear el Desktop Auth Server" : last_in_use;
        return std::nullopt;
    }

    const int bound_port = handler->port();
    _httpd = std::move(server);
    _bound_port.store(bound_port);
    const std::string base = "http://localhost:" + std::to_string(bound_port);
    print_line("✅ Desktop Auth Server ejecutándose en " + base);
    print_line("📊 Sirviendo página de auth en " + base + "/desktop-auth");
    print_line("📊 Sirviendo página de preferencias en " + base + "/preferences");
    return bound_port;
}

void DesktopAuthServer::stop() {
    std::lock_guard<std::mutex> lock(_lock);
    if (!_httpd) return;
    print_line("[BRIDGE] Deteniendo Desktop Auth Server (puerto " + std::to_string(_bound_port.load()) + ")...");
    // A request in progress (a session renewal) finishes first; after 2 s the
    // serving thread is left to end on its own, holding its own state.
    _httpd->stop(std::chrono::milliseconds(2000));
    _httpd.reset();
    _bound_port.store(0);
}

std::optional<int> DesktopAuthServer::port() const {
    const int port = _bound_port.load();
    if (port <= 0) return std::nullopt;
    return port;
}

namespace {

DesktopAuthServer& process_bridge() {
    static DesktopAuthServer* bridge = new DesktopAuthServer(default_desktop_auth_settings());  // never destroyed:
    return *bridge;  // the island stops it on shutdown, and no exit-time destructor races a late request
}

}  // namespace

std::optional<int> start_desktop_auth_server(int port, int max_port_attempts, std::string* error) {
    return process_bridge().start(port, max_port_attempts, error);
}

void stop_desktop_auth_server() {
    process_bridge().stop();
}

std::optional<int> get_desktop_auth_server_port() {
    return process_bridge().port();
}

}  // namespace stelvane
