#include "net/websocket_wire.h"

// POSIX sockets under the WebSocket client: this port runs on Linux and
// macOS; a Windows build takes them from Winsock.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <thread>

#include "base/base64.h"
#include "base/guard.h"
#include "base/text.h"
#include "net/poll_deadline.h"
#include "net/websocket_frame.h"
#include "net/websocket_handshake.h"
#include "net/websocket_url.h"

namespace stelvane {

namespace {

// A larger incoming message ends the connection rather than the memory.
constexpr std::uint64_t kWireMaxMessageBytes = 100u * 1024u * 1024u;
// What one read takes from the socket at most.
constexpr std::size_t kWireReadChunkBytes = 65536;
// Unparsed bytes after which a read turn parses before it reads on: a peer
// that sends faster than the turn ends (over TLS it reads until OpenSSL would
// block) must not grow the buffer beyond one message.
constexpr std::size_t kWireParseWithinTurnBytes = 4u * 1024u * 1024u;

// For wss:// the same parts as ws://, but port 443 when none is written.
bool parse_any_websocket_url(const std::string& url, WebSocketUrl& out, bool& tls, std::string& error) {
    tls = ascii_lower(url.substr(0, 6)) == "wss://";
    if (!tls) return parse_websocket_url(url, out, error);
    const std::string rest = url.substr(6);
    if (!parse_websocket_url("ws://" + rest, out, error)) return false;
    const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    const auto bracket = authority.rfind(']');
    const auto colon = authority.rfind(':');
    const bool has_port = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
    if (!has_port) out.port = 443;
    if (has_port && out.port == 80) out.host_header += ":80";
    return true;
}

}  // namespace

WebSocketWire::WebSocketWire() : mask_rng_(std::random_device{}()) {}

WebSocketWire::~WebSocketWire() {
    // The descriptor goes last, with the last owner: no thread can still hold
    // its number, so it is never reused under a writer.
    if (ssl_) SSL_free(ssl_);
    const int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

bool WebSocketWire::handles(const std::string& url) {
    const std::string scheme = ascii_lower(url.substr(0, 6));
    return scheme.rfind("ws://", 0) == 0 || scheme == "wss://";
}

void WebSocketWire::open(const std::string& url, int timeout_ms, Opened done) {
    auto self = shared_from_this();
    std::thread([self, url, timeout_ms, done = std::move(done)] {
        std::string error;
        bool ok = false;
        guarded("websocket open", [&] {
            const auto deadline = PollClock::now() + std::chrono::milliseconds(timeout_ms);
            WebSocketUrl parsed;
            bool tls = false;
            if (!parse_any_websocket_url(url, parsed, tls, error)) return;
            const int fd = tcp_connect_within(parsed.host, parsed.port, timeout_ms, &error);
            if (fd < 0) return;
            self->fd_ = fd;
            // drop() may have come while connecting: it could not shut down a
            // descriptor it did not know yet.
            if (self->dropped_) {
                error = "connection aborted";
                return;
            }
            if (tls && !self->tls_handshake(parsed.host, poll_ms_left(deadline), &error)) return;
            std::string nonce(16, '\0');
            for (auto& c : nonce) c = static_cast<char>(self->mask_rng_() & 0xFF);
            const std::string key = base64_encode(nonce);
            const std::string request = upgrade_request(parsed.host_header, parsed.target, key);
            std::size_t sent = 0;
            while (sent < request.size()) {
                std::size_t n = 0;
                const int r = self->io_send(request.data() + sent, request.size() - sent, &n);
                if (r > 0) {
                    sent += n;
                } else if (r == 0) {
                    if (!poll_fd_until(fd, self->ssl_ && !self->want_write_ ? POLLIN : POLLOUT, deadline)) {
                        error = self->dropped_ ? "connection aborted" : "WebSocket opening handshake timed out";
                        return;
                    }
                } else {
                    error = "WebSocket handshake failed: connection lost";
                    return;
                }
            }
            std::string& in = self->rbuf_;
            std::size_t end;
            while ((end = in.find("\r\n\r\n")) == std::string::npos) {
                if (in.size() > 65536) {
                    error = "WebSocket handshake answer too long";
                    return;
                }
                char buf[4096];
                std::size_t n = 0;
                std::string why;
                const int r = self->io_recv(buf, sizeof buf, &n, &why);
                if (r > 0) {
                    in.append(buf, n);
                } else if (r == 0) {
                    if (!poll_fd_until(fd, self->ssl_ && self->want_write_ ? POLLOUT : POLLIN, deadline)) {
                        error = self->dropped_ ? "connection aborted" : "WebSocket opening handshake timed out";
                        return;
                    }
                } else {
                    error = self->dropped_ ? "connection aborted" : "connection closed during the WebSocket handshake";
                    return;
                }
            }
            if (self->dropped_) {
                error = "connection aborted";
                return;
            }
            if (!upgrade_answer_ok(in.substr(0, end + 2), key, error)) return;
            self->rpos_ = end + 4;
            ok = true;
        });
        if (!ok && error.empty()) error = "WebSocket open failed";
        // Nothing may leave this thread: an exception from the owner's callback would end the program.
        guarded("websocket open result", [&] { done(ok, error); });
    }).detach();
}

void WebSocketWire::attach(QObject* parent, Callbacks callbacks) {
    callbacks_ = std::move(callbacks);
    parent_ = parent;
    const int fd = fd_.load();
    if (fd < 0 || dropped_) return;
    {
        std::lock_guard<std::mutex> lock(write_m_);
        accepting_ = true;
    }
    auto self = shared_from_this();
    reader_ = new QSocketNotifier(fd, QSocketNotifier::Read, parent);
    QObject::connect(reader_, &QSocketNotifier::activated, reader_,
                     [self] { guarded("websocket read", [&] { self->on_readable(); }); });
    writer_ = new QSocketNotifier(fd, QSocketNotifier::Write, parent);
    writer_->setEnabled(false);
    QObject::connect(writer_, &QSocketNotifier::activated, writer_,
                     [self] { guarded("websocket write", [&] { self->on_writable(); }); });
    // What came with the handshake answer, and over TLS what OpenSSL already
    // holds: the socket may have nothing more to wake the reader with.
    on_readable();
}

bool WebSocketWire::send_text(std::string_view text) {
    std::lock_guard<std::mutex> lock(write_m_);
    if (!accepting_ || broken_) return false;
    const bool was_empty = pending_.empty();
    append_client_frame(pending_, WsOpcode::Text, text, static_cast<std::uint32_t>(mask_rng_()));
    // Behind bytes the kernel has not taken yet, the frame waits its turn.
    if (was_empty && !write_pending_locked()) return false;
    if (!pending_.empty() && !writer_armed_) {
        writer_armed_ = true;
        // Under the lock: drop() takes it first, and the worker outlives drop().
        arm_writer();
    }
    return true;
}

bool WebSocketWire::write_pending_locked() {
    std::size_t done = 0;
    while (done < pending_.size()) {
        std::size_t n = 0;
        const int r = io_send(pending_.data() + done, pending_.size() - done, &n);
        if (r > 0) {
            done += n;
            continue;
        }
        if (r == 0) break;
        // The reading side learns of the loss and reports it.
        broken_ = true;
        pending_.clear();
        return false;
    }
    pending_.erase(0, done);
    return true;
}

void WebSocketWire::arm_writer() {
    // The notifier belongs to the socket thread; from elsewhere, ask it there.
    // Called under write_m.
    QObject* parent = parent_.data();
    if (!parent) return;
    auto self = shared_from_this();
    QMetaObject::invokeMethod(
        parent,
        [self] {
            if (self->writer_) self->writer_->setEnabled(true);
        },
        Qt::QueuedConnection);
}

void WebSocketWire::on_writable() {
    {
        std::lock_guard<std::mutex> lock(write_m_);
        if (!write_pending_locked() || pending_.empty()) {
            writer_armed_ = false;
            if (writer_) writer_->setEnabled(false);
        }
    }
    if (ssl_) on_readable();
}

void WebSocketWire::on_readable() {
    const int fd = fd_.load();
    if (fd < 0 || dropped_) return;
    compact_read_buffer(rbuf_, rpos_);
    bool wants_write = false;
    // Read into a buffer of its own and appended: growing rbuf_ by a whole
    // chunk for each read would clear 64 kB for an event of a few bytes.
    if (!chunk_) chunk_ = std::make_unique<char[]>(kWireReadChunkBytes);
    for (;;) {
        std::size_t n = 0;
        std::string why;
        int r;
        if (ssl_) {
            std::lock_guard<std::mutex> lock(write_m_);
            r = io_recv(chunk_.get(), kWireReadChunkBytes, &n, &why);
            wants_write = r == 0 && want_write_;
        } else {
            r = io_recv(chunk_.get(), kWireReadChunkBytes, &n, &why);
        }
        rbuf_.append(chunk_.get(), n);
        if (r > 0 && rbuf_.size() - rpos_ >= kWireParseWithinTurnBytes) {
            parse();
            if (dropped_ || fd_.load() < 0) return;
            compact_read_buffer(rbuf_, rpos_);
        }
        // Over TLS, decrypted bytes may wait inside OpenSSL with nothing left
        // on the socket: read until it would block.
        if (r > 0 && (ssl_ || n == kWireReadChunkBytes)) continue;
        if (r >= 0) break;
        parse();  // what arrived before the end still counts
        if (!dropped_) lost(why);
        return;
    }
    // A TLS read that has to write first (a renegotiation) resumes once the socket takes it.
    if (wants_write && writer_) {
        std::lock_guard<std::mutex> lock(write_m_);
        writer_armed_ = true;
        writer_->setEnabled(true);
    }
    parse();
    if (!dropped_ && callbacks_.read_done) callbacks_.read_done();
}

void WebSocketWire::parse() {
    while (!dropped_) {
        const std::string_view pending(rbuf_.data() + rpos_, rbuf_.size() - rpos_);
        WsFrameHeader h;
        std::string why;
        const WsParse result = parse_frame_header(pending, h, why);
        if (result == WsParse::Error) return lost("WebSocket protocol error: " + why);
        if (result == WsParse::NeedMore) return;
        const bool data_frame = static_cast<int>(h.opcode) < 0x8;
        if (data_frame && h.length + fragments_.size() > kWireMaxMessageBytes)
            return lost("incoming WebSocket message too large");
        if (pending.size() < h.header_size + h.length) return;
        const std::string_view payload = pending.substr(h.header_size, h.length);
        rpos_ += h.header_size + h.length;
        switch (h.opcode) {
            case WsOpcode::Text:
            case WsOpcode::Binary:
                if (in_fragmented_) return lost("WebSocket fragment out of order");
                if (!h.fin) {
                    fragments_.assign(payload);
                    in_fragmented_ = true;
                    fragmented_binary_ = h.opcode == WsOpcode::Binary;
                    break;
                }
                if (closing_) break;
                deliver(h.opcode == WsOpcode::Binary, payload);
                break;
            case WsOpcode::Continuation: {
                if (!in_fragmented_) return lost("WebSocket fragment out of order");
                fragments_.append(payload);
                if (!h.fin) break;
                in_fragmented_ = false;
                const std::string message = std::move(fragments_);
                fragments_.clear();
                if (closing_) break;
                deliver(fragmented_binary_, message);
                break;
            }
            case WsOpcode::Ping: {
                std::lock_guard<std::mutex> lock(write_m_);
                if (!broken_ && !dropped_) {
                    const bool was_empty = pending_.empty();
                    append_client_frame(pending_, WsOpcode::Pong, payload, static_cast<std::uint32_t>(mask_rng_()));
                    if (was_empty) write_pending_locked();
                    if (!pending_.empty() && writer_ && !writer_armed_) {
                        writer_armed_ = true;
                        writer_->setEnabled(true);
                    }
                }
                break;
            }
            case WsOpcode::Pong:
                break;
            case WsOpcode::Close: {
                if (closing_) return finish();  // the answer to our close
                std::string why = "connection closed";
                if (payload.size() > 2) why = std::string(payload.substr(2));
                {
                    std::lock_guard<std::mutex> lock(write_m_);
                    accepting_ = false;
                    if (!broken_) {
                        const bool was_empty = pending_.empty();
                        append_client_frame(pending_, WsOpcode::Close, payload.substr(0, 2),
                                            static_cast<std::uint32_t>(mask_rng_()));
                        if (was_empty) write_pending_locked();
                    }
                }
                return lost(why);
            }
        }
    }
}

void WebSocketWire::deliver(bool binary, std::string_view message) {
    // A copy: the callback may drop this connection, which clears callbacks_.
    if (binary) {
        if (auto cb = callbacks_.binary) cb();
    } else if (auto cb = callbacks_.text) {
        cb(message);
    }
}

void WebSocketWire::lost(const std::string& why) {
    auto gone = std::move(callbacks_.gone);
    drop();
    if (gone) gone(why);
}

void WebSocketWire::close(const std::vector<std::string>& last_texts, int wait_ms) {
    callbacks_ = Callbacks{};
    if (dropped_ || closing_ || !reader_) return drop();
    closing_ = true;
    {
        std::lock_guard<std::mutex> lock(write_m_);
        if (accepting_ && !broken_) {
            const bool was_empty = pending_.empty();
            for (const auto& text : last_texts)
                append_client_frame(pending_, WsOpcode::Text, text, static_cast<std::uint32_t>(mask_rng_()));
            append_client_frame(pending_, WsOpcode::Close, std::string("\x03\xE8", 2),
                                static_cast<std::uint32_t>(mask_rng_()));
            if (was_empty) write_pending_locked();
            if (!pending_.empty() && writer_) {
                writer_armed_ = true;
                writer_->setEnabled(true);
            }
        }
        accepting_ = false;
    }
    // The frames left in pending_ and the peer's answer get wait_ms; the
    // timer goes with the notifier.
    auto self = shared_from_this();
    QTimer::singleShot(wait_ms, reader_.data(), [self] { self->finish(); });
}

void WebSocketWire::finish() {
    drop();
}

void WebSocketWire::drop() {
    callbacks_ = Callbacks{};
    {
        std::lock_guard<std::mutex> lock(write_m_);
        accepting_ = false;
        broken_ = true;
        pending_.clear();
        dropped_ = true;
        // Wakes an open() still waiting on the peer; the number stays ours
        // until the destructor.
        const int fd = fd_.load();
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
    // Later: drop() may run inside a notifier's own slot, whose capture
    // holds this object.
    for (QSocketNotifier* n : {reader_.data(), writer_.data()}) {
        if (!n) continue;
        n->setEnabled(false);
        n->deleteLater();
    }
    reader_.clear();
    writer_.clear();
}

}  // namespace stelvane
