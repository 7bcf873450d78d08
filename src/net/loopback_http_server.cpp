#include "net/loopback_http_server.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/guard.h"
#include "base/log.h"

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Runs every accepted connection on the listening thread itself, so a server
// is exactly one thread and connections are answered in accept order.
class InlineTaskQueue final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

// httplib's default options add SO_REUSEPORT on Linux, which would let a second
// process of the same user bind a port that is already taken, so the port
// search would never move on. Address reuse alone, as the servers need it.
void loopback_socket_options(socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The restart replaces the process image; the listening socket must not
    // survive into the new run.
    const int flags = fcntl(sock, F_GETFD);
    if (flags >= 0) fcntl(sock, F_SETFD, flags | FD_CLOEXEC);
}

LoopbackRequest convert_request(const httplib::Request& req) {
    LoopbackRequest out;
    out.method = req.method;
    out.target = req.target;
    out.path = req.path;
    out.version = req.version;
    for (const auto& [name, value] : req.headers) out.headers.emplace_back(name, value);
    for (const auto& [name, value] : req.params) out.params.emplace_back(name, value);
    out.body = req.body;
    out.remote_addr = req.remote_addr;
    out.remote_port = req.remote_port;
    return out;
}

void apply_response(LoopbackResponse&& from, httplib::Response& to) {
    to.status = from.status;
    for (auto& [name, value] : from.headers) to.set_header(name.c_str(), value);
    if (from.producer) {
        auto producer = std::move(from.producer);
        to.set_content_provider(from.stream_length, from.content_type,
                                [producer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                    const LoopbackResponse::ChunkWriter write =
                                        [&sink](const char* data, std::size_t size) { return sink.write(data, size); };
                                    // An exception here would unwind through the serving loop and end it.
                                    try {
                                        return producer(offset, length, write);
                                    } catch (...) {
                                        report_uncaught_exception("loopback-http-server body");
                                        return false;
                                    }
                                });
    } else if (!from.body.empty() || !from.content_type.empty()) {
        to.set_content(std::move(from.body), from.content_type.c_str());
    }
}

}  // namespace

std::string LoopbackRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (same_ignoring_case(key, name)) return value;
    return {};
}

bool LoopbackRequest::has_param(std::string_view name) const {
    return std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.first == name; });
}

std::string LoopbackRequest::param(std::string_view name) const {
    for (const auto& [key, value] : params)
        if (key == name) return value;
    return {};
}

