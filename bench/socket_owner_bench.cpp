// The token bridge's same-user check: the cost of one owner lookup for a
// loopback connection with no other sockets open and with SOCKETS unrelated
// ones (default 16,000), through netlink sock_diag and through the scan of
// /proc/net/tcp and tcp6 it falls back to. Prints the median and p99 of
// LOOKUPS lookups (default 2,000) for each, in microseconds.
//   socket_owner_bench [SOCKETS [LOOKUPS]]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/socket_owners.h"

namespace stelvane {
namespace {

// Holds bare descriptors with no destructor, so both ends stay open until the process exits; the
// lookups need the connection to exist while they run.
struct Connection {
    int client = -1, accepted = -1;
    TcpEndpoint client_end, server_end;
};

// Port 0 lets the kernel choose a free port, and getsockname writes the chosen one back into
// `address`, which connect_one then uses as its destination. Any failure ends the process, so the
// returned descriptor is valid.
int listener(sockaddr_in* address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address->sin_port = 0;
    socklen_t len = sizeof *address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(address), len) != 0 || ::listen(fd, 4096) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(address), &len) != 0) {
        std::perror("listener");
        std::exit(1);
    }
    return fd;
}

// One thread can play both sides, because the kernel completes a loopback handshake from the
// listener's backlog before accept is called. Accepting straight away also keeps that backlog from
// filling.
bool connect_one(int server, const sockaddr_in& address, Connection* out) {
    out->client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (out->client < 0 || ::connect(out->client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;
    out->accepted = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    // The client's port was picked by the kernel during connect, so it has to be asked for. Ports
    // are turned to host order for the endpoints.
    sockaddr_in mine{};
    socklen_t len = sizeof mine;
    ::getsockname(out->client, reinterpret_cast<sockaddr*>(&mine), &len);
    out->client_end = {"127.0.0.1", ntohs(mine.sin_port)};
    out->server_end = {"127.0.0.1", ntohs(address.sin_port)};
    return out->accepted >= 0;
}

void measure(const char* label, const SocketOwners& owners, const Connection& c, int lookups) {
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(lookups));
    for (int i = 0; i < lookups; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto uid = owners.owner(c.client_end, c.server_end);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        // Checked after the sample is taken, so it adds nothing to the time. A wrong owner ends
        // the run, as the speed of a wrong answer means nothing.
        if (uid != current_user_id()) {
            std::fprintf(stderr, "%s: wrong owner\n", label);
            std::exit(1);
        }
    }
    // With 2000 lookups the median is index 1000 and p99 is index 1979 (0.99 * 1999, truncated).
    std::sort(us.begin(), us.end());
    std::printf("  %-22s median %9.1f us   p99 %9.1f us\n", label, us[us.size() / 2],
                us[static_cast<std::size_t>(0.99 * static_cast<double>(us.size() - 1))]);
}

void round(const char* title, const Connection& c, int lookups) {
    // This source declines every question, which forces the scan of /proc even where netlink
    // works.
    SocketOwnerSources refusing;
    refusing.ask_kernel = [](const TcpEndpoint&, const TcpEndpoint&,
                             std::string* why) -> std::optional<std::optional<unsigned>> {
        *why = "bench";
        return std::nullopt;
    };
    std::printf("%s\n", title);
    measure("netlink sock_diag", *make_linux_socket_owners(), c, lookups);
    // The scan gets a tenth of the lookups, 201 for 2000; the added one keeps a sample when fewer
    // than 10 were asked for.
    measure("/proc/net/tcp scan", *make_linux_socket_owners(refusing), c, lookups / 10 + 1);
}

}  // namespace
}  // namespace stelvane

int main(int argc, char** argv) {
    using namespace stelvane;
    const int sockets = argc > 1 ? std::atoi(argv[1]) : 16000;
    const int lookups = argc > 2 ? std::atoi(argv[2]) : 2000;
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // Both ends of each connection live in this process, so 16,000 sockets need as many
    // descriptors. The soft limit is raised to the hard one, the highest allowed without
    // privileges.
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    sockaddr_in address{};
    const int server = listener(&address);
    Connection target;
    if (!connect_one(server, address, &target)) return 1;
    // Must run before the unrelated connections are opened. The same target is measured again
    // afterwards, so the two rounds differ in the other sockets present.
    round("no other sockets:", target, lookups);

    // Each unrelated connection is two sockets: the client's and the accepted one.
    std::vector<Connection> unrelated(static_cast<std::size_t>(sockets / 2));
    for (Connection& c : unrelated) {
        // On failure, the distance of `c` from the start of the vector is the number of
        // connections fully opened so far.
        if (!connect_one(server, address, &c)) {
            std::fprintf(stderr, "could only open %zu connections (file limit %llu)\n",
                         static_cast<std::size_t>(&c - unrelated.data()),
                         static_cast<unsigned long long>(files.rlim_cur));
            return 1;
        }
    }
    const std::string title = std::to_string(sockets) + " unrelated sockets:";
    round(title.c_str(), target, lookups);
    return 0;
}
