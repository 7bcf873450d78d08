/*
 * Runs one WebSocket connection at a time over a socket driven by poll(). open() connects and
 * upgrades, after which receive() parses frames out of rbuf_ from rpos_ on and calls fill() when
 * no complete frame is left there. Outgoing frames go through send_frame() to write_all() under
 * one lock. Ending a connection takes two steps: drop_socket() shuts it down and marks it dead,
 * and release_fd() later closes the descriptor, in the next open() or the destructor.
 */
#include "net/websocket_client.h"

// POSIX sockets under the WebSocket client: this port runs on Linux and
// macOS; a Windows build takes them from Winsock.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/base64.h"
#include "net/poll_deadline.h"
#include "net/websocket_frame.h"
#include "net/websocket_handshake.h"
#include "net/websocket_url.h"

namespace stelvane {

WebSocketClient::WebSocketClient() : WebSocketClient(Options{}) {}

WebSocketClient::WebSocketClient(Options options) : options_(options), mask_rng_(std::random_device{}()) {}

WebSocketClient::~WebSocketClient() {
    close();
    release_fd();
}

bool WebSocketClient::open(const std::string& url, std::string* error) {
    if (open_) {
        set_socket_error(error, "WebSocket already open");
        return false;
    }
    WebSocketUrl parsed;
    std::string why;
    if (!parse_websocket_url(url, parsed, why)) {
        set_socket_error(error, why);
        return false;
    }
    // One deadline covers both stages: the handshake gets only what the TCP connect left of
    // open_timeout_ms.
    const auto deadline = poll_deadline_after(options_.open_timeout_ms);
    // The previous connection's descriptor may still be held, since drop_socket() only shuts it
    // down. It has to go before fd_ is overwritten, or it would leak.
    release_fd();
    aborted_ = false;
    dead_ = false;
    const int fd = tcp_connect_within(parsed.host, parsed.port, poll_ms_left(deadline), error);
    if (fd < 0) return false;
    {
        std::lock_guard<std::mutex> l(fd_m_);
        fd_ = fd;
    }
    // Bytes, half-built messages and the close flag of an earlier connection must not reach the
    // new one's parser.
    rbuf_.clear();
    rpos_ = 0;
    fragments_.clear();
    in_fragmented_ = false;
    close_sent_ = false;
    if (!handshake(parsed.host_header, parsed.target, poll_ms_left(deadline), error)) {
        drop_socket();
        return false;
    }
    // Set last, so that send_text() and receive() refuse to work until the upgrade has been
    // accepted.
    open_ = true;
    return true;
}

bool WebSocketClient::handshake(const std::string& host_header, const std::string& target, int timeout_ms,
                                std::string* error) {
    const auto deadline = poll_deadline_after(timeout_ms);
    std::string nonce(16, '\0');
    for (auto& c : nonce) c = static_cast<char>(mask_rng_() & 0xFF);
    const std::string key = base64_encode(nonce);
    if (!write_all(upgrade_request(host_header, target, key), poll_ms_left(deadline), error)) return false;
    std::size_t end = std::string::npos;
    // The search restarts at index 0 after each read. That works because rpos_ is still 0 here, so
    // fill() does not discard anything from the front of the buffer.
    while ((end = rbuf_.find("\r\n\r\n")) == std::string::npos) {
        if (rbuf_.size() > 65536) {
            set_socket_error(error, "WebSocket handshake answer too long");
            return false;
        }
        const int r = fill(poll_ms_left(deadline), error);
        if (r == 0) {
            set_socket_error(error, "WebSocket opening handshake timed out");
            return false;
        }
        if (r < 0) return false;
    }
    // The kept headers include the last line's CRLF but not the blank line. With the match at 127,
    // 129 bytes are kept and rpos_ becomes 131; whatever follows is already frame data, which
    // stays in rbuf_ for receive().
    handshake_response_ = rbuf_.substr(0, end + 2);
    rpos_ = end + 4;
    std::string why;
    if (!upgrade_answer_ok(handshake_response_, key, why)) {
        set_socket_error(error, why);
        return false;
    }
    return true;
}

// Repeats send() until every byte is out, because one call may take only part of them. The
// descriptor and the flags are read again on each turn, so an abort() or a dropped connection ends
// the loop. A failure can leave part of a frame on the wire.
bool WebSocketClient::write_all(const std::string& bytes, int timeout_ms, std::string* error) {
    const auto deadline = poll_deadline_after(timeout_ms);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const int fd = fd_.load();
        if (fd < 0 || aborted_ || dead_) {
            set_socket_error(error, "WebSocket connection closed");
            return false;
        }
        // MSG_NOSIGNAL turns a write to a broken connection into an error return instead of a
        // SIGPIPE that could end the process.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            const int rc = ::poll(&p, 1, poll_ms_left(deadline));
            if (rc == 0) {
                set_socket_error(error, "WebSocket send timed out");
                return false;
            }
            continue;
        }
        set_socket_error(error, "WebSocket send failed: " + socket_errno_text(errno));
        return false;
    }
    return true;
}

