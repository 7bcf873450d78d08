#pragma once
// A small blocking WebSocket client (RFC 6455, ws:// only) for the DevTools
// and OBS connections. Each call does its work on the calling thread with
// poll() deadlines, so a worker thread can open, talk and close without an
// event loop, and a round trip costs one write and one read.
//
// Thread rules: one thread at a time receives; send_text() may be called from
// any thread (sends are serialised); abort() may be called from any thread to
// end a blocked open() or receive() at once. The opening handshake carries no
// Origin header: Chrome refuses DevTools connections from foreign origins.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <string_view>

namespace stelvane {

class WebSocketClient final {
public:
    struct Options {
        int open_timeout_ms = 10000;               // TCP connect and the opening handshake together
        int close_timeout_ms = 5000;               // waiting for the server's close frame
        int send_timeout_ms = 10000;               // one message written out
        std::size_t max_message_bytes = 20000000;  // a larger incoming message ends the connection
    };

    enum class Receive {
        Message,  // `message` holds one whole text (or binary) message
        Timeout,  // nothing complete arrived in time; the connection stays usable
        Closed,   // the server closed the connection or it dropped (error says how)
        Failed,   // protocol violation or oversize message; the connection is ended
    };

    WebSocketClient();
    explicit WebSocketClient(Options options);
    ~WebSocketClient();  // close() when still open
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    // ws://host[:port][/path][?query]. False with a reason when the connection
    // or the handshake fails or takes longer than open_timeout_ms.
    bool open(const std::string& url, std::string* error = nullptr);
    bool is_open() const { return open_.load(); }

    bool send_text(std::string_view text, std::string* error = nullptr);

    // Waits up to timeout_ms (< 0: without limit) for the next whole message.
    // Pings are answered and pongs dropped on the way.
    Receive receive(std::string& message, int timeout_ms, std::string* error = nullptr);

    // Close handshake (code 1000), bounded by close_timeout_ms, then the
    // connection is shut down. Call it from the receiving thread (or when none
    // receives); elsewhere use abort().
    void close();
    // Any thread: wakes a blocked receive() (or an open() in its handshake),
    // which then reports the loss.
    void abort();

    // The headers of the server's handshake answer (tests, diagnostics).
    const std::string& handshake_response() const { return handshake_response_; }

private:
    bool send_frame(int opcode, std::string_view payload, std::string* error);
    bool write_all(const std::string& bytes, int timeout_ms, std::string* error);
    // Reads what is available into rbuf_, waiting up to timeout_ms: 1 read, 0 time-out, -1 closed/failed.
    int fill(int timeout_ms, std::string* error);
    bool handshake(const std::string& host_header, const std::string& target, int timeout_ms, std::string* error);
    Receive fail(Receive kind, const std::string& why, std::string* error);
    void drop_socket();  // the connection is over; the descriptor stays until release_fd()
    void release_fd();

    Options options_;
    std::mutex fd_m_;  // guards closing fd_ against abort()'s shutdown
    std::atomic<int> fd_{-1};
    std::atomic<bool> open_{false};
    std::atomic<bool> aborted_{false};
    std::atomic<bool> dead_{false};
    bool close_sent_ = false;
    std::mutex send_m_;
    std::mt19937 mask_rng_;
    std::string rbuf_;
    std::size_t rpos_ = 0;   // parsed up to here
    std::string fragments_;  // a fragmented message in progress
    bool in_fragmented_ = false;
    std::string handshake_response_;
};

}  // namespace stelvane
