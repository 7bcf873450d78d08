#pragma once
// The loopback server of the overlay pages: the static web folder on the first
// free port from the one asked for up to 9000, on 127.0.0.1, served on a
// thread of its own. The island window starts one in its set-up and stops it
// in its clean-up (shutdown, then server_close).
#include <memory>
#include <string>
#include <utility>

#include "shell/page_request_handler.h"

namespace stelvane {

class LoopbackHttpServer;

inline constexpr int PAGE_SERVER_FIRST_PORT = 8000;
inline constexpr int PAGE_SERVER_LAST_PORT = 9000;

class ReusingTCPServer final {
public:
    explicit ReusingTCPServer(std::string directory);
    ~ReusingTCPServer();
    ReusingTCPServer(const ReusingTCPServer&) = delete;
    ReusingTCPServer& operator=(const ReusingTCPServer&) = delete;

    // Binds 127.0.0.1:port and starts serving; false when the port cannot be bound.
    bool bind_and_serve(int port, std::string* error = nullptr);
    int port() const;
    bool serving() const;
    // Asks the loop to stop and waits until it has ended (a connection in
    // progress is answered first). Must not be called from the serving thread.
    void shutdown();
    // Releases the port (the listening socket is closed by shutdown already).
    void server_close();

    const SimpleHTTPRequestHandlerWithMIME& handler() const { return *handler_; }

private:
    std::shared_ptr<const SimpleHTTPRequestHandlerWithMIME> handler_;
    std::unique_ptr<LoopbackHttpServer> server_;
};

// Returns the server and its port once it is accepting. Throws
// std::runtime_error("No available ports found") when no port from `port` up to
// 9000 can be bound (a start above 9000 gets exactly one attempt).
std::pair<std::unique_ptr<ReusingTCPServer>, int> start_http_server(const std::string& directory,
                                                                    int port = PAGE_SERVER_FIRST_PORT);

}  // namespace stelvane
