// ctest: TIMEOUT 120
// The loopback server under a crowd of hostile local clients: a thousand
// connections that stay idle or trickle their headers must neither delay a
// real request nor outlive the deadline for a whole request.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/loopback_http_server.h"
#include "shell/shell_test_helpers.h"

namespace stelvane {

using namespace shell_test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int CROWD = 1000;

// The test holds both ends of every connection.
bool enough_descriptors() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    const rlim_t wanted = 2 * CROWD + 256;
    if (limit.rlim_cur >= wanted) return true;
    if (limit.rlim_max < wanted) return false;
    limit.rlim_cur = wanted;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// True when the peer has closed the connection (without an answer).
bool closed_by_server(int fd) {
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

TEST(LoopbackHttpLoad, AThousandIdleOrTricklingClientsDelayNoRequest) {
    if (!enough_descriptors()) GTEST_SKIP() << "cannot hold " << 2 * CROWD << " descriptors";
    LoopbackHttpServer::Options options;
    // Long enough that a real request kept waiting behind the crowd (until
    // the crowd's deadline passes) is told apart from one a loaded machine
    // merely answers late.
    const auto request_deadline = std::chrono::milliseconds(8000);
    options.request_deadline = request_deadline;
    LoopbackHttpServer server(options);
    server.get("/page", [](const LoopbackRequest&, LoopbackResponse& res) { res.set_body("page", "text/html"); });
    ASSERT_TRUE(server.listen_first_free(47600, 47700));
    const int port = server.port();

    std::vector<int> idle;
    std::vector<int> trickling;
    for (int i = 0; i < CROWD; ++i) {
        const int fd = connect_to(port);
        ASSERT_GE(fd, 0) << "connection " << i;
        if (i % 2 == 0) {
            idle.push_back(fd);
        } else {
            const std::string start = "GET /page HTTP/1.1\r\n";
            ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
            trickling.push_back(fd);
        }
    }

    // While the crowd holds on (and the tricklers keep sending a header line
    // now and then), real requests come through at once.
    const auto crowd_start = Clock::now();
    int answered = 0;
    std::chrono::milliseconds slowest{0};
    int line = 0;
    // Five requests at least, however slow the machine: how many fit into a
    // time is a figure for the benchmarks, not a promise.
    while (Clock::now() - crowd_start < std::chrono::milliseconds(2000) || answered < 5) {
        const std::string header = "X-Trickle-" + std::to_string(line++) + ": 1\r\n";
        for (int fd : trickling) ::send(fd, header.data(), header.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        const auto start = Clock::now();
        const std::string answer = raw_get(port, "/page");
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        slowest = std::max(slowest, took);
        EXPECT_EQ(body_of(answer), "page");
        ++answered;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GE(answered, 5);
    // Served beside the crowd, not after it: well inside the crowd's deadline.
    EXPECT_LT(slowest, request_deadline / 2);

    // The deadline covers the whole request: trickling does not extend it.
    // Were it extended, the connections would never close: the bound may be generous.
    const auto deadline = crowd_start + request_deadline + std::chrono::milliseconds(20000);
    std::size_t closed = 0;
    while (Clock::now() < deadline && closed < trickling.size() + idle.size()) {
        const std::string header = "X-Late: 1\r\n";
        closed = 0;
        for (int fd : trickling) {
            ::send(fd, header.data(), header.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            closed += closed_by_server(fd) ? 1 : 0;
        }
        for (int fd : idle) closed += closed_by_server(fd) ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(closed, trickling.size() + idle.size());
    for (int fd : idle) close(fd);
    for (int fd : trickling) close(fd);
    EXPECT_EQ(body_of(raw_get(port, "/page")), "page");
}

}  // namespace

}  // namespace stelvane
