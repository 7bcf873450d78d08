// The loopback server's own limits, each at its edge: a route answers its
// method only, headers that reach the limit are refused, connections beyond
// the cap are closed at once, an answer the client stops reading ends at the
// write time-out, and a producer never sends more than the announced length.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "net/loopback_http_server.h"
#include "shell/shell_test_helpers.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace stelvane {

using namespace shell_test;

namespace {

// True when the server has closed the connection without an answer.
bool closed_without_answer(int fd) {
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

TEST(LoopbackHttpLimits, ARouteAnswersOnlyItsOwnMethod) {
    LoopbackHttpServer server;
    server.get("/read",
               [](const LoopbackRequest& req, LoopbackResponse& res) { res.set_body(req.method, "text/plain"); });
    server.post("/write",
                [](const LoopbackRequest& req, LoopbackResponse& res) { res.set_body(req.method, "text/plain"); });
    ASSERT_TRUE(server.listen(free_port()));
    struct Case {
        const char* method;
        const char* path;
        int status;
    };
    const Case cases[] = {
        {"GET", "/read", 200},  {"HEAD", "/read", 200},  {"POST", "/read", 404}, {"POST", "/write", 200},
        {"GET", "/write", 404}, {"HEAD", "/write", 404}, {"PUT", "/write", 404}, {"OPTIONS", "/read", 404},
    };
    for (const Case& c : cases) {
        const std::string request = std::string(c.method) + " " + c.path +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        const std::string answer = raw_http(server.port(), request);
        EXPECT_EQ(status_of(answer), c.status) << c.method << " " << c.path;
        if (c.status == 200 && std::string(c.method) != "HEAD") {
            EXPECT_EQ(body_of(answer), c.method);
        }
    }
}

// Headers that fill the limit without their blank line: there is nothing more
// the server may read, so it answers 431 at once instead of reading again.
TEST(LoopbackHttpLimits, HeadersThatReachTheLimitAreRefusedWith431) {
    constexpr std::size_t LIMIT = 1024;
    LoopbackHttpServer::Options options;
    options.max_header_bytes = LIMIT;
    options.request_deadline = std::chrono::milliseconds(20000);
    LoopbackHttpServer server(options);
    server.get("/page", [](const LoopbackRequest&, LoopbackResponse& res) { res.set_body("page", "text/plain"); });
    ASSERT_TRUE(server.listen(free_port()));
    const std::string start = "GET /page HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Fill: ";
    for (const std::size_t size : {LIMIT, LIMIT + 1, LIMIT + 3000}) {
        std::string request = start + std::string(size - start.size(), 'a');
        ASSERT_EQ(request.size(), size);
        // The answer comes long before the request deadline would close the connection.
        EXPECT_EQ(status_of(raw_http(server.port(), request, 5000)), 431) << size;
    }
    EXPECT_EQ(status_of(raw_get(server.port(), "/page")), 200);
}

TEST(LoopbackHttpLimits, NoConnectionBeyondTheCapIsKept) {
    LoopbackHttpServer::Options options;
    options.max_connections = 3;
    options.request_deadline = std::chrono::milliseconds(60000);
    LoopbackHttpServer server(options);
    server.get("/page", [](const LoopbackRequest&, LoopbackResponse& res) { res.set_body("page", "text/plain"); });
    ASSERT_TRUE(server.listen(free_port()));
    std::vector<int> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(connect_to(server.port()));
        ASSERT_GE(held.back(), 0);
    }
    // Accepted in order: once this one is, the three before it are held.
    const int beyond = connect_to(server.port());
    ASSERT_GE(beyond, 0);
    EXPECT_TRUE(wait_until([&] { return closed_without_answer(beyond); }, 10000));
    for (int fd : held) EXPECT_FALSE(closed_without_answer(fd));
    ::close(beyond);

    // A freed place is taken again.
    ::close(held.back());
    held.pop_back();
    EXPECT_TRUE(wait_until([&] { return status_of(raw_get(server.port(), "/page")) == 200; }, 10000));
    for (int fd : held) ::close(fd);
}

// The client sends its request and never reads: every kind of body stops at
// the write time-out, reports itself unfinished, and the server goes on.
TEST(LoopbackHttpLimits, AStalledAnswerEndsAtTheWriteTimeout) {
    constexpr std::size_t SIZE = 64 * 1024 * 1024;
    TempDir dir;
    const std::string file_path = dir.file("large.bin");
    {
        const int fd = ::open(file_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(SIZE)), 0);
        ::close(fd);
    }
    LoopbackHttpServer::Options options;
    options.write_timeout = std::chrono::milliseconds(500);
    LoopbackHttpServer server(options);
    std::atomic<int> unfinished{0};
    server.get("/whole", [&](const LoopbackRequest&, LoopbackResponse& res) {
        res.set_body(std::string(SIZE, 'w'), "application/octet-stream");
        res.on_unfinished = [&] { ++unfinished; };
    });
    server.get("/streamed", [&](const LoopbackRequest&, LoopbackResponse& res) {
        res.stream(SIZE, "application/octet-stream",
                   [](std::size_t, std::size_t length, const LoopbackResponse::ChunkWriter& write) {
                       const std::string chunk(std::min<std::size_t>(length, 64 * 1024), 's');
                       return write(chunk.data(), chunk.size());
                   });
        res.on_unfinished = [&] { ++unfinished; };
    });
    server.get("/file", [&](const LoopbackRequest&, LoopbackResponse& res) {
        res.send_file(::open(file_path.c_str(), O_RDONLY | O_CLOEXEC), 0, SIZE, "application/octet-stream");
        res.on_unfinished = [&] { ++unfinished; };
    });
    ASSERT_TRUE(server.listen(free_port()));
    int expected = 0;
    for (const char* path : {"/whole", "/streamed", "/file"}) {
        const int fd = connect_to(server.port(), 4096);
        ASSERT_GE(fd, 0);
        const std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        ++expected;
        EXPECT_TRUE(wait_until([&] { return unfinished == expected; }, 20000)) << path;
        // Meanwhile and afterwards the others are served.
        EXPECT_EQ(status_of(raw_get(server.port(), "/missing")), 404) << path;
        ::close(fd);
    }
}

