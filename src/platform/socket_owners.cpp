/*
 * Finds the uid that owns one TCP socket, given the socket's own end and its peer.
 * LinuxSocketOwners asks the kernel first; a definite answer, "no such socket" included, ends the
 * search, and only a refusal leads on to the text tables. The doubled optional keeps these apart:
 * an empty outer value is a refusal, an empty inner one means no socket. Both ways compare
 * addresses in one 16-byte form, so an IPv4 address equals its IPv4-mapped IPv6 form.
 */
#include "platform/socket_owners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#endif

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/log.h"

namespace stelvane {

namespace {

using Address = std::array<unsigned char, 16>;  // IPv6, IPv4 as mapped

std::optional<Address> parse_numeric(const std::string& text) {
    Address out{};
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        out[10] = out[11] = 0xff;
        std::memcpy(out.data() + 12, &v4, 4);
        return out;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        std::memcpy(out.data(), &v6, 16);
        return out;
    }
    return std::nullopt;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The kernel writes an address as 32-bit words of hex digits, each word in
// the machine's byte order, then ":" and the port in hex.
bool parse_column(std::string_view column, Address* address, int* port) {
    const std::size_t colon = column.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view hex = column.substr(0, colon);
    // 8 digits are IPv4 and 32 are IPv6. Other lengths must stop here, since the loop below reads
    // eight digits at a time without a bounds check.
    if (hex.size() != 8 && hex.size() != 32) return false;
    std::vector<unsigned char> bytes;
    // On a little-endian machine "0100007F" is read as 0x0100007F, which lies in memory as 7F 00
    // 00 01, that is 127.0.0.1.
    for (std::size_t word = 0; word < hex.size(); word += 8) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            const int d = hex_digit(hex[word + i]);
            if (d < 0) return false;
            value = value << 4 | static_cast<std::uint32_t>(d);
        }
        unsigned char raw[4];
        std::memcpy(raw, &value, 4);  // back to the byte order the kernel printed from
        bytes.insert(bytes.end(), raw, raw + 4);
    }
    Address out{};
    if (bytes.size() == 4) {
        out[10] = out[11] = 0xff;
        std::memcpy(out.data() + 12, bytes.data(), 4);
    } else {
        std::memcpy(out.data(), bytes.data(), 16);
    }
    int value = 0;
    const std::string_view port_hex = column.substr(colon + 1);
    // Four digits at most keep the port within 65535; "1F90" gives 8080. The outputs are written
    // only once both address and port have parsed.
    if (port_hex.empty() || port_hex.size() > 4) return false;
    for (const char c : port_hex) {
        const int d = hex_digit(c);
        if (d < 0) return false;
        value = value << 4 | d;
    }
    *address = out;
    *port = value;
    return true;
}

// A file that cannot be opened gives an empty string, which find_socket_owner treats as a table
// without a match.
std::string read_whole(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Both tables are tried because an IPv4 connection held by an IPv6 socket is listed in tcp6, in
// mapped form.
std::optional<unsigned> scan_socket_tables(const std::function<std::string(const char*)>& read_table,
                                           const TcpEndpoint& local, const TcpEndpoint& remote) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        if (auto uid = find_socket_owner(read_table ? read_table(table) : read_whole(table), local, remote)) return uid;
    }
    return std::nullopt;
}

class LinuxSocketOwners final : public SocketOwners {
public:
    explicit LinuxSocketOwners(SocketOwnerSources sources) : sources_(std::move(sources)) {}

    std::optional<unsigned> owner(const TcpEndpoint& local, const TcpEndpoint& remote) const override {
        std::string refusal;
        const auto asked = sources_.ask_kernel ? sources_.ask_kernel(local, remote, &refusal)
                                               : sock_diag_socket_owner(local, remote, &refusal);
        // An empty inner value is returned as it is: the kernel has answered, so the tables are
        // not read.
        if (asked) return *asked;
        // The exchange lets one caller through, even when several threads are refused at once, so
        // each object logs this a single time.
        if (!told_.exchange(true)) {
            log_warning(
                "[SOCKET_OWNERS] El kernel no responde por netlink sock_diag (%s); se leen /proc/net/tcp y "
                "/proc/net/tcp6",
                {refusal});
        }
        return scan_socket_tables(sources_.read_table, local, remote);
    }

private:
    const SocketOwnerSources sources_;
    mutable std::atomic<bool> told_{false};
};

