/*
 * Joins a LoopbackHttpServer to one shared request handler and finds it a port. The constructor
 * only wires requests, failures and log lines to that handler; nothing listens until
 * bind_and_serve succeeds. start_http_server calls it with rising port numbers, and both stopping
 * methods lead to the same stop call with different time limits.
 */
#include "shell/page_server.h"

#include <chrono>
#include <stdexcept>

#include "net/loopback_http_server.h"

namespace stelvane {

namespace {

LoopbackHttpServer::Options page_server_options() {
    LoopbackHttpServer::Options options;
    // Browsers open spare connections that may never carry a request; they
    // cost a socket each until this deadline, never the other page loads.
    options.request_deadline = std::chrono::milliseconds(10000);
    options.write_timeout = std::chrono::milliseconds(5000);
    options.thread_name = "page-server";
    return options;
}

}  // namespace

ReusingTCPServer::ReusingTCPServer(std::string directory)
    : handler_(std::make_shared<SimpleHTTPRequestHandlerWithMIME>(std::move(directory))),
      server_(std::make_unique<LoopbackHttpServer>(page_server_options())) {
    // The callbacks below hold their own shared_ptr copy, so the handler outlives any callback the
    // server still keeps, whatever order the members are destroyed in.
    auto handler = handler_;
    // Serving thread for all of these.
    server_->get("*", [handler](const LoopbackRequest& request, LoopbackResponse& response) {
        if (request.method == "HEAD") {
            handler->do_HEAD(request, response);
        } else {
            handler->do_GET(request, response);
        }
    });
    server_->set_error_handler(
        [handler](const LoopbackRequest& request, LoopbackResponse& response, const std::string& error) {
            handler->handle_error(request, response, error);
        });
    server_->set_request_logger(&SimpleHTTPRequestHandlerWithMIME::log_message);
}

ReusingTCPServer::~ReusingTCPServer() {
    shutdown();
}

bool ReusingTCPServer::bind_and_serve(int port, std::string* error) {
    return server_->listen(port, error);
}

int ReusingTCPServer::port() const {
    return server_->port();
}

bool ReusingTCPServer::serving() const {
    return server_->is_running();
}

void ReusingTCPServer::shutdown() {
    server_->stop(std::chrono::milliseconds(3000));
}

void ReusingTCPServer::server_close() {
    server_->stop(std::chrono::milliseconds(0));
}

std::pair<std::unique_ptr<ReusingTCPServer>, int> start_http_server(const std::string& directory, int port) {
    auto server = std::make_unique<ReusingTCPServer>(directory);
    // A failed bind moves on to the next number with the same server object: with 8000 and 8001
    // taken, the result is 8002. The limit is tested after the increment, so 9000 itself still
    // gets its attempt.
    for (;;) {
        if (server->bind_and_serve(port)) return {std::move(server), port};
        ++port;
        if (port > PAGE_SERVER_LAST_PORT) throw std::runtime_error("No available ports found");
    }
}

}  // namespace stelvane
