#include "net/loopback_http_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "base/log_capture.h"
#include "shell/shell_test_helpers.h"

using namespace shell_test;
using Clock = std::chrono::steady_clock;

namespace {

// A port the kernel just handed out, released again (for tests that need a
// known free one without a fixed number).
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

void add_echo(LoopbackHttpServer& server) {
    server.get("/echo", [](const LoopbackRequest& req, LoopbackResponse& res) {
        res.set_header("X-Target", req.target);
        res.set_body(req.method + " " + req.path + " q=" + req.param("q"), "text/plain");
    });
}

TEST(LoopbackHttpServer, ServesRegisteredRoutesOnLoopbackOnly) {
    LoopbackHttpServer server;
    add_echo(server);
    server.post("/submit", [](const LoopbackRequest& req, LoopbackResponse& res) {
        res.status = 201;
        res.set_body("got " + req.body + " from " + req.header("x-client"), "text/plain");
    });
    const int port = free_port();
    ASSERT_TRUE(server.listen(port));
    EXPECT_TRUE(server.is_running());
    EXPECT_EQ(server.port(), port);

    const std::string get = raw_get(port, "/echo?q=a%20b");
    EXPECT_EQ(status_of(get), 200);
    EXPECT_EQ(body_of(get), "GET /echo q=a b");
    EXPECT_EQ(header_of(get, "X-Target"), "/echo?q=a%20b");
    EXPECT_EQ(header_of(get, "Connection"), "close");

    const std::string head = raw_get(port, "/echo", "HEAD");
    EXPECT_EQ(status_of(head), 200);
    EXPECT_EQ(body_of(head), "");

    const std::string post = raw_http(port,
                                      "POST /submit HTTP/1.1\r\nHost: x\r\nX-Client: t\r\nContent-Length: 3\r\n"
                                      "Connection: close\r\n\r\nabc");
    EXPECT_EQ(status_of(post), 201);
    EXPECT_EQ(body_of(post), "got abc from t");
    EXPECT_EQ(status_of(raw_get(port, "/nothing-here")), 404);

    // Bound to 127.0.0.1 explicitly: not reachable on another local address.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in other{};
    other.sin_family = AF_INET;
    other.sin_port = htons(static_cast<uint16_t>(port));
    other.sin_addr.s_addr = inet_addr("127.0.0.2");
    EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&other), sizeof other), 0);
    close(fd);
}

TEST(LoopbackHttpServer, BusyPortIsReportedAndTheRangeSearchMovesOn) {
    const int first = free_port();
    const int held = hold_port(first);
    ASSERT_GE(held, 0);

    LoopbackHttpServer server;
    add_echo(server);
    std::string error;
    EXPECT_FALSE(server.listen(first, &error));
    EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
    EXPECT_FALSE(server.is_running());

    ASSERT_TRUE(server.listen_first_free(first, first + 20, &error)) << error;
    EXPECT_GT(server.port(), first);
    EXPECT_EQ(status_of(raw_get(server.port(), "/echo")), 200);

    // A second server of the same process cannot share the port either.
    LoopbackHttpServer twin;
    EXPECT_FALSE(twin.listen(server.port()));
    close(held);
}

TEST(LoopbackHttpServer, ListeningSocketIsCloseOnExec) {
    LoopbackHttpServer server;
    const int port = free_port();
    ASSERT_TRUE(server.listen(port));
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        int listening = 0;
        socklen_t optlen = sizeof listening;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) continue;
        if (ntohs(addr.sin_port) != port) continue;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optlen) != 0 || !listening) continue;
        found = true;
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
    EXPECT_TRUE(found);
}

TEST(LoopbackHttpServer, HandlerExceptionGoesToTheErrorHandler) {
    LoopbackHttpServer server;
    server.get("/boom", [](const LoopbackRequest&, LoopbackResponse&) { throw std::runtime_error("kaput"); });
    std::atomic<int> calls{0};
    server.set_error_handler([&](const LoopbackRequest& req, LoopbackResponse& res, const std::string& error) {
        ++calls;
        res.status = 500;
        res.set_body(req.target + ": " + error, "text/plain");
    });
    const int port = free_port();
    ASSERT_TRUE(server.listen(port));
    const std::string answer = raw_get(port, "/boom?x=1");
    EXPECT_EQ(status_of(answer), 500);
    EXPECT_EQ(body_of(answer), "/boom?x=1: kaput");
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(status_of(raw_get(port, "/boom")), 500);  // and the server goes on
}

TEST(LoopbackHttpServer, WithoutErrorHandlerAnExceptionIsLoggedAsUncaught) {
    LogCapture logs;
    LoopbackHttpServer server;
    server.get("/boom", [](const LoopbackRequest&, LoopbackResponse&) { throw std::logic_error("bad"); });
    const int port = free_port();
    ASSERT_TRUE(server.listen(port));
    EXPECT_EQ(status_of(raw_get(port, "/boom")), 500);
    EXPECT_TRUE(logs.contains_substring("Uncaught exception")) << logs.dump();
    EXPECT_TRUE(logs.contains_substring("std::logic_error: bad")) << logs.dump();
}

TEST(LoopbackHttpServer, AnIdleConnectionHoldsTheServerOnlyUntilTheReadTimeout) {
    LoopbackHttpServer::Options options;
    options.read_timeout = std::chrono::milliseconds(1000);
    LoopbackHttpServer server(options);
    add_echo(server);
    const int port = free_port();
    ASSERT_TRUE(server.listen(port));

    const int idle = connect_to(port);  // connects, never sends a request
    ASSERT_GE(idle, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = Clock::now();
    EXPECT_EQ(status_of(raw_get(port, "/echo")), 200);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
    close(idle);
}

TEST(LoopbackHttpServer, StreamsBodiesOfKnownLength) {
    LoopbackHttpServer server;
    server.get("/stream", [](const LoopbackRequest&, LoopbackResponse& res) {
        res.stream(10, "application/octet-stream",
                   [](std::size_t offset, std::size_t length, const LoopbackResponse::ChunkWriter& write) {
                       const std::string chunk(std::min<std::size_t>(length, 4), static_cast<char>('a' + offset));
                       return write(chunk.data(), chunk.size());
                   });
    });
    const int port = free_port();
    ASSERT_TRUE(server.listen(port));
    const std::string answer = raw_get(port, "/stream");
    EXPECT_EQ(header_of(answer, "Content-Length"), "10");
    EXPECT_EQ(body_of(answer), "aaaaeeeeii");
}

TEST(LoopbackHttpServer, StopIsBoundedRepeatableAndFreesThePort) {
    const int port = free_port();
    {
        LoopbackHttpServer never_started;
        EXPECT_TRUE(never_started.stop());
    }
    LoopbackHttpServer server;
    add_echo(server);
    ASSERT_TRUE(server.listen(port));

    auto start = Clock::now();
    EXPECT_TRUE(server.stop());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_FALSE(server.is_running());
    EXPECT_TRUE(server.stop());
    EXPECT_LT(connect_to(port), 0);

    // A stop while a connection sits idle waits at most the bound.
    ASSERT_TRUE(server.listen(port));
    const int idle = connect_to(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    start = Clock::now();
    server.stop(std::chrono::milliseconds(200));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    close(idle);

    const int again = hold_port(port);
    EXPECT_GE(again, 0);
    close(again);
}

}  // namespace
