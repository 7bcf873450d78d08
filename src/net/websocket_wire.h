#pragma once
// One client WebSocket connection (ws:// or wss://) that any thread may write to,
// for the Socket.IO client: an answer emitted from a handler goes straight to
// the socket instead of waiting for the socket thread to be scheduled.
//
// Threads: open() runs the TCP connect and the HTTP upgrade on a helper
// thread of its own; attach(), the reading, close() and drop() belong to the
// thread whose event loop owns `parent` (the socket thread). send_text() may
// be called from any thread. Writes are non-blocking under a small lock: a
// frame the kernel does not take whole is kept in order in a pending buffer
// that the socket thread writes out when the socket is writable again, so a
// frame is never torn and a writer never waits for the peer. Frames of one
// thread go out in the order that thread sent them. Over TLS the reads take
// the same lock, as one OpenSSL connection must not be used by two threads
// at once; its peer verification uses the roots the rest of the program
// trusts (the system's, plus SSL_CERT_FILE and SSL_CERT_DIR).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <QPointer>

class QObject;
class QSocketNotifier;
struct ssl_st;

namespace stelvane {

class WebSocketWire final : public std::enable_shared_from_this<WebSocketWire> {
public:
    struct Callbacks {
        std::function<void(std::string_view text)> text;   // a whole text message
        std::function<void()> binary;                      // a whole binary message (ignored content)
        std::function<void(const std::string& why)> gone;  // the connection is over (after drop(): never)
        // After the messages of one read were delivered (none once dropped):
        // the receiver's moment to pass them on in one go.
        std::function<void()> read_done;
    };
    // Socket thread: the outcome of open(), posted by its caller.
    using Opened = std::function<void(bool ok, const std::string& error)>;

    WebSocketWire();
    ~WebSocketWire();
    WebSocketWire(const WebSocketWire&) = delete;
    WebSocketWire& operator=(const WebSocketWire&) = delete;

    static bool handles(const std::string& url);  // ws:// and wss://

    // Connects and upgrades on a helper thread within timeout_ms, then calls
    // done there (the caller posts it on). drop() ends a running open at once.
    void open(const std::string& url, int timeout_ms, Opened done);

    // Socket thread, after a successful open: starts reading; callbacks run
    // on that thread.
    void attach(QObject* parent, Callbacks callbacks);

    // Any thread. False once the connection is closing or lost.
    bool send_text(std::string_view text);

    // Socket thread: sends the last texts and a close frame, takes no more
    // sends, and lets the connection end when the peer answers the close or
    // after wait_ms. No callback runs any more.
    void close(const std::vector<std::string>& last_texts, int wait_ms);
    // Socket thread: ends the connection now. No callback runs any more.
    void drop();

private:
    void on_readable();
    void on_writable();
    void parse();
    void deliver(bool binary, std::string_view message);
    void lost(const std::string& why);
    // Under write_m: writes what is pending; false on a broken socket.
    bool write_pending_locked();
    // The socket's bytes, through TLS when it is on (under write_m then):
    // 1 some moved, 0 would block, -1 failed or ended (why says how).
    int io_send(const char* data, std::size_t size, std::size_t* done);
    int io_recv(char* data, std::size_t size, std::size_t* done, std::string* why);
    bool tls_handshake(const std::string& host, int timeout_ms, std::string* error);
    void arm_writer();
    void finish();

    std::atomic<int> fd_{-1};
    ssl_st* ssl_ = nullptr;    // set before attach(), freed with the descriptor
    bool want_write_ = false;  // the last io_* call would block on writability
    std::atomic<bool> dropped_{false};

    std::mutex write_m_;  // guards the fields below; held only for non-blocking writes
    bool accepting_ = false;
    bool broken_ = false;
    bool writer_armed_ = false;
    std::string pending_;
    std::mt19937 mask_rng_;

    // Socket thread only.
    Callbacks callbacks_;
    QPointer<QSocketNotifier> reader_;
    QPointer<QSocketNotifier> writer_;
    QPointer<QObject> parent_;
    bool closing_ = false;
    std::unique_ptr<char[]> chunk_;  // what a read fills
    std::string rbuf_;
    std::size_t rpos_ = 0;
    std::string fragments_;
    bool in_fragmented_ = false;
    bool fragmented_binary_ = false;
};

}  // namespace stelvane
