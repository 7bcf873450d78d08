#pragma once
// Which local account holds the other end of a loopback TCP connection. A
// server that hands out a secret to "a program on this machine" needs to know
// that program runs as the same user. On Linux the kernel answers for exactly
// one socket through netlink socket diagnostics (sock_diag, looked up by the
// connection's two ends), so a question costs the same however many sockets
// the machine has; where the kernel refuses that (an old kernel, a sandbox
// without netlink) the tables /proc/net/tcp and /proc/net/tcp6, which list
// every TCP socket with its owner's uid, are scanned instead.
#include <functional>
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

// What the Linux implementation uses; tests replace parts of it.
struct SocketOwnerSources {
    // Asks the kernel about the one socket; nullopt: the kernel did not take
    // the question (then `refusal` says why). Empty: netlink sock_diag.
    std::function<std::optional<std::optional<unsigned>>(const TcpEndpoint& local, const TcpEndpoint& remote,
                                                         std::string* refusal)>
        ask_kernel;
    // Reads a whole socket table ("/proc/net/tcp", "/proc/net/tcp6"). Empty: the file.
    std::function<std::string(const char* path)> read_table;
};
// Netlink first; the tables only while netlink is refused (said once in the log).
std::shared_ptr<const SocketOwners> make_linux_socket_owners(SocketOwnerSources sources = {});

// One netlink sock_diag question for the TCP socket whose own end is `local`
// and whose peer is `remote` (IPv4 or IPv6). The uid, or an empty inner value
// when the kernel knows no such socket; nullopt when the question could not
// be asked or was refused (`refusal` then says why).
std::optional<std::optional<unsigned>> sock_diag_socket_owner(const TcpEndpoint& local, const TcpEndpoint& remote,
                                                              std::string* refusal);

// The uid this program runs as.
unsigned current_user_id();

// One table in the form of /proc/net/tcp (or tcp6): the uid of the line whose
// local and remote address columns are `local` and `remote`. IPv4 endpoints
// also match their IPv4-mapped IPv6 form.
std::optional<unsigned> find_socket_owner(std::string_view table, const TcpEndpoint& local, const TcpEndpoint& remote);

}  // namespace stelvane