int WebSocketClient::fill(int timeout_ms, std::string* error) {
    // This may move the buffer's contents and change rpos_, so a view into rbuf_ taken before the
    // call is no longer valid; receive() builds a new one on each turn.
    compact_read_buffer(rbuf_, rpos_);
    for (;;) {
        const int fd = fd_.load();
        if (fd < 0 || aborted_ || dead_) {
            set_socket_error(error, aborted_ ? "WebSocket connection aborted" : "WebSocket connection closed");
            return -1;
        }
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, timeout_ms);
        if (rc == 0) return 0;
        if (rc < 0) {
            if (errno == EINTR) continue;
            set_socket_error(error, "WebSocket poll failed: " + socket_errno_text(errno));
            return -1;
        }
        const std::size_t at = rbuf_.size();
        // The buffer grows by the largest possible read and is then cut back to what arrived, so
        // rbuf_ never keeps filler bytes, even when recv() fails.
        rbuf_.resize(at + 262144);
        const ssize_t n = ::recv(fd, rbuf_.data() + at, 262144, 0);
        rbuf_.resize(at + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n > 0) return 1;
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        set_socket_error(error, n == 0 || aborted_ ? "WebSocket connection lost"
                                                   : "WebSocket read failed: " + socket_errno_text(errno));
        return -1;
    }
}

bool WebSocketClient::send_frame(int opcode, std::string_view payload, std::string* error) {
    // Held for the whole write so that frames from different threads do not interleave. It also
    // guards the mask generator, which send_frame() advances for each frame.
    std::lock_guard<std::mutex> l(send_m_);
    std::string frame;
    // 14 is the longest header: 2 fixed bytes, 8 of extended length and 4 of mask.
    frame.reserve(payload.size() + 14);
    append_client_frame(frame, static_cast<WsOpcode>(opcode), payload, static_cast<std::uint32_t>(mask_rng_()));
    return write_all(frame, options_.send_timeout_ms, error);
}

bool WebSocketClient::send_text(std::string_view text, std::string* error) {
    if (!open_) {
        set_socket_error(error, "WebSocket is not open");
        return false;
    }
    return send_frame(static_cast<int>(WsOpcode::Text), text, error);
}

WebSocketClient::Receive WebSocketClient::fail(Receive kind, const std::string& why, std::string* error) {
    set_socket_error(error, why);
    // The close frame has to go out before drop_socket(), because write_all() refuses once dead_
    // is set. A connection that ended as Closed gets no frame from here.
    if (kind == Receive::Failed && !close_sent_ && !dead_) {
        // 1009 for an oversize message, 1002 for a protocol error: the server learns why.
        const bool too_big = why.find("exceeds") != std::string::npos;
        // The code is chosen by the wording of the reason, so the size message in receive() must
        // keep the word "exceeds". The two bytes are big-endian: 0x03F1 is 1009 and 0x03EA is
        // 1002.
        const std::string code = too_big ? std::string("\x03\xF1", 2) : std::string("\x03\xEA", 2);
        close_sent_ = true;
        send_frame(static_cast<int>(WsOpcode::Close), code, nullptr);
    }
    drop_socket();
    return kind;
}

