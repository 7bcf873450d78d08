/*
 * Takes a client WebSocket from a host name to an accepted upgrade, in steps that
 * WebSocketWire::open runs in order on its helper thread. tcp_connect_within hands back a
 * connected descriptor that the caller then owns; upgrade_request builds the text to send, and
 * upgrade_answer_ok judges the reply against the same key. The two HTTP functions only handle
 * strings, so sending, receiving and waiting for the blank line stay with the caller.
 */
#include "net/websocket_handshake.h"

// POSIX sockets and name resolution under the WebSocket client: this port
// runs on Linux and macOS; a Windows build takes them from Winsock.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "base/text.h"
#include "net/poll_deadline.h"
#include "net/websocket_frame.h"

namespace stelvane {

namespace {

// The value of a header in a raw HTTP head, compared without case; empty when absent.
std::string header_value(const std::string& head, std::string_view name) {
    const std::string wanted = ascii_lower(name);
    // Starting at the end of the status line keeps that line from being read as a header. The head
    // passed in ends with the CRLF of its last header, where pos + 2 equals the size and the loop
    // stops.
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
        const std::size_t start = pos + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && ascii_lower(line.substr(0, colon)) == wanted) {
            std::size_t b = colon + 1;
            while (b < line.size() && (line[b] == ' ' || line[b] == '\t')) ++b;
            std::size_t e = line.size();
            while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
            return line.substr(b, e - b);
        }
        pos = end;
    }
    return {};
}

// Compares whole comma-separated items: in "keep-alive, Upgrade" the first ends at index 10, the
// second starts at 11, loses its blank and matches "upgrade" from 12. A plain substring search
// would also accept "upgrade-x".
bool has_token(const std::string& list, std::string_view token) {
    const std::string l = ascii_lower(list);
    const std::string t = ascii_lower(token);
    std::size_t start = 0;
    while (start <= l.size()) {
        std::size_t end = l.find(',', start);
        if (end == std::string::npos) end = l.size();
        std::size_t b = start, e = end;
        while (b < e && l[b] == ' ') ++b;
        while (e > b && l[e - 1] == ' ') --e;
        if (l.compare(b, e - b, t) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

void set_socket_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

std::string socket_errno_text(int err) {
    return std::strerror(err);
}

int tcp_connect_within(const std::string& host, int port_number, int timeout_ms, std::string* error) {
    // One deadline for the whole call: name resolution and each address tried draw on the same
    // time. A negative timeout_ms becomes 86400000 ms, one day.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 86400000 : timeout_ms);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(port_number);
    if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        set_socket_error(error, "cannot resolve " + host + ": " + gai_strerror(rc));
        return -1;
    }
    std::string why = "no address";
    int fd = -1;
    for (addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) {
        const int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (s < 0) {
            why = socket_errno_text(errno);
            continue;
        }
        int rc = ::connect(s, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{s, POLLOUT, 0};
            rc = ::poll(&p, 1, poll_ms_left(deadline));
            // The deadline is shared, so a timeout leaves nothing for the next address: break,
            // where other failures continue.
            if (rc == 0) {
                ::close(s);
                why = "timed out";
                break;
            }
            // Writable means only that the connect attempt has ended; SO_ERROR tells how. A
            // refused one yields ECONNREFUSED, so rc becomes -1 and errno carries the code to the
            // failure branch below, as after an immediate connect() error.
            int soerr = 0;
            socklen_t len = sizeof soerr;
            if (rc < 0 || ::getsockopt(s, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
            rc = soerr == 0 ? 0 : -1;
            errno = soerr;
        }
        if (rc != 0) {
            why = socket_errno_text(errno);
            ::close(s);
            continue;
        }
        fd = s;
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        set_socket_error(error, "could not connect to " + host + ":" + port + " (" + why + ")");
        return -1;
    }
    const int one = 1;
    // One small command and its reply per round trip: Nagle would hold them back.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

std::string upgrade_request(const std::string& host_header, const std::string& target, const std::string& key) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host_header +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
           "\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

bool upgrade_answer_ok(const std::string& head, const std::string& key, std::string& why) {
    const std::string status_line = head.substr(0, head.find("\r\n"));
    if (status_line.rfind("HTTP/1.1 101", 0) != 0) {
        why = "WebSocket handshake refused: " + status_line;
        return false;
    }
    // A missing header reads as empty and fails its test. Connection may list several tokens; the
    // accept value is compared with case, which is significant in base64.
    if (ascii_lower(header_value(head, "upgrade")) != "websocket" ||
        !has_token(header_value(head, "connection"), "upgrade") ||
        header_value(head, "sec-websocket-accept") != websocket_accept_key(key)) {
        why = "WebSocket handshake answer is not a valid upgrade";
        return false;
    }
    return true;
}

}  // namespace stelvane
