#pragma once
// Closes a socket descriptor when the probe that opened it returns.
// close() of a POSIX socket (Linux and macOS); Winsock's is closesocket().
#include <unistd.h>

namespace stelvane {

struct SocketCloser {
    int fd;
    SocketCloser(const SocketCloser&) = delete;
    SocketCloser& operator=(const SocketCloser&) = delete;
    ~SocketCloser() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace stelvane
