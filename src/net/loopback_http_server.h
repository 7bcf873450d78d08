#pragma once
// A small HTTP/1.1 server bound to 127.0.0.1 only, serving on a thread of its
// own (the sign-in callback, the token bridge and the page server each run
// one). Connections are answered one at a time on that thread; a read time-out
// bounds how long one idle or slow connection can hold it.
//
// A failed bind is reported through the boolean of listen(), never by throwing.
// Handlers run on the serving thread; an exception out of a handler is caught
// here and turned into an answer by the error handler.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

    // First header / parameter of that name (headers compared without case).
    std::string header(std::string_view name) const;
    bool has_param(std::string_view name) const;
    std::string param(std::string_view name) const;
};

struct LoopbackResponse {
    // Streams a body of known length: called with the offset and the number of
    // bytes still wanted; it calls `write` with the next chunk(s). Returning
    // false, or a `write` that returns false (the client went away), ends the
    // connection.
    using ChunkWriter = std::function<bool(const char* data, std::size_t size)>;
    using BodyProducer = std::function<bool(std::size_t offset, std::size_t length, const ChunkWriter& write)>;

    int status = 200;
    LoopbackHeaders headers;
    std::string body;
    std::string content_type;  // empty: no Content-Type header

    void set_header(std::string name, std::string value);
    void set_body(std::string data, std::string type);
    void stream(std::size_t length, std::string type, BodyProducer producer);

    // Read by the server.
    std::size_t stream_length = 0;
    BodyProducer producer;
};

class LoopbackHttpServer final {
public:
    using Handler = std::function<void(const LoopbackRequest&, LoopbackResponse&)>;
    // Called inside the catch block of a handler's exception, so it may log
    // with log_exception(); fills the answer. `error` is the exception's text.
    using ErrorHandler = std::function<void(const LoopbackRequest&, LoopbackResponse&, const std::string& error)>;
    // Called after each answer (serving thread).
    using RequestLogger = std::function<void(const LoopbackRequest&, int status)>;

    struct Options {
        // How long a connection may wait before its request is complete, and
        // how long one write may block.
        std::chrono::milliseconds read_timeout{5000};
        std::chrono::milliseconds write_timeout{5000};
        // Each connection carries one request and is closed after its answer.
        bool one_request_per_connection = true;
        // Name of the serving thread as the system shows it (at most 15 bytes on Linux).
        std::string thread_name = "loopback-http";
    };

    LoopbackHttpServer();
    explicit LoopbackHttpServer(Options options);
    ~LoopbackHttpServer();  // stops (bounded) when still running
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Routes, registered before listen(). `pattern` is a regular expression
    // matched against the whole decoded path. GET routes also answer HEAD
    // (without the body).
    void get(const std::string& pattern, Handler handler);
    void post(const std::string& pattern, Handler handler);
    void options(const std::string& pattern, Handler handler);
    void set_error_handler(ErrorHandler handler);
    void set_request_logger(RequestLogger logger);

    // Binds 127.0.0.1:port and starts serving; returns once the serving thread
    // is accepting. False when the port cannot be bound (error says why).
    bool listen(int port, std::string* error = nullptr);
    // Tries first, first+1, … up to last (inclusive); false when none binds.
    bool listen_first_free(int first, int last, std::string* error = nullptr);

    int port() const;  // 0 until listening
    bool is_running() const;

    // Closes the listening socket, lets a connection in progress finish and
    // waits up to `bound` for the serving thread. True when it ended in time
    // (the thread is then joined); otherwise it is left to finish on its own.
    // Safe to call more than once and when never started.
    bool stop(std::chrono::milliseconds bound = std::chrono::milliseconds(3000));

private:
    struct Core;
    std::shared_ptr<Core> core_;
};
