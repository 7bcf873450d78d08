#include "support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace stelvane {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// send() may take only part of the bytes, so the loop goes on from what was sent. MSG_NOSIGNAL
// turns a closed connection into an error return instead of a SIGPIPE that would end the test
// binary.
bool send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int connect_to(int port, int rcvbuf, int timeout_ms) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Set before connect, because the TCP window scale is agreed on during the handshake.
    if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    const sockaddr_in addr = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // 1500 ms becomes 1 s and 500000 µs. The limit holds for each receive call, not for a whole
    // exchange.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

std::string raw_http(int port, const std::string& request, int timeout_ms) {
    const int fd = connect_to(port, 0, timeout_ms);
    if (fd < 0) return {};
    std::string out;
    if (send_all(fd, request)) {
        char buf[65536];
        // End of stream, a time-out and an error all end the loop, and what arrived before is
        // still returned.
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::string raw_get(int port, const std::string& target, const std::string& method) {
    return raw_http(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

int status_of(const std::string& response) {
    // 12 characters is the length of "HTTP/1.1 404", the shortest form with a full code; atoi then
    // stops at whatever follows the digits.
    if (response.size() < 12 || response.compare(0, 5, "HTTP/") != 0) return 0;
    const std::size_t space = response.find(' ');
    return space == std::string::npos ? 0 : std::atoi(response.c_str() + space + 1);
}

std::string body_of(const std::string& response) {
    const std::size_t p = response.find("\r\n\r\n");
    return p == std::string::npos ? std::string() : response.substr(p + 4);
}

std::string header_of(const std::string& response, const std::string& name) {
    // Cutting at the blank line keeps body text that looks like a header out of the search.
    const std::string head = response.substr(0, response.find("\r\n\r\n"));
    std::istringstream lines(head);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t colon = line.find(':');
        // The colon must stand right after a name of the same length, so "Host" does not match
        // "Hostname: x". The first matching header wins.
        if (colon == std::string::npos || colon != name.size()) continue;
        if (strncasecmp(line.c_str(), name.c_str(), name.size()) != 0) continue;
        std::size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        return line.substr(v);
    }
    return {};
}

int hold_port(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const sockaddr_in addr = loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int free_port() {
    // Port 0 lets the kernel choose, and getsockname tells which one it took. Once the socket is
    // closed another process may take the port, so use it soon.
    const int fd = hold_port(0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    ::close(fd);
    return ntohs(addr.sin_port);
}

PortHolder::PortHolder(int port) : fd_(hold_port(port)) {}

PortHolder::~PortHolder() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace stelvane