void LoopbackResponse::set_header(std::string name, std::string value) {
    for (auto& h : headers) {
        if (same_ignoring_case(h.first, name)) {
            h.second = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

void LoopbackResponse::set_body(std::string data, std::string type) {
    body = std::move(data);
    content_type = std::move(type);
    producer = nullptr;
    stream_length = 0;
}

void LoopbackResponse::stream(std::size_t length, std::string type, BodyProducer body_producer) {
    body.clear();
    content_type = std::move(type);
    stream_length = length;
    producer = std::move(body_producer);
}

// Shared with the serving thread, which keeps it alive when stop() gives up
// waiting and the owner goes away first.
struct LoopbackHttpServer::Core {
    httplib::Server server;
    Options options;
    ErrorHandler error_handler;
    RequestLogger request_logger;
    std::atomic<int> port{0};

    std::mutex mutex;
    std::condition_variable finished_cv;
    bool finished = true;
    std::thread thread;
};

LoopbackHttpServer::LoopbackHttpServer() : LoopbackHttpServer(Options{}) {}

LoopbackHttpServer::LoopbackHttpServer(Options options) : core_(std::make_shared<Core>()) {
    core_->options = options;
    httplib::Server& server = core_->server;
    server.new_task_queue = [] { return new InlineTaskQueue(); };
    server.set_socket_options(loopback_socket_options);
    server.set_tcp_nodelay(true);

    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    const auto read = duration_cast<microseconds>(options.read_timeout).count();
    const auto write = duration_cast<microseconds>(options.write_timeout).count();
    server.set_read_timeout(static_cast<time_t>(read / 1000000), static_cast<time_t>(read % 1000000));
    server.set_write_timeout(static_cast<time_t>(write / 1000000), static_cast<time_t>(write % 1000000));
    // The wait for the first byte of a request is counted in whole seconds.
    server.set_keep_alive_timeout(std::max<time_t>(1, static_cast<time_t>((read + 999999) / 1000000)));
    if (options.one_request_per_connection) server.set_keep_alive_max_count(1);

    Core* core = core_.get();  // the routes live inside the core, so never outlive it
    server.set_logger([core](const httplib::Request& req, const httplib::Response& res) {
        if (!core->request_logger) return;
        guarded("loopback-http-server logger", [&] { core->request_logger(convert_request(req), res.status); });
    });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    stop();
}

namespace {

httplib::Server::Handler wrap_handler(LoopbackHttpServer::Handler handler,
                                      const LoopbackHttpServer::ErrorHandler* error_handler) {
    // Serving thread.
    return [handler = std::move(handler), error_handler](const httplib::Request& req, httplib::Response& res) {
        LoopbackRequest request = convert_request(req);
        LoopbackResponse response;
        try {
            handler(request, response);
        } catch (...) {
            const std::string message = current_exception_message();
            response = LoopbackResponse{};
            response.status = 500;
            try {
                if (*error_handler) {
                    (*error_handler)(request, response, message);
                } else {
                    report_uncaught_exception("loopback-http-server handler");
                }
            } catch (...) {
                report_uncaught_exception("loopback-http-server error handler");
                response = LoopbackResponse{};
                response.status = 500;
            }
        }
        guarded("loopback-http-server response", [&] { apply_response(std::move(response), res); });
    };
}

}  // namespace

void LoopbackHttpServer::get(const std::string& pattern, Handler handler) {
    core_->server.Get(pattern, wrap_handler(std::move(handler), &core_->error_handler));
}

void LoopbackHttpServer::post(const std::string& pattern, Handler handler) {
    core_->server.Post(pattern, wrap_handler(std::move(handler), &core_->error_handler));
}

void LoopbackHttpServer::options(const std::string& pattern, Handler handler) {
    core_->server.Options(pattern, wrap_handler(std::move(handler), &core_->error_handler));
}

void LoopbackHttpServer::set_error_handler(ErrorHandler handler) {
    core_->error_handler = std::move(handler);
}

void LoopbackHttpServer::set_request_logger(RequestLogger logger) {
    core_->request_logger = std::move(logger);
}

bool LoopbackHttpServer::listen(int port, std::string* error) {
    Core& core = *core_;
    {
        std::lock_guard<std::mutex> lock(core.mutex);
        if (!core.finished) {
            if (error) *error = "server already running";
            return false;
        }
    }
    if (core.thread.joinable()) core.thread.join();
    if (port < 0 || port > 65535 || !core.server.bind_to_port("127.0.0.1", port)) {
        const int err = errno;
        if (error) *error = "127.0.0.1:" + std::to_string(port) + ": " + std::strerror(err ? err : EADDRINUSE);
        return false;
    }
    core.port = port;
    {
        std::lock_guard<std::mutex> lock(core.mutex);
        core.finished = false;
    }
    std::shared_ptr<Core> shared = core_;
    core.thread = std::thread([shared] {
        pthread_setname_np(pthread_self(), shared->options.thread_name.substr(0, 15).c_str());
        guarded("loopback-http-server thread", [&] { shared->server.listen_after_bind(); });
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->finished = true;
        }
        shared->finished_cv.notify_all();
    });
    // httplib flags itself running only inside the loop; a stop() before that
    // would be lost, so do not hand the server out until it is accepting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!core.server.is_running()) {
        {
            std::lock_guard<std::mutex> lock(core.mutex);
            if (core.finished) break;
        }
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!core.server.is_running()) {
        stop();
        if (error) *error = "127.0.0.1:" + std::to_string(port) + ": serving thread did not start";
        return false;
    }
    return true;
}

bool LoopbackHttpServer::listen_first_free(int first, int last, std::string* error) {
    std::string last_error = "no port in range";
    for (int port = first; port <= last; ++port) {
        if (listen(port, &last_error)) return true;
    }
    if (error) *error = last_error;
    return false;
}

int LoopbackHttpServer::port() const {
    return core_->server.is_running() ? core_->port.load() : 0;
}

bool LoopbackHttpServer::is_running() const {
    return core_->server.is_running();
}

bool LoopbackHttpServer::stop(std::chrono::milliseconds bound) {
    Core& core = *core_;
    core.server.stop();
    if (!core.thread.joinable()) return true;
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock(core.mutex);
        ended = core.finished_cv.wait_for(lock, bound, [&] { return core.finished; });
    }
    if (ended) {
        core.thread.join();
    } else {
        // A connection is still being answered; the thread holds the core and
        // ends by itself once its time-outs run out.
        log_warning("[LOOPBACK_HTTP] El hilo del puerto %s no terminó a tiempo", {Json(core.port.load())});
        core.thread.detach();
    }
    return ended;
}
