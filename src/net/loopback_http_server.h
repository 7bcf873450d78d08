#pragma once
// A small HTTP/1.1 server bound to 127.0.0.1 only (the sign-in callback, the
// token bridge and the page server each run one). One event loop thread holds
// every connection, so an idle, trickling or flooding client costs a socket,
// never the attention of the server: each connection has a deadline for its
// whole request, a header size limit and a body limit per route, and the
// number of connections is capped. Every connection carries one request and
// is closed after its answer.
//
// A failed bind is reported through the boolean of listen(), never by throwing.
// Handlers run on the serving thread, or on a small pool of handler threads
// when Options::handler_threads is set (for handlers that block on the
// network); an exception out of a handler is caught here and turned into an
// answer by the error handler.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace stelvane {

using LoopbackHeaders = std::vector<std::pair<std::string, std::string>>;

struct LoopbackRequest {
    std::string method;
    std::string target;   // the request target exactly as sent (path and query, still encoded)
    std::string path;     // the path part of the target, percent-decoded
    std::string version;  // "HTTP/1.1"
    LoopbackHeaders headers;
    LoopbackHeaders params;  // query parameters, decoded
    std::string body;
    std::string remote_addr;
    int remote_port = -1;
    std::string local_addr;
    int local_port = -1;

    // First header / parameter of that name (headers compared without case).
    std::string header(std::string_view name) const;
    bool has_param(std::string_view name) const;
    std::string param(std::string_view name) const;
};

struct LoopbackResponse {
    // Streams a body of known length: called with the offset and the number of
    // bytes still wanted; it calls `write` with the next chunk(s). Returning
    // false, or writing nothing, ends the connection with the body unfinished.
    using ChunkWriter = std::function<bool(const char* data, std::size_t size)>;
    using BodyProducer = std::function<bool(std::size_t offset, std::size_t length, const ChunkWriter& write)>;

    int status = 200;
    LoopbackHeaders headers;
    std::string body;
    std::string content_type;  // empty: no Content-Type header

    void set_header(std::string name, std::string value);
    void set_body(std::string data, std::string type);
    void stream(std::size_t length, std::string type, BodyProducer producer);
    // `length` bytes of an open file from `offset`; the answer owns `fd` from
    // here on and closes it.
    void send_file(int fd, std::uint64_t offset, std::uint64_t length, std::string type);
    // Called on the serving thread when the body could not be sent whole (the
    // client went away or stopped reading).
    std::function<void()> on_unfinished;

    // Read by the server.
    std::size_t stream_length = 0;
    BodyProducer producer;
    std::shared_ptr<const int> file;  // the descriptor of send_file
    std::uint64_t file_offset = 0;
    std::uint64_t file_length = 0;
};

// What one route takes besides its handler.
struct LoopbackRouteOptions {
    // Largest request body the route takes; a larger one (announced, or
    // found while it arrives) is answered 413 without calling the handler.
    std::size_t max_body = 0;
    // Sees the request line and headers before any of the body is read; false
    // answers with what it put into the response, and the body is never read.
    std::function<bool(const LoopbackRequest&, LoopbackResponse&)> admit;
};

class LoopbackHttpServer final {
public:
    using Handler = std::function<void(const LoopbackRequest&, LoopbackResponse&)>;
    // Called inside the catch block of a handler's exception, so it may log
    // with log_exception(); fills the answer. `error` is the exception's text.
    using ErrorHandler = std::function<void(const LoopbackRequest&, LoopbackResponse&, const std::string& error)>;
    // Called with each answer before it is sent (serving thread).
    using RequestLogger = std::function<void(const LoopbackRequest&, int status)>;

    struct Options {
        // From the connection's accept until its request (headers and body)
        // is complete; a connection that is slower is closed unanswered.
        std::chrono::milliseconds request_deadline{10000};
        // How long one write of the answer may wait for the client to read.
        std::chrono::milliseconds write_timeout{5000};
        std::size_t max_header_bytes = 16 * 1024;
        // Connections held at once; beyond that a new one is closed at accept.
        std::size_t max_connections = 4096;
        int listen_backlog = 4096;
        // 0: handlers run on the serving thread. Otherwise that many threads
        // run them, so a handler waiting on the network holds no other request.
        int handler_threads = 0;
        // Name of the serving thread (and of the handler threads) as the
        // system shows it (at most 15 bytes on Linux).
        std::string thread_name = "loopback-http";
    };

    using RouteOptions = LoopbackRouteOptions;

    LoopbackHttpServer();
    explicit LoopbackHttpServer(Options options);
    ~LoopbackHttpServer();  // stops (bounded) when still running
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Routes, registered before listen(). `pattern` is the decoded path the
    // route answers, compared as plain text: "/a/b" that path alone, "/a/*"
    // every path that starts with "/a/", "*" every path. There are no
    // regular expressions here: libstdc++'s matcher recurses once per
    // character, and a path near the header limit then overflows a small
    // thread stack. Any other pattern (one not starting with "/", or with a
    // "*" before its end) throws std::invalid_argument. GET routes also
    // answer HEAD (without the body).
    void get(const std::string& pattern, Handler handler, RouteOptions route = {});
    void post(const std::string& pattern, Handler handler, RouteOptions route = {});
    void options(const std::string& pattern, Handler handler, RouteOptions route = {});
    // Answers what no route matches (any method), without reading a body;
    // without one such requests get 404.
    void set_fallback(Handler handler);
    void set_error_handler(ErrorHandler handler);
    void set_request_logger(RequestLogger logger);

    // Binds 127.0.0.1:port and starts serving; returns once the serving thread
    // is accepting. False when the port cannot be bound (error says why).
    bool listen(int port, std::string* error = nullptr);
    // Tries first, first+1, … up to last (inclusive); false when none binds.
    bool listen_first_free(int first, int last, std::string* error = nullptr);

    int port() const;  // 0 until listening
    bool is_running() const;

    // Closes the listening socket and every connection still waiting for its
    // request, lets the answers in progress finish and waits up to `bound`
    // for the serving thread. True when it ended in time (the threads are then
    // joined); otherwise they are left to finish on their own. Safe to call
    // more than once and when never started.
    bool stop(std::chrono::milliseconds bound = std::chrono::milliseconds(3000));

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace stelvane
