/*
 * Checks how the user id behind a TCP connection is found from the connection's two ends.
 * find_socket_owner is fed fixed table text, while the lookup objects are asked about real
 * loopback connections. SocketOwnerSources lets a test replace ask_kernel or read_table with a
 * lambda that counts its calls. The last two tests thus fix the order: the kernel is asked first,
 * and the socket tables are read only when it refuses. The end whose owner is wanted is passed
 * first, the opposite end second.
 */
#include "platform/socket_owners.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log_capture.h"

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
        // Zero is a real answer, the superuser, so an unknown owner has to be nullopt and never 0.
        std::optional<unsigned> uid;
    };
    // The first two rows swap the ends of one connection and get different owners, so the order of
    // the arguments matters. The next three each change one value, the local port, the local
    // address or the remote port, and must find nothing: a match on part of the line is not
    // enough. In the IPv6 table a plain IPv4 address and its "::ffff:" form have to find the same
    // line.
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
    // Text without a usable line, be it empty or malformed, gives an unknown owner and not an
    // error.
    EXPECT_EQ(find_socket_owner("", {"127.0.0.1", 1}, {"127.0.0.1", 2}), std::nullopt);
    EXPECT_EQ(find_socket_owner("header\n garbage line\n", {"127.0.0.1", 1}, {"127.0.0.1", 2}), std::nullopt);
}

TEST(SocketOwners, ALiveLoopbackConnectionBelongsToThisProgram) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one at bind and getsockname reads it back. A
    // fixed port could clash with another program.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(server, 1), 0);
    socklen_t length = sizeof addr;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &length);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The connection completes in the listener's backlog, so connect returns although nobody calls
    // accept.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    sockaddr_in mine{};
    // getsockname overwrites the length with the size it stored, so it is set again before the
    // second call.
    length = sizeof mine;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &length);

    const auto owners = make_platform_socket_owners();
    // The client's end goes first. Ports in a sockaddr are in network byte order and TcpEndpoint
    // takes them in host order, hence ntohs.
    const auto uid = owners->owner({"127.0.0.1", ntohs(mine.sin_port)}, {"127.0.0.1", ntohs(addr.sin_port)});
    EXPECT_EQ(uid, std::optional<unsigned>(current_user_id()));
    ::close(client);
    ::close(server);
}

