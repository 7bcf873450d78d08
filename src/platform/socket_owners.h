#pragma once
// Which local account holds the other end of a loopback TCP connection. A
// server that hands out a secret to "a program on this machine" needs to know
// that program runs as the same user: on Linux the kernel lists every TCP
// socket with its owner's uid in /proc/net/tcp and /proc/net/tcp6.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace stelvane {

struct TcpEndpoint {
    std::string address;  // numeric, "127.0.0.1" or "::1"
    int port = 0;
};

class SocketOwners {
public:
    virtual ~SocketOwners() = default;
    // The uid owning the socket whose own end is `local` and whose peer is
    // `remote`; nothing when no such socket is listed (or on a platform that
    // does not tell). Any thread.
    virtual std::optional<unsigned> owner(const TcpEndpoint& local, const TcpEndpoint& remote) const = 0;
};

// The implementation of the platform the program was built for.
std::shared_ptr<const SocketOwners> make_platform_socket_owners();

// The uid this program runs as.
unsigned current_user_id();

// One table in the form of /proc/net/tcp (or tcp6): the uid of the line whose
// local and remote address columns are `local` and `remote`. IPv4 endpoints
// also match their IPv4-mapped IPv6 form.
std::optional<unsigned> find_socket_owner(std::string_view table, const TcpEndpoint& local, const TcpEndpoint& remote);

}  // namespace stelvane
