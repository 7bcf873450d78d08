#include "platform/socket_owners.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace stelvane {

namespace {

// Lines as the kernel writes them: a connection 127.0.0.1:50000 -> :3001 of
// uid 1000, the server's end of it (uid 0), and an IPv6 client seen through
// its IPv4-mapped address (uid 1001).
const std::string TCP =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:0BB9 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1 0 100 0 0 10 0\n"
    "   1: 0100007F:C350 0100007F:0BB9 01 00000000:00000000 00:00000000 00000000  1000        0 2 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:0BB9 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 3 1 0 20 4 30 10 -1\n";
const std::string TCP6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:C351 0000000000000000FFFF00000100007F:0BB9 01 00000000:00000000 "
    "00:00000000 00000000  1001        0 4 1 0 20 4 30 10 -1\n"
    "   1: 00000000000000000000000001000000:C352 00000000000000000000000001000000:0BB9 01 00000000:00000000 "
    "00:00000000 00000000  1002        0 5 1 0 20 4 30 10 -1\n";

TEST(SocketOwners, TheOwnerIsTheLineWithBothEndsOfThePeersSocket) {
    struct Case {
        const std::string* table;
        TcpEndpoint local;
        TcpEndpoint remote;
        std::optional<unsigned> uid;
    };
    const std::vector<Case> cases = {
        {&TCP, {"127.0.0.1", 50000}, {"127.0.0.1", 3001}, 1000u},
        {&TCP, {"127.0.0.1", 3001}, {"127.0.0.1", 50000}, 0u},  // the server's own end
        {&TCP, {"127.0.0.1", 50001}, {"127.0.0.1", 3001}, std::nullopt},
        {&TCP, {"127.0.0.2", 50000}, {"127.0.0.1", 3001}, std::nullopt},
        {&TCP, {"127.0.0.1", 50000}, {"127.0.0.1", 3002}, std::nullopt},
        {&TCP6, {"127.0.0.1", 50001}, {"127.0.0.1", 3001}, 1001u},
        {&TCP6, {"::ffff:127.0.0.1", 50001}, {"::ffff:127.0.0.1", 3001}, 1001u},
        {&TCP6, {"::1", 50002}, {"::1", 3001}, 1002u},
        {&TCP6, {"not an address", 50002}, {"::1", 3001}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_socket_owner(*c.table, c.local, c.remote), c.uid)
            << c.local.address << ":" << c.local.port << " -> " << c.remote.address << ":" << c.remote.port;
    }
    EXPECT_EQ(find_socket_owner("", {"127.0.0.1", 1}, {"127.0.0.1", 2}), std::nullopt);
    EXPECT_EQ(find_socket_owner("header\n garbage line\n", {"127.0.0.1", 1}, {"127.0.0.1", 2}), std::nullopt);
}

TEST(SocketOwners, ALiveLoopbackConnectionBelongsToThisProgram) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(server, 1), 0);
    socklen_t length = sizeof addr;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &length);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    sockaddr_in mine{};
    length = sizeof mine;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &length);

    const auto owners = make_platform_socket_owners();
    const auto uid = owners->owner({"127.0.0.1", ntohs(mine.sin_port)}, {"127.0.0.1", ntohs(addr.sin_port)});
    EXPECT_EQ(uid, std::optional<unsigned>(current_user_id()));
    ::close(client);
    ::close(server);
}

}  // namespace

}  // namespace stelvane
