#include "net/loopback_http_engine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>

#include "base/guard.h"
#include "base/log.h"
#include "net/loopback_http_connection.h"

namespace stelvane {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Connections taken from the kernel's queue in one turn of the loop.
constexpr int ACCEPT_BURST = 64;
// Out of descriptors: the queue waits this long, rather than the loop
// spinning on a listening socket that stays readable.
constexpr std::chrono::milliseconds ACCEPT_PAUSE{100};

std::string address_text(const sockaddr_storage& addr, int* port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        *port = ntohs(in.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
        inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        *port = ntohs(in6.sin6_port);
    }
    return text;
}

}  // namespace

struct LoopbackEngineWork {
    asio::executor_work_guard<asio::io_context::executor_type> guard;
};

LoopbackEngine::LoopbackEngine(std::shared_ptr<const LoopbackServerSetup> setup, int listen_fd, int port)
    : setup_(std::move(setup)), acceptor_(io_), accept_pause_(io_), port_(port) {
    error_code ec;
    acceptor_.assign(tcp::v4(), listen_fd, ec);
    if (ec) ::close(listen_fd);
    if (setup_->options.handler_threads > 0) {
        pool_ = std::make_unique<LoopbackHandlerPool>(setup_->options.handler_threads, setup_->options.thread_name);
    }
}

LoopbackEngine::~LoopbackEngine() {
    if (thread_.joinable()) thread_.detach();
}

void LoopbackEngine::start() {
    wait_for_connections();
    // Released by begin_stop(): until then the loop runs even with nothing to do.
    work_ = std::make_shared<LoopbackEngineWork>(LoopbackEngineWork{asio::make_work_guard(io_)});
    std::shared_ptr<LoopbackEngine> self = shared_from_this();
    thread_ = std::thread([self] {
        guarded("loopback-http-server thread", [&] { self->io_.run(); });
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->finished_ = true;
        }
        self->finished_cv_.notify_all();
    });
    // Named from here, so it carries its name once listen() has returned.
    pthread_setname_np(thread_.native_handle(), setup_->options.thread_name.substr(0, 15).c_str());
}

void LoopbackEngine::wait_for_connections() {
    acceptor_.async_wait(tcp::acceptor::wait_read, [self = shared_from_this()](const error_code& ec) {
        if (ec || self->stopping_) return;
        self->accept_ready();
    });
}

void LoopbackEngine::accept_ready() {
    for (int i = 0; i < ACCEPT_BURST; ++i) {
        sockaddr_storage addr{};
        socklen_t length = sizeof addr;
        // Close-on-exec from the start: the restart replaces the process image.
        const int fd = ::accept4(acceptor_.native_handle(), reinterpret_cast<sockaddr*>(&addr), &length,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                accept_pause_.expires_after(ACCEPT_PAUSE);
                accept_pause_.async_wait([self = shared_from_this()](const error_code& ec) {
                    if (!ec && !self->stopping_) self->wait_for_connections();
                });
                return;
            }
            break;  // nothing more waiting
        }
        if (connections_.size() >= setup_->options.max_connections) {
            ::close(fd);
            continue;
        }
        // No TCP_NODELAY: an answer's head leaves with its first body bytes
        // (one write, or MSG_MORE before a file or a stream), and the close
        // or shutdown right after its last byte pushes out whatever Nagle's
        // rule would hold back.
        int remote_port = -1;
        std::string remote_addr = address_text(addr, &remote_port);
        auto connection =
            std::make_shared<LoopbackConnection>(shared_from_this(), fd, std::move(remote_addr), remote_port);
        connections_.emplace(connection.get(), connection);
        connection->start();
    }
    wait_for_connections();
}

void LoopbackEngine::run_handler(std::function<void()> job) {
    if (!pool_) return job();
    // The loop must not end while a handler thread still owes it an answer.
    auto work = std::make_shared<LoopbackEngineWork>(LoopbackEngineWork{asio::make_work_guard(io_)});
    pool_->post([job = std::move(job), work]() mutable {
        job();
        work.reset();
    });
}

void LoopbackEngine::forget(LoopbackConnection* connection) {
    connections_.erase(connection);
}

void LoopbackEngine::begin_stop() {
    stopping_ = true;
    error_code ec;
    acceptor_.close(ec);
    accept_pause_.cancel();
    std::vector<std::shared_ptr<LoopbackConnection>> open;
    for (auto& [raw, weak] : connections_) {
        if (auto connection = weak.lock()) open.push_back(std::move(connection));
    }
    for (auto& connection : open) connection->close_unless_answering();
    work_.reset();
}

bool LoopbackEngine::stop(std::chrono::milliseconds bound) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_requested_) return finished_;
        stop_requested_ = true;
    }
    asio::post(io_, [self = shared_from_this()] { self->begin_stop(); });
    if (pool_) pool_->close();

    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ended = finished_cv_.wait_until(lock, deadline, [&] { return finished_; });
    }
    if (ended) {
        thread_.join();
        if (pool_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            ended = pool_->join_for(std::max(left, std::chrono::milliseconds(100)));
        }
    } else {
        thread_.detach();
        if (pool_) pool_->join_for(std::chrono::milliseconds(0));
    }
    if (!ended) {
        // An answer is still in progress; the threads hold the engine and end
        // by themselves once it is written or its time-outs run out.
        log_warning("[LOOPBACK_HTTP] El hilo del puerto %s no terminó a tiempo", {Json(port_)});
    }
    return ended;
}

}  // namespace stelvane