// A listener and one connection to it, IPv4 or IPv6 loopback.
class LoopbackPair {
public:
    // A constructor has no return value, so any failure leaves early with ok_ still false, and the
    // destructor closes whatever was opened by then. The two ends are filled in only near the end
    // and mean nothing until ok() has been checked.
    explicit LoopbackPair(int family) {
        server_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage a{};
        socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (family == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
            v4->sin_family = AF_INET;
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
            v6->sin6_family = AF_INET6;
            v6->sin6_addr = in6addr_loopback;
        }
        // The address goes in with port 0 and comes back from getsockname with the port the kernel
        // chose; the connect below relies on that.
        if (server_ < 0 || ::bind(server_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(server_, 64) != 0 ||
            ::getsockname(server_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        client_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client_ < 0 || ::connect(client_, reinterpret_cast<sockaddr*>(&a), len) != 0) return;
        // Accepting gives the server's end a descriptor of its own, so both ends are sockets held
        // by this process and a test can ask for the owner of either.
        accepted_ = ::accept4(server_, nullptr, nullptr, SOCK_CLOEXEC);
        sockaddr_storage mine{};
        socklen_t mine_len = sizeof mine;
        ::getsockname(client_, reinterpret_cast<sockaddr*>(&mine), &mine_len);
        const char* text = family == AF_INET ? "127.0.0.1" : "::1";
        server_end = {text, port_of(a)};
        client_end = {text, port_of(mine)};
        ok_ = accepted_ >= 0;
    }
    ~LoopbackPair() {
        // A descriptor that was never opened is still -1 and is skipped.
        for (int fd : {accepted_, client_, server_})
            if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptors a second time, perhaps after the numbers had been
    // given to other files.
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;
    bool ok() const { return ok_; }
    TcpEndpoint server_end, client_end;

private:
    static int port_of(const sockaddr_storage& a) {
        return ntohs(a.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(a).sin_port
                                            : reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    }
    int server_ = -1, client_ = -1, accepted_ = -1;
    bool ok_ = false;
};

TEST(SocketOwnerLookup, TheKernelIsAskedAboutThePeersSocketAloneWhateverElseIsOpen) {
    std::vector<std::unique_ptr<LoopbackPair>> unrelated;
    // Each pair holds three descriptors, so 600 stay open until the test ends; the process limit
    // has to leave room for them.
    for (int i = 0; i < 200; ++i) {
        unrelated.push_back(std::make_unique<LoopbackPair>(AF_INET));
        ASSERT_TRUE(unrelated.back()->ok());
    }
    std::atomic<int> table_reads{0};
    SocketOwnerSources sources;
    // Only the table reader is replaced. ask_kernel keeps its default, so the questions below go
    // to the real kernel.
    sources.read_table = [&](const char*) {
        ++table_reads;
        return std::string();
    };
    const auto owners = make_linux_socket_owners(sources);
    LogCapture logs;

    LoopbackPair v4(AF_INET);
    ASSERT_TRUE(v4.ok());
    // The peer's socket: its own end is the client's.
    EXPECT_EQ(owners->owner(v4.client_end, v4.server_end), std::optional<unsigned>(current_user_id()));
    EXPECT_EQ(owners->owner(v4.server_end, v4.client_end), std::optional<unsigned>(current_user_id()));
    EXPECT_EQ(owners->owner({"::ffff:127.0.0.1", v4.client_end.port}, {"::ffff:127.0.0.1", v4.server_end.port}),
              std::optional<unsigned>(current_user_id()));
    // No such connection: unknown, not the listener on one of the ports.
    EXPECT_EQ(owners->owner(v4.server_end, {"127.0.0.1", 1}), std::nullopt);
    // Both ports are right and only the remote address differs, so the kernel's answer has to
    // match the full pair of addresses.
    EXPECT_EQ(owners->owner(v4.client_end, {"127.0.0.2", v4.server_end.port}), std::nullopt);
    EXPECT_EQ(owners->owner({"not an address", 1}, v4.server_end), std::nullopt);

    LoopbackPair v6(AF_INET6);
    if (v6.ok()) {
        EXPECT_EQ(owners->owner(v6.client_end, v6.server_end), std::optional<unsigned>(current_user_id()));
        EXPECT_EQ(owners->owner(v6.client_end, {"::1", 1}), std::nullopt);
    } else {
        // Without IPv6 loopback the test fails on purpose, so a machine that cannot run this half
        // does not pass unnoticed.
        ADD_FAILURE() << "no IPv6 loopback here: the IPv6 question went untested";
    }
    // This covers the unanswered questions too: when the kernel knows no such connection, that is
    // the final answer and no reason to read the tables. Nor is it worth a line in the log.
    EXPECT_EQ(table_reads.load(), 0) << "the socket tables were read";
    EXPECT_TRUE(logs.records().empty()) << logs.dump();
}

TEST(SocketOwnerLookup, WhenTheKernelRefusesTheTablesAnswerAndTheLogSaysSoOnce) {
    std::atomic<int> asked{0};
    std::atomic<int> table_reads{0};
    SocketOwnerSources sources;
    // The result has two levels. An empty outer optional means the kernel could not be asked, with
    // the reason in refusal, and sends the lookup to the tables; an empty inner one means it was
    // asked and knows no such connection.
    sources.ask_kernel = [&](const TcpEndpoint&, const TcpEndpoint&,
                             std::string* refusal) -> std::optional<std::optional<unsigned>> {
        ++asked;
        *refusal = "socket: Permission denied";
        return std::nullopt;
    };
    sources.read_table = [&](const char* path) {
        ++table_reads;
        return std::string(path) == "/proc/net/tcp" ? TCP : TCP6;
    };
    const auto owners = make_linux_socket_owners(sources);
    LogCapture logs;
    EXPECT_EQ(owners->owner({"127.0.0.1", 50000}, {"127.0.0.1", 3001}), std::optional<unsigned>(1000));
    EXPECT_EQ(owners->owner({"::1", 50002}, {"::1", 3001}), std::optional<unsigned>(1002));
    EXPECT_EQ(owners->owner({"127.0.0.1", 40000}, {"127.0.0.1", 3001}), std::nullopt);
    // The kernel is asked anew for every lookup; an earlier refusal does not switch the question
    // off.
    EXPECT_EQ(asked.load(), 3);
    // The first connection is in the IPv4 table, so one read is enough. The second is found only
    // in the IPv6 table and the third in neither, which costs two reads each: five in all.
    EXPECT_EQ(table_reads.load(), 1 + 2 + 2);
    int told = 0;
    for (const auto& r : logs.records())
        told += r.message.find("netlink sock_diag (socket: Permission denied)") != std::string::npos;
    // Three lookups were refused but only one record may say so, otherwise a busy server would
    // fill its log with the same line.
    EXPECT_EQ(told, 1) << logs.dump();

    // The platform's lookup reads the real tables then.
    SocketOwnerSources refusing;
    // read_table keeps its default here, so the answer has to come from the system's own tables
    // for a connection that really exists.
    refusing.ask_kernel = sources.ask_kernel;
    LoopbackPair pair(AF_INET);
    ASSERT_TRUE(pair.ok());
    EXPECT_EQ(make_linux_socket_owners(refusing)->owner(pair.client_end, pair.server_end),
              std::optional<unsigned>(current_user_id()));
}

}  // namespace

}  // namespace stelvane