#if defined(__linux__)
// An address of a diagnostics answer in the form parse_numeric gives (IPv4
// as IPv4-mapped IPv6).
Address diag_address(unsigned char family, const __be32* words) {
    Address out{};
    // The words are already in network byte order and are copied unswapped; IPv4 uses just the
    // first of them.
    if (family == AF_INET) {
        out[10] = out[11] = 0xff;
        std::memcpy(out.data() + 12, words, 4);
    } else {
        std::memcpy(out.data(), words, 16);
    }
    return out;
}

// Owns the socket, so each return from sock_diag_socket_owner closes it. A failed open leaves a
// negative descriptor, which the user of the class must check. Copies are barred because two
// owners would close one descriptor twice.
class NetlinkFd {
public:
    NetlinkFd() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~NetlinkFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    NetlinkFd(const NetlinkFd&) = delete;
    NetlinkFd& operator=(const NetlinkFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};
#endif

}  // namespace

std::optional<unsigned> find_socket_owner(std::string_view table, const TcpEndpoint& local, const TcpEndpoint& remote) {
    const auto want_local = parse_numeric(local.address);
    const auto want_remote = parse_numeric(remote.address);
    if (!want_local || !want_remote) return std::nullopt;
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line);  // the column titles
    while (std::getline(lines, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        std::istringstream fields(line);
        std::string slot, local_column, remote_column, state, queues, timer, retransmits, uid;
        // The queue and timer pairs are joined by colons and count as one field each, which makes
        // the uid the eighth. Shorter lines are skipped.
        if (!(fields >> slot >> local_column >> remote_column >> state >> queues >> timer >> retransmits >> uid)) {
            continue;
        }
        Address a{}, b{};
        int a_port = 0, b_port = 0;
        if (!parse_column(local_column, &a, &a_port) || !parse_column(remote_column, &b, &b_port)) continue;
        // Order matters: a loopback connection is listed twice, once for each end with the columns
        // swapped, and the two lines may have different owners.
        if (a != *want_local || a_port != local.port || b != *want_remote || b_port != remote.port) continue;
        try {
            // stoul throws when the field is no number; the search then ends with nothing, as the
            // matching line has been found.
            return static_cast<unsigned>(std::stoul(uid));
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::optional<unsigned>> sock_diag_socket_owner(const TcpEndpoint& local, const TcpEndpoint& remote,
                                                              std::string* refusal) {
    const auto refused = [refusal](const std::string& why) -> std::optional<std::optional<unsigned>> {
        if (refusal) *refusal = why;
        return std::nullopt;
    };
    // Returned as a typed value so that it fills the outer optional; a plain nullopt would read as
    // a refusal and set off the table scan.
    const std::optional<unsigned> no_socket;
#if defined(__linux__)
    const auto want_local = parse_numeric(local.address);
    const auto want_remote = parse_numeric(remote.address);
    // The range check comes before the ports are narrowed to 16 bits, where 65537 would turn into
    // 1. Such endpoints count as "no socket", not as a refusal.
    if (!want_local || !want_remote || local.port <= 0 || local.port > 65535 || remote.port <= 0 || remote.port > 65535)
        return no_socket;
    // Header and body lie back to back and leave as one datagram; the braces zero the fields not
    // set below.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;  // one socket, no dump of the table
    // The answer repeats this number, and the reading loop skips messages that carry another.
    message.header.nlmsg_seq = 1;
    inet_diag_req_v2& r = message.request;
    r.sdiag_protocol = IPPROTO_TCP;
    r.idiag_states = ~0u;
    in_addr v4_local{}, v4_remote{};
    // Both ends must be dotted IPv4 for this family. If one is written in mapped form, both go out
    // as 16-byte addresses.
    if (inet_pton(AF_INET, local.address.c_str(), &v4_local) == 1 &&
        inet_pton(AF_INET, remote.address.c_str(), &v4_remote) == 1) {
        r.sdiag_family = AF_INET;
        std::memcpy(r.id.idiag_src, &v4_local, 4);
        std::memcpy(r.id.idiag_dst, &v4_remote, 4);
    } else {
        // IPv6, or IPv4 in its mapped form (the kernel then looks the IPv4 pair up).
        r.sdiag_family = AF_INET6;
        std::memcpy(r.id.idiag_src, want_local->data(), 16);
        std::memcpy(r.id.idiag_dst, want_remote->data(), 16);
    }
    r.id.idiag_sport = htons(static_cast<std::uint16_t>(local.port));
    r.id.idiag_dport = htons(static_cast<std::uint16_t>(remote.port));
    // Says that no cookie is known; the kernel would otherwise compare it with the socket's own
    // and reject a mismatch.
    r.id.idiag_cookie[0] = r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    NetlinkFd fd;
    if (fd.get() < 0) return refused(std::string("socket: ") + std::strerror(errno));
    sockaddr_nl kernel{};
    // The port id stays zero, which addresses the kernel itself.
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return refused(std::string("sendto: ") + std::strerror(errno));
    // Aligned because message headers are read in place from these bytes.
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        pollfd p{fd.get(), POLLIN, 0};
        // Waits up to two seconds for each datagram. An interrupted wait starts again in full.
        const int ready = ::poll(&p, 1, 2000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return refused(ready == 0 ? "sin respuesta" : std::string("poll: ") + std::strerror(errno));
        ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return refused(std::string("recv: ") + (n < 0 ? std::strerror(errno) : "cerrado"));
        // The messages of the answer, one after another (NLMSG_OK and
        // NLMSG_NEXT spelled out with sizes of one sign).
        const std::size_t left = static_cast<std::size_t>(n);
        std::size_t at = 0;
        while (left - at >= sizeof(nlmsghdr)) {
            auto* h = reinterpret_cast<nlmsghdr*>(buffer + at);
            const std::size_t length = h->nlmsg_len;
            // A length below the header's size could leave the loop standing still, and one beyond
            // the received bytes would read past them; the rest of the datagram is dropped.
            if (length < sizeof(nlmsghdr) || length > left - at) break;
            at += NLMSG_ALIGN(length);
            // Rounding up can pass the end: a last message of 30 bytes moves on by 32. The clamp
            // keeps the unsigned left - at from wrapping round.
            if (at > left) at = left;
            if (h->nlmsg_seq != 1) continue;
            if (h->nlmsg_type == NLMSG_DONE) return no_socket;
            if (h->nlmsg_type == NLMSG_ERROR) {
                if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return refused("respuesta de error corta");
                // The kernel sends errno values negated, so -ENOENT becomes ENOENT, its answer for
                // an unknown socket. Zero is a mere acknowledgement, and reading goes on.
                const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
                if (error == 0) continue;
                if (error == ENOENT) return no_socket;
                return refused(std::string("sock_diag: ") + std::strerror(error));
            }
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
            // The length is checked before the body is read as an inet_diag_msg.
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return refused("respuesta corta");
            const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            // Only the socket with exactly these two ends counts (the kernel
            // may fall back to a listener on the local port).
            if (ntohs(d->id.idiag_sport) != local.port || ntohs(d->id.idiag_dport) != remote.port ||
                diag_address(d->idiag_family, d->id.idiag_src) != *want_local ||
                diag_address(d->idiag_family, d->id.idiag_dst) != *want_remote)
                return no_socket;
            return std::optional<unsigned>(d->idiag_uid);
        }
    }
#else
    (void)local;
    (void)remote;
    (void)no_socket;
    // A refusal here sends LinuxSocketOwners on to the tables.
    return refused("sin netlink en esta plataforma");
#endif
}

std::shared_ptr<const SocketOwners> make_linux_socket_owners(SocketOwnerSources sources) {
    return std::make_shared<LinuxSocketOwners>(std::move(sources));
}

// Each call makes a new object, with its own record of having logged the refusal.
std::shared_ptr<const SocketOwners> make_platform_socket_owners() {
    return make_linux_socket_owners();
}

// This is the real uid, not the effective one.
unsigned current_user_id() {
    return static_cast<unsigned>(::getuid());
}

}  // namespace stelvane
