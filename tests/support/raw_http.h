#pragma once
// Plain sockets on 127.0.0.1 for tests: raw HTTP/1.1 exchanges for requests a
// normal client would not send (the bytes go out as written), the pieces of
// a raw answer, connections held open, and ports held or found free.
#include <string>

namespace stelvane {

// A connected socket to 127.0.0.1:port (receive time-out timeout_ms; a
// receive buffer of rcvbuf bytes when > 0), or -1.
int connect_to(int port, int rcvbuf = 0, int timeout_ms = 10000);

// Sends the bytes as they are and reads the answer until the server closes
// (or timeout_ms passes without data); "" when nothing could be sent.
std::string raw_http(int port, const std::string& request, int timeout_ms = 10000);
// A bodiless request with Host: 127.0.0.1 and Connection: close.
std::string raw_get(int port, const std::string& target, const std::string& method = "GET");

// The status code of a raw answer ("HTTP/1.1 404 …" → 404), 0 when it is none.
int status_of(const std::string& response);
// What follows the blank line after the head, "" when there is none.
std::string body_of(const std::string& response);
// Value of a header in a raw answer (names compared without case), or "".
std::string header_of(const std::string& response, const std::string& name);

// A listening socket on 127.0.0.1:port (SO_REUSEADDR, so connections of
// earlier tests in TIME_WAIT do not count, but no SO_REUSEPORT), or -1. Port 0
// takes one the kernel picks.
int hold_port(int port);
// A port the kernel just handed out, released again (for tests that need a
// known free one without a fixed number).
int free_port();

// Holds 127.0.0.1:port with a listening socket while alive, as another
// program would.
class PortHolder final {
public:
    explicit PortHolder(int port);
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    bool held() const { return fd_ >= 0; }
    bool ok() const { return held(); }

private:
    int fd_ = -1;
};

}  // namespace stelvane