// A producer may offer more than is still wanted; only Content-Length bytes
// go out, and the connection ends after them.
TEST(LoopbackHttpLimits, AProducerNeverSendsMoreThanContentLength) {
    struct Case {
        std::size_t length;
        std::size_t offered;  // bytes the producer writes per call
    };
    const Case cases[] = {{10, 100}, {10, 6}, {10, 10}, {70000, 65536}, {1, 4096}};
    LoopbackHttpServer server;
    server.get("/produce", [&](const LoopbackRequest& req, LoopbackResponse& res) {
        const std::size_t length = std::stoul(req.param("length"));
        const std::size_t offered = std::stoul(req.param("offered"));
        res.stream(length, "application/octet-stream",
                   [offered](std::size_t offset, std::size_t, const LoopbackResponse::ChunkWriter& write) {
                       std::string chunk(offered, 'x');
                       chunk[0] = static_cast<char>('a' + offset % 26);
                       return write(chunk.data(), chunk.size());
                   });
    });
    ASSERT_TRUE(server.listen(free_port()));
    for (const Case& c : cases) {
        const std::string answer = raw_get(
            server.port(), "/produce?length=" + std::to_string(c.length) + "&offered=" + std::to_string(c.offered));
        EXPECT_EQ(header_of(answer, "Content-Length"), std::to_string(c.length)) << c.length << "/" << c.offered;
        EXPECT_EQ(body_of(answer).size(), c.length) << c.length << "/" << c.offered;
    }
}

}  // namespace

}  // namespace stelvane
