#include "net/loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "base/guard.h"
#include "base/log.h"
#include "net/loopback_http_engine.h"
#include "net/loopback_http_text.h"

namespace stelvane {

// Names compare without regard to case and the first match wins. A missing header and an empty one
// both give an empty string.
std::string LoopbackRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (iequals(key, name)) return value;
    return {};
}

bool LoopbackRequest::has_param(std::string_view name) const {
    return std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.first == name; });
}

// Unlike header names, parameter names must match exactly. With duplicates the first value wins;
// has_param() tells a missing parameter from an empty one.
std::string LoopbackRequest::param(std::string_view name) const {
    for (const auto& [key, value] : params)
        if (key == name) return value;
    return {};
}

// Replaces the first header of that name in any case, keeping its stored spelling, so repeated
// calls do not add duplicates.
void LoopbackResponse::set_header(std::string name, std::string value) {
    for (auto& h : headers) {
        if (iequals(h.first, name)) {
            h.second = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

// set_body(), stream() and send_file() each clear what the other two set, so the last call decides
// the body.
void LoopbackResponse::set_body(std::string data, std::string type) {
    body = std::move(data);
    content_type = std::move(type);
    producer = nullptr;
    stream_length = 0;
    file.reset();
}

void LoopbackResponse::stream(std::size_t length, std::string type, BodyProducer body_producer) {
    body.clear();
    content_type = std::move(type);
    stream_length = length;
    producer = std::move(body_producer);
    file.reset();
}

// Takes ownership of `fd`. Copies of the response share it, and the deleter closes it when the
// last one goes.
void LoopbackResponse::send_file(int fd, std::uint64_t offset, std::uint64_t length, std::string type) {
    body.clear();
    content_type = std::move(type);
    producer = nullptr;
    stream_length = 0;
    file = std::shared_ptr<const int>(new int(fd), [](const int* owned) {
        ::close(*owned);
        delete owned;
    });
    file_offset = offset;
    file_length = length;
}

namespace {

std::string checked_pattern(const std::string& pattern) {
    const std::size_t star = pattern.find('*');
    const bool star_at_end = star == std::string::npos || star + 1 == pattern.size();
    if (pattern != "*" && (pattern.empty() || pattern.front() != '/' || !star_at_end))
        throw std::invalid_argument("loopback route pattern is not a path: " + pattern);
    return pattern;
}

bool path_matches(const std::string& pattern, const std::string& path) {
    if (!pattern.empty() && pattern.back() == '*')
        return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return path == pattern;
}

}  // namespace

const LoopbackRoute* LoopbackServerSetup::find_route(const std::string& method, const std::string& path) const {
    const std::string& wanted = method == "HEAD" ? std::string("GET") : method;
    for (const LoopbackRoute& route : routes) {
        if (route.method == wanted && path_matches(route.pattern, path)) return &route;
    }
    return nullptr;
}

LoopbackResponse LoopbackServerSetup::run(const LoopbackHttpServer::Handler& handler,
                                          const LoopbackRequest& request) const {
    LoopbackResponse response;
    try {
        handler(request, response);
    } catch (...) {
        const std::string message = current_exception_message();
        // Drops whatever the handler had filled in before it threw. The error handler starts from
        // an empty answer with status 500, which it may change.
        response = LoopbackResponse{};
        response.status = 500;
        try {
            if (error_handler) {
                error_handler(request, response, message);
            } else {
                report_uncaught_exception("loopback-http-server handler");
            }
        } catch (...) {
            report_uncaught_exception("loopback-http-server error handler");
            // The error handler threw too, so its half-built answer is discarded for a bare 500
            // and nothing escapes to the caller.
            response = LoopbackResponse{};
            response.status = 500;
        }
    }
    return response;
}

struct LoopbackHttpServer::Core {
    LoopbackServerSetup setup;
    std::mutex mutex;
    std::shared_ptr<LoopbackEngine> engine;
};

LoopbackHttpServer::LoopbackHttpServer() : LoopbackHttpServer(Options{}) {}

LoopbackHttpServer::LoopbackHttpServer(Options options) : core_(std::make_shared<Core>()) {
    core_->setup.options = std::move(options);
}

LoopbackHttpServer::~LoopbackHttpServer() {
    stop();
}

void LoopbackHttpServer::get(const std::string& pattern, Handler handler, RouteOptions route) {
    core_->setup.routes.push_back({"GET", checked_pattern(pattern), std::move(handler), std::move(route)});
}

void LoopbackHttpServer::post(const std::string& pattern, Handler handler, RouteOptions route) {
    core_->setup.routes.push_back({"POST", checked_pattern(pattern), std::move(handler), std::move(route)});
}

void LoopbackHttpServer::options(const std::string& pattern, Handler handler, RouteOptions route) {
    core_->setup.routes.push_back({"OPTIONS", checked_pattern(pattern), std::move(handler), std::move(route)});
}

void LoopbackHttpServer::set_fallback(Handler handler) {
    core_->setup.fallback = std::move(handler);
}

void LoopbackHttpServer::set_error_handler(ErrorHandler handler) {
    core_->setup.error_handler = std::move(handler);
}

void LoopbackHttpServer::set_request_logger(RequestLogger logger) {
    core_->setup.request_logger = std::move(logger);
}

namespace {

// A listening socket on 127.0.0.1:port, or -1 with errno set.
int bind_loopback(int port, int backlog, int* bound_port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // A port whose last connections linger in TIME_WAIT binds again at once.
    // Never SO_REUSEPORT: that would let a second listener share a taken
    // port, and the port searches would never move on.
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
        // close() may overwrite errno, which listen() turns into its error text.
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    socklen_t length = sizeof addr;
    // With port 0 the kernel picks a free port, so the real number has to be read back.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    *bound_port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

bool LoopbackHttpServer::listen(int port, std::string* error) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    if (core_->engine) {
        if (error) *error = "server already running";
        return false;
    }
    int bound_port = 0;
    // Without the range check, 65536 would be cut to 0 by the uint16_t cast and bind an arbitrary
    // port. Setting errno lets both failures share the message below.
    const int fd = port < 0 || port > 65535 ? (errno = EINVAL, -1)
                                            : bind_loopback(port, core_->setup.options.listen_backlog, &bound_port);
    if (fd < 0) {
        const int err = errno;
        if (error) *error = "127.0.0.1:" + std::to_string(port) + ": " + std::strerror(err);
        return false;
    }
    // The engine gets its own copy of the setup and can outlive this server without touching it.
    auto engine =
        std::make_shared<LoopbackEngine>(std::make_shared<const LoopbackServerSetup>(core_->setup), fd, bound_port);
    engine->start();
    core_->engine = std::move(engine);
    return true;
}

// Tries both ends of the range and everything between, stopping at the first success. On failure
// the error is that of the last port tried, or "no port in range" when first > last.
bool LoopbackHttpServer::listen_first_free(int first, int last, std::string* error) {
    std::string last_error = "no port in range";
    for (int port = first; port <= last; ++port) {
        if (listen(port, &last_error)) return true;
    }
    if (error) *error = last_error;
    return false;
}

int LoopbackHttpServer::port() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->engine ? core_->engine->port() : 0;
}

bool LoopbackHttpServer::is_running() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->engine != nullptr;
}

bool LoopbackHttpServer::stop(std::chrono::milliseconds bound) {
    std::shared_ptr<LoopbackEngine> engine;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        // Moving the pointer out leaves it null, so is_running() turns false before the engine has
        // ended and a repeated stop() returns true. The wait happens outside the lock, so a
        // handler calling port() meanwhile is not blocked by it.
        engine = std::move(core_->engine);
    }
    return engine ? engine->stop(bound) : true;
}

}  // namespace stelvane
