#pragma once
// Inside of the loopback HTTP server: one listening socket and its event loop
// (Boost.Asio, one thread), the connections it holds and the optional pool
// that runs blocking handlers. A new engine serves each listen(); everything
// it needs is in the setup it was given, so an engine that outlives a stop
// that gave up waiting touches nothing of its owner.
// Boost 1.81's string_view header uses std::ostream without including it.
#include <ostream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/loopback_handler_pool.h"
#include "net/loopback_http_server.h"

namespace stelvane {

struct LoopbackRoute {
    std::string method;
    std::string pattern;  // see LoopbackHttpServer::get
    LoopbackHttpServer::Handler handler;
    LoopbackRouteOptions options;
};

// What a server is made of; copied into each engine when it starts.
struct LoopbackServerSetup {
    LoopbackHttpServer::Options options;
    std::vector<LoopbackRoute> routes;
    LoopbackHttpServer::Handler fallback;
    LoopbackHttpServer::ErrorHandler error_handler;
    LoopbackHttpServer::RequestLogger request_logger;

    // The route for a method and decoded path (HEAD finds the GET routes), or nullptr.
    const LoopbackRoute* find_route(const std::string& method, const std::string& path) const;
    // Runs a handler with the exception rules of the server; returns its answer.
    LoopbackResponse run(const LoopbackHttpServer::Handler& handler, const LoopbackRequest& request) const;
};

class LoopbackConnection;
struct LoopbackEngineWork;

class LoopbackEngine final : public std::enable_shared_from_this<LoopbackEngine> {
public:
    // `listen_fd` is a bound, listening socket the engine owns from here on.
    LoopbackEngine(std::shared_ptr<const LoopbackServerSetup> setup, int listen_fd, int port);
    ~LoopbackEngine();
    LoopbackEngine(const LoopbackEngine&) = delete;
    LoopbackEngine& operator=(const LoopbackEngine&) = delete;

    void start();
    bool stop(std::chrono::milliseconds bound);
    int port() const { return port_; }

    // For the connections (serving thread).
    const LoopbackServerSetup& setup() const { return *setup_; }
    boost::asio::io_context& io() { return io_; }
    // Runs `job` on a handler thread when the server has them, else at once.
    void run_handler(std::function<void()> job);
    void forget(LoopbackConnection* connection);

private:
    void wait_for_connections();
    void accept_ready();
    void begin_stop();

    std::shared_ptr<const LoopbackServerSetup> setup_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer accept_pause_;
    int port_;
    std::unordered_map<LoopbackConnection*, std::weak_ptr<LoopbackConnection>> connections_;  // serving thread
    bool stopping_ = false;                                                                   // serving thread
    std::unique_ptr<LoopbackHandlerPool> pool_;
    std::shared_ptr<LoopbackEngineWork> work_;

    std::mutex mutex_;
    std::condition_variable finished_cv_;
    bool finished_ = false;
    bool stop_requested_ = false;
    std::thread thread_;
};

}  // namespace stelvane