WebSocketClient::Receive WebSocketClient::receive(std::string& message, int timeout_ms, std::string* error) {
    if (!open_) {
        set_socket_error(error, "WebSocket is not open");
        return Receive::Closed;
    }
    const auto deadline = poll_deadline_after(timeout_ms);
    // Buffered frames are handled before any wait, and the deadline matters only when more bytes
    // are needed. A message already in rbuf_ is therefore returned even with a timeout of 0.
    for (;;) {
        WsFrameHeader h;
        std::string why;
        const std::string_view pending(rbuf_.data() + rpos_, rbuf_.size() - rpos_);
        const WsParse parsed = parse_frame_header(pending, h, why);
        if (parsed == WsParse::Error) return fail(Receive::Failed, why, error);
        if (parsed == WsParse::Ok) {
            const bool data_frame = static_cast<int>(h.opcode) < 0x8;
            // Checked as soon as the header is readable, so an oversize message is refused before
            // its payload is buffered. With a limit of 20000000, 15000000 bytes of fragments and a
            // 6000000-byte continuation fail here. Control frames are not counted.
            if (data_frame && h.length + fragments_.size() > options_.max_message_bytes) {
                return fail(
                    Receive::Failed,
                    "incoming WebSocket message exceeds " + std::to_string(options_.max_message_bytes) + " bytes",
                    error);
            }
            // rpos_ moves only once the whole frame is here; until then the same header is parsed
            // again after each read.
            if (pending.size() >= h.header_size + h.length) {
                const std::string_view payload = pending.substr(h.header_size, h.length);
                rpos_ += h.header_size + h.length;
                switch (h.opcode) {
                    case WsOpcode::Text:
                    case WsOpcode::Binary:
                        if (in_fragmented_) return fail(Receive::Failed, "WebSocket fragment out of order", error);
                        if (h.fin) {
                            message.assign(payload);
                            return Receive::Message;
                        }
                        // The first fragment is copied out because its bytes in rbuf_ may be
                        // discarded by the next fill(). Control frames may arrive between
                        // fragments and leave this state alone.
                        fragments_.assign(payload);
                        in_fragmented_ = true;
                        continue;
                    case WsOpcode::Continuation:
                        if (!in_fragmented_) return fail(Receive::Failed, "WebSocket fragment out of order", error);
                        fragments_.append(payload);
                        if (!h.fin) continue;
                        in_fragmented_ = false;
                        message.swap(fragments_);
                        fragments_.clear();
                        return Receive::Message;
                    case WsOpcode::Ping:
                        send_frame(static_cast<int>(WsOpcode::Pong), payload, nullptr);
                        continue;
                    case WsOpcode::Pong:
                        continue;
                    case WsOpcode::Close: {
                        // 1005 is the protocol's number for a close frame without a code.
                        // Otherwise the first two bytes are big-endian: 0x03 0xE8 gives 1000.
                        int code = 1005;
                        if (payload.size() >= 2)
                            code = (static_cast<std::uint8_t>(payload[0]) << 8) | static_cast<std::uint8_t>(payload[1]);
                        // If our side closed first, this frame is the answer and gets no reply.
                        // Otherwise the server's code is echoed without its reason text.
                        if (!close_sent_) {
                            close_sent_ = true;
                            send_frame(static_cast<int>(WsOpcode::Close), payload.substr(0, 2), nullptr);
                        }
                        return fail(Receive::Closed,
                                    "WebSocket closed by the server (code " + std::to_string(code) + ")", error);
                    }
                }
            }
        }
        const int r = fill(poll_ms_left(deadline), error);
        // The connection is kept: a partial frame stays in rbuf_ and earlier fragments in
        // fragments_, so the next call carries on from there.
        if (r == 0) {
            set_socket_error(error, "");
            return Receive::Timeout;
        }
        if (r < 0) {
            drop_socket();
            return Receive::Closed;
        }
    }
}

void WebSocketClient::close() {
    if (open_ && !close_sent_) {
        close_sent_ = true;
        if (send_frame(static_cast<int>(WsOpcode::Close), std::string("\x03\xE8", 2), nullptr)) {
            // The server answers with its own close frame; what comes before it is dropped.
            const auto deadline = poll_deadline_after(options_.close_timeout_ms);
            std::string ignored;
            // receive() clears open_ when it sees the server's close frame or a loss. Each pass
            // gets only the time left, so a stream of messages cannot restart the wait.
            while (open_ && poll_ms_left(deadline) > 0) {
                const Receive r = receive(ignored, poll_ms_left(deadline), nullptr);
                if (r == Receive::Closed || r == Receive::Failed || r == Receive::Timeout) break;
            }
        }
    }
    drop_socket();
}

void WebSocketClient::abort() {
    // Set before the shutdown, so a thread woken by it finds the flag. During the TCP connect fd_
    // is still -1, and the flag alone makes the first write_all() of the handshake fail.
    aborted_ = true;
    std::lock_guard<std::mutex> l(fd_m_);
    const int fd = fd_.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void WebSocketClient::drop_socket() {
    open_ = false;
    // Shut down only: a sender on another thread may still hold the number,
    // which must not be reused under it. The descriptor goes in release_fd().
    std::lock_guard<std::mutex> l(fd_m_);
    const int fd = fd_.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    dead_ = true;
}

void WebSocketClient::release_fd() {
    std::lock_guard<std::mutex> l(fd_m_);
    // Swapping in -1 under the lock makes a second call do nothing and keeps abort() from shutting
    // down a number the system may have reused.
    const int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

}  // namespace stelvane
