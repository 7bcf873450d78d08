#pragma once
// The token bridge: a loopback HTTP server through which the service's own
// pages, shown in the connect and preferences windows, get and renew the
// backend token without holding the session. It listens on the first free port
// from 3001 (five in all) and serves on a thread of its own; the port in use
// reaches the pages through their `bridgePort` parameter.
//
// One bridge per process: the signed-in island starts it during its set-up and
// stops it on shutdown, both on the UI thread.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/auth/desktop_auth_handler.h"

namespace stelvane {

class LoopbackHttpServer;

inline constexpr int DESKTOP_AUTH_DEFAULT_PORT = 3001;
inline constexpr int DESKTOP_AUTH_PORT_ATTEMPTS = 5;

class DesktopAuthServer final {
public:
    explicit DesktopAuthServer(DesktopAuthSettings settings);
    ~DesktopAuthServer();  // stops
    DesktopAuthServer(const DesktopAuthServer&) = delete;
    DesktopAuthServer& operator=(const DesktopAuthServer&) = delete;

    // The port listened on; nullopt (and `error` says why) when no candidate
    // could be bound. Returns the running port when already started.
    std::optional<int> start(int port = DESKTOP_AUTH_DEFAULT_PORT, int max_port_attempts = DESKTOP_AUTH_PORT_ATTEMPTS,
                             std::string* error = nullptr);
    void stop();
    std::optional<int> port() const;  // without the lock

private:
    DesktopAuthSettings settings_;
    std::mutex _lock;  // serialises start and stop
    std::unique_ptr<LoopbackHttpServer> _httpd;
    std::atomic<int> _bound_port{0};
};

// The process's bridge, with the program's page folder, allowed origins and
// session store.
std::optional<int> start_desktop_auth_server(int port = DESKTOP_AUTH_DEFAULT_PORT,
                                             int max_port_attempts = DESKTOP_AUTH_PORT_ATTEMPTS,
                                             std::string* error = nullptr);
void stop_desktop_auth_server();
std::optional<int> get_desktop_auth_server_port();

}  // namespace stelvane
