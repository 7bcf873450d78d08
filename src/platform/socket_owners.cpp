#include "platform/socket_owners.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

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
    if (hex.size() != 8 && hex.size() != 32) return false;
    std::vector<unsigned char> bytes;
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

std::string read_whole(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ProcSocketOwners final : public SocketOwners {
public:
    std::optional<unsigned> owner(const TcpEndpoint& local, const TcpEndpoint& remote) const override {
        for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            if (auto uid = find_socket_owner(read_whole(table), local, remote)) return uid;
        }
        return std::nullopt;
    }
};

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
        if (!(fields >> slot >> local_column >> remote_column >> state >> queues >> timer >> retransmits >> uid)) {
            continue;
        }
        Address a{}, b{};
        int a_port = 0, b_port = 0;
        if (!parse_column(local_column, &a, &a_port) || !parse_column(remote_column, &b, &b_port)) continue;
        if (a != *want_local || a_port != local.port || b != *want_remote || b_port != remote.port) continue;
        try {
            return static_cast<unsigned>(std::stoul(uid));
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::shared_ptr<const SocketOwners> make_platform_socket_owners() {
    return std::make_shared<ProcSocketOwners>();
}

unsigned current_user_id() {
    return static_cast<unsigned>(::getuid());
}

}  // namespace stelvane
