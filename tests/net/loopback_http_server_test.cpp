/*
 * Drives a real server over loopback sockets and judges it by the raw bytes a client reads back. A
 * test registers its routes, calls listen, sends handwritten request text, and takes the answer
 * apart with status_of, header_of and body_of. Handlers run on the server's threads, so what they
 * share with the test is atomic or guarded by a mutex. Server and client live in one process,
 * which lets some tests inspect the server's descriptors and threads through /proc/self. Time
 * limits are chosen between the duration of correct behaviour and that of the failure they are
 * meant to catch.
 */
#include "net/loopback_http_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/log_capture.h"
#include "shell/shell_test_helpers.h"

namespace stelvane {

using namespace shell_test;
using Clock = std::chrono::steady_clock;

namespace {

// Shows both views of a request: the header repeats the target as it was sent, the body holds the
// separated path and the decoded parameter.
void add_echo(LoopbackHttpServer& server) {
    server.get("/echo", [](const LoopbackRequest& req, LoopbackResponse& res) {
        res.set_header("X-Target", req.target);
        res.set_body(req.method + " " + req.path + " q=" + req.param("q"), "text/plain");
    });
}

TEST(LoopbackHttpServer, ServesRegisteredRoutesOnLoopbackOnly) {
    LoopbackHttpServer server;
    add_echo(server);
    LoopbackRouteOptions takes_a_body;
    // A route without options takes no body at all, so even the three bytes posted below need a
    // limit of their own.
    takes_a_body.max_body = 16;
    server.post(
        "/submit",
        [](const LoopbackRequest& req, LoopbackResponse& res) {
            res.status = 201;
            // Looked up in lower case although the client writes X-Client: header names ignore
            // case.
            res.set_body("got " + req.body + " from " + req.header("x-client"), "text/plain");
        },
        takes_a_body);
    const int port = free_port();
    ASSERT_TRUE(server.listen(port));
    EXPECT_TRUE(server.is_running());
    EXPECT_EQ(server.port(), port);

    const std::string get = raw_get(port, "/echo?q=a%20b");
    EXPECT_EQ(status_of(get), 200);
    EXPECT_EQ(body_of(get), "GET /echo q=a b");
    // The target keeps its escape, while the parameter in the body above has %20 decoded to a
    // space.
    EXPECT_EQ(header_of(get, "X-Target"), "/echo?q=a%20b");
    EXPECT_EQ(header_of(get, "Connection"), "close");

    // HEAD is served by the GET route: same status, but the body is held back.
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
    // Keeps the port occupied until the end of the test, so both the single attempt and the range
    // search run into it.
    const int held = hold_port(first);
    ASSERT_GE(held, 0);

    LoopbackHttpServer server;
    add_echo(server);
    std::string error;
    EXPECT_FALSE(server.listen(first, &error));
    // The system's own wording for the failed bind has to reach the caller.
    EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
    EXPECT_FALSE(server.is_running());

    // The range begins at the held port, so the search must get past one failure. It also shows
    // that a server whose listen failed can be used again.
    ASSERT_TRUE(server.listen_first_free(first, first + 20, &error)) << error;
    EXPECT_GT(server.port(), first);
    EXPECT_EQ(status_of(raw_get(server.port(), "/echo")), 200);

    // A second server of the same process cannot share the port either.
    LoopbackHttpServer twin;
    // Would succeed if the servers opened their sockets with SO_REUSEPORT, and connections would
    // then be spread over both.
    EXPECT_FALSE(twin.listen(server.port()));
    close(held);
}

// Finds the server's socket by walking through this process's open descriptors. A child process
// that inherited it would keep the port occupied after the server has stopped.
TEST(LoopbackHttpServer, ListeningSocketIsCloseOnExec) {
    LoopbackHttpServer server;
    const int port = free_port();
    ASSERT_TRUE(server.listen(port));
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // The entries of this directory are named after the descriptor numbers.
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        int listening = 0;
        socklen_t optlen = sizeof listening;
        // For files and pipes getsockname fails, and sockets of other families are passed over.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) continue;
        if (ntohs(addr.sin_port) != port) continue;
        // Only a listening socket reports SO_ACCEPTCONN, which tells it from a connection with the
        // same local port.
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optlen) != 0 || !listening) continue;
        found = true;
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
    // Without this the test would pass when the loop met no matching socket.
    EXPECT_TRUE(found);
}

TEST(LoopbackHttpServer, HandlerExceptionGoesToTheErrorHandler) {
    LoopbackHttpServer server;
    server.get("/boom", [](const LoopbackRequest&, LoopbackResponse&) { throw std::runtime_error("kaput"); });
    // Atomic because the error handler counts on a server thread while the test reads.
    std::atomic<int> calls{0};
    // Receives the request, a response to fill in and the exception's text. What it sets here is
    // what the client gets.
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
    // Read before the second request below, which runs the error handler again.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(status_of(raw_get(port, "/boom")), 500);  // and the server goes on
}

TEST(LoopbackHttpServer, WithoutErrorHandlerAnExceptionIsLoggedAsUncaught) {
    // Declared before the server, so it is capturing before the server exists and is destroyed
    // only after it.
    LogCapture logs;
    LoopbackHttpServer server;
    server.get("/boom", [](const LoopbackRequest&, LoopbackResponse&) { throw std::logic_error("bad"); });
    const int port = free_port();
    ASSERT_TRUE(server.listen(port));
    EXPECT_EQ(status_of(raw_get(port, "/boom")), 500);
    EXPECT_TRUE(logs.contains_substring("Uncaught exception")) << logs.dump();
    // The entry names the exception's type as well as its text, so the log alone tells what was
    // thrown.
    EXPECT_TRUE(logs.contains_substring("std::logic_error: bad")) << logs.dump();
}

TEST(LoopbackHttpServer, AnIdleConnectionHoldsTheServerOnlyUntilTheReadTimeout) {
    LoopbackHttpServer::Options options;
    // Far below the bound checked further down: the request may at worst wait for the idle
    // connection to run out, but no longer.
    options.request_deadline = std::chrono::milliseconds(1000);
    LoopbackHttpServer server(options);
    add_echo(server);
    const int port = free_port();
    ASSERT_TRUE(server.listen(port));

    const int idle = connect_to(port);  // connects, never sends a request
    ASSERT_GE(idle, 0);
    // Gives the server time to accept the idle connection first, so the real request truly comes
    // second.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = Clock::now();
    EXPECT_EQ(status_of(raw_get(port, "/echo")), 200);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
    close(idle);
}

TEST(LoopbackHttpServer, StreamsBodiesOfKnownLength) {
    LoopbackHttpServer server;
    server.get("/stream", [](const LoopbackRequest&, LoopbackResponse& res) {
        // The producer is called again with the next offset until all 10 bytes are out: offset 0
        // gives "aaaa", offset 4 "eeee", and at offset 8 only 2 bytes are wanted, so "ii". The
        // letter comes from the offset, so a wrong offset shows in the body.
        res.stream(10, "application/octet-stream",
                   [](std::size_t offset, std::size_t length, const LoopbackResponse::ChunkWriter& write) {
                       const std::string chunk(std::min<std::size_t>(length, 4), static_cast<char>('a' + offset));
                       // Passes the writer's result on, so the server hears from the producer
                       // whether the write succeeded.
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
        // Stopping a server that never listened counts as success, as does the second stop in a
        // row below.
        EXPECT_TRUE(never_started.stop());
    }
    LoopbackHttpServer server;
    add_echo(server);
    ASSERT_TRUE(server.listen(port));

    auto start = Clock::now();
    EXPECT_TRUE(server.stop());
    // With no connection open there is nothing to wait for, so stop must not use up its time
    // allowance.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_FALSE(server.is_running());
    EXPECT_TRUE(server.stop());
    // A refused connection shows that the listening socket itself is gone, not just the flag.
    EXPECT_LT(connect_to(port), 0);

    // A stop while a connection sits idle waits at most the bound.
    ASSERT_TRUE(server.listen(port));
    // The server listens again after a stop, on the same port, and now has a connection that will
    // never send anything.
    const int idle = connect_to(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    start = Clock::now();
    // The result is left unchecked here; what counts is that the call returns soon after its 200
    // ms.
    server.stop(std::chrono::milliseconds(200));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    close(idle);

    // Taking the port again proves that the stop with an open connection released it too.
    const int again = hold_port(port);
    EXPECT_GE(again, 0);
    close(again);
}

// Sends the request head (and whatever follows) and reads the answer without
// sending anything more: an answer that arrives proves the server did not wait
// for the body it announced.
std::string answer_without_body(int port, const std::string& head) {
    return raw_http(port, head);
}

TEST(LoopbackHttpServer, BodiesAreBoundedPerRouteBeforeTheyAreRead) {
    LoopbackHttpServer server;
    // Counts handler runs on both routes, which is how the test sees that a refused body never
    // reached a handler.
    std::atomic<int> handled{0};
    LoopbackRouteOptions small;
    small.max_body = 16;
    server.post(
        "/small",
        [&](const LoopbackRequest& req, LoopbackResponse& res) {
            ++handled;
            res.set_body("got " + std::to_string(req.body.size()), "text/plain");
        },
        small);
    server.get("/nobody", [&](const LoopbackRequest&, LoopbackResponse& res) {
        ++handled;
        res.set_body("x", "text/plain");
    });
    const int port = free_port();
    ASSERT_TRUE(server.listen(port));

    struct Case {
        const char* name;
        std::string request;
        int status;
        std::string body;
    };
    // The limit is 16 bytes. Chunk sizes are hexadecimal, so "10" announces exactly 16 bytes,
    // which still fit, and the one-byte chunk after it makes 17 and is refused. On the route that
    // takes none, the chunked header alone is enough for a refusal, while a Content-Length of 0
    // counts as no body.
    const std::vector<Case> cases = {
        {"within the limit", "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 16\r\n\r\n0123456789abcdef", 200,
         "got 16"},
        {"announced too large (never sent)", "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 536870912\r\n\r\n",
         413, ""},
        {"one byte over", "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\n\r\n", 413, ""},
        {"chunked within the limit",
         "POST /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 200, "got 5"},
        {"chunked past the limit",
         "POST /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\n1\r\nx\r\n",
         413, ""},
        {"a body on a route that takes none", "GET /nobody HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n", 413, ""},
        {"chunked on a route that takes none", "GET /nobody HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
         413, ""},
        {"an empty body on a route that takes none", "GET /nobody HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
         200, "x"},
    };
    for (const Case& c : cases) {
        // Taken anew for each case, because the accepted requests in between raise the counter.
        const int before = handled.load();
        const std::string answer = answer_without_body(port, c.request);
        EXPECT_EQ(status_of(answer), c.status) << c.name << "\n" << answer;
        // A refusal is judged by its status and by the handler not having run. Its body is not
        // compared, so the empty text in those rows says nothing about it.
        if (c.status == 413) {
            EXPECT_EQ(handled.load(), before) << c.name << ": the handler ran";
        } else {
            EXPECT_EQ(body_of(answer), c.body) << c.name;
        }
    }
    // The expectation of a client that waits before it sends: no go-ahead for
    // a body that will be refused, one for a body that fits.
    const std::string refused = answer_without_body(
        port, "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 99\r\nExpect: 100-continue\r\n\r\n");
    // A go-ahead would invite the client to send the 99 bytes that are about to be refused.
    EXPECT_EQ(refused.find("100 Continue"), std::string::npos) << refused;
    EXPECT_EQ(status_of(refused), 413);
    const int fd = connect_to(port);
    const std::string head = "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    char buf[256];
    // Blocks until the interim answer is there. Nothing else can be in the buffer, because the
    // final answer depends on the three bytes not sent yet.
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "HTTP/1.1 100 Continue\r\n\r\n");
    ::send(fd, "abc", 3, MSG_NOSIGNAL);
    std::string rest;
    // Ends when the server closes the connection, which it does after its answer although the
    // request did not ask for it.
    for (ssize_t m; (m = ::recv(fd, buf, sizeof buf, 0)) > 0;) rest.append(buf, static_cast<std::size_t>(m));
    close(fd);
    EXPECT_EQ(body_of(rest), "got 3");
}

TEST(LoopbackHttpServer, AdmissionAnswersBeforeTheBodyIsRead) {
    LoopbackHttpServer server;
    std::atomic<int> handled{0};
    LoopbackRouteOptions guarded_route;
    guarded_route.max_body = 1024;
    // Runs once the headers are read and before the body. Returning true lets the request go on to
    // the handler; returning false sends this response as it stands.
    guarded_route.admit = [](const LoopbackRequest& req, LoopbackResponse& res) {
        res.set_header("X-Checked", "yes");
        if (req.header("Origin") == "http://good.example") return true;
        res.status = 403;
        return false;
    };
    server.post(
        "/login",
        [&](const LoopbackRequest& req, LoopbackResponse& res) {
            ++handled;
            res.set_body(req.body, "text/plain");
        },
        guarded_route);
    const int port = free_port();
    ASSERT_TRUE(server.listen(port));

    const std::string refused =
        answer_without_body(port,
                            "POST /login HTTP/1.1\r\nHost: x\r\nOrigin: http://evil.example\r\nContent-Length: "
                            "1000\r\nExpect: 100-continue\r\n\r\n");
    // Only the head was sent, so this answer cannot have waited for the 1000 bytes it announced.
    EXPECT_EQ(status_of(refused), 403) << refused;
    EXPECT_EQ(header_of(refused, "X-Checked"), "yes");
    // The admission check comes before the go-ahead: a refused client is never told to send.
    EXPECT_EQ(refused.find("100 Continue"), std::string::npos);
    EXPECT_EQ(handled.load(), 0);

    const std::string taken =
        raw_http(port, "POST /login HTTP/1.1\r\nHost: x\r\nOrigin: http://good.example\r\nContent-Length: 2\r\n\r\nok");
    EXPECT_EQ(status_of(taken), 200);
    EXPECT_EQ(header_of(taken, "X-Checked"), "");  // the handler's own answer
    EXPECT_EQ(body_of(taken), "ok");

    // A length the server cannot use still reaches the route, which words
    // the answer; there is no body to read.
    const std::string unusable = answer_without_body(
        port, "POST /login HTTP/1.1\r\nHost: x\r\nOrigin: http://good.example\r\nContent-Length: abc\r\n\r\n");
    // The origin is a good one, so the request passes admission and the handler runs with an empty
    // body.
    EXPECT_EQ(status_of(unusable), 200) << unusable;
    EXPECT_EQ(body_of(unusable), "");
}

TEST(LoopbackHttpServer, AnswersCarryOnlyTheHeadersTheyHave) {
    LoopbackHttpServer server;
    // An empty type means that no Content-Type line is written at all.
    server.get("/untyped", [](const LoopbackRequest&, LoopbackResponse& res) { res.set_body("plain bytes", ""); });
    server.get("/empty", [](const LoopbackRequest&, LoopbackResponse& res) { res.status = 204; });
    server.get("/split", [](const LoopbackRequest& req, LoopbackResponse& res) {
        // The parameter arrives decoded, so the value handed to set_header really contains a
        // carriage return and a line feed.
        res.set_header("X-Echo", req.param("v"));
        res.set_body("s", "text/plain");
    });
    const int port = free_port();
    ASSERT_TRUE(server.listen(port));

    const std::string untyped = raw_get(port, "/untyped");
    EXPECT_EQ(status_of(untyped), 200);
    EXPECT_EQ(untyped.find("Content-Type"), std::string::npos) << untyped;
    // The number of characters in "plain bytes".
    EXPECT_EQ(header_of(untyped, "Content-Length"), "11");
    EXPECT_EQ(body_of(untyped), "plain bytes");

    const std::string empty = raw_get(port, "/empty");
    EXPECT_EQ(status_of(empty), 204);
    // HTTP does not allow a Content-Length in a 204 answer, so not even a zero may appear.
    EXPECT_EQ(empty.find("Content-Length"), std::string::npos) << empty;
    EXPECT_EQ(empty.find("Content-Type"), std::string::npos) << empty;

    // An outside value in a header never starts a line of its own.
    const std::string split = raw_get(port, "/split?v=a%0D%0ASet-Cookie:%20x=1");
    EXPECT_EQ(header_of(split, "Set-Cookie"), "") << split;
    // The two line-break bytes are dropped and the rest is kept, so the value stays on one line:
    // "a" is followed directly by "Set-Cookie: x=1".
    EXPECT_EQ(header_of(split, "X-Echo"), "aSet-Cookie: x=1");
}

// Checks every socket bound to the port, either the listening one or the accepted ones. The result
// is also true when none matched, so the caller has to look at found, which is only ever set to
// true here and must start out false.
bool socket_of_port_is_cloexec(int port, bool listening, bool* found) {
    bool all = true;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        int accepting = 0;
        socklen_t optlen = sizeof accepting;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) continue;
        // getsockname gives the local end. The test's own client socket has this port only as its
        // remote end and is therefore not counted.
        if (ntohs(addr.sin_port) != port) continue;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &optlen) != 0) continue;
        // Skips the other kind: connections when the listening socket is wanted, and the listening
        // socket when connections are.
        if ((accepting != 0) != listening) continue;
        *found = true;
        all = all && (fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
    return all;
}

TEST(LoopbackHttpServer, AcceptedSocketsAreCloseOnExecAndTheThreadIsNamed) {
    LoopbackHttpServer::Options options;
    options.thread_name = "probe-server";
    LoopbackHttpServer server(options);
    std::mutex mutex;
    std::condition_variable cv;
    bool checked = false;
    bool accepted_found = false;
    bool accepted_cloexec = false;
    const int port = free_port();
    // The check has to run inside the handler, because the accepted socket exists only while its
    // request is being answered.
    server.get("/check", [&](const LoopbackRequest&, LoopbackResponse& res) {
        // The connection being answered is open in this process right now.
        bool found = false;
        const bool cloexec = socket_of_port_is_cloexec(port, false, &found);
        // The results are plain bools written on a server thread, so they are stored under the
        // mutex the test takes before it reads them.
        std::lock_guard<std::mutex> lock(mutex);
        accepted_found = found;
        accepted_cloexec = cloexec;
        checked = true;
        cv.notify_all();
        res.set_body("ok", "text/plain");
    });
    ASSERT_TRUE(server.listen(port));
    bool names_found = false;
    // Linux lists each thread of the process here, with its name in comm. The kernel keeps at most
    // 15 characters, which "probe-server" fits. The search starts as soon as listen returns, so
    // the thread must have its name by then.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names_found = names_found || name == "probe-server";
    }
    EXPECT_TRUE(names_found);
    EXPECT_EQ(status_of(raw_get(port, "/check")), 200);
    std::unique_lock<std::mutex> lock(mutex);
    // Usually returns at once, because the handler sets the flag before it answers. The time limit
    // keeps a handler that never ran from blocking the test.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return checked; }));
    EXPECT_TRUE(accepted_found);
    EXPECT_TRUE(accepted_cloexec);
}

TEST(LoopbackHttpServer, AHandlerWaitingOnTheNetworkHoldsNoOtherRequest) {
    LoopbackHttpServer::Options options;
    // One thread for the handler that blocks and one for the request that must get past it.
    options.handler_threads = 2;
    LoopbackHttpServer server(options);
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::atomic<bool> slow_started{false};
    server.get("/slow", [&](const LoopbackRequest&, LoopbackResponse& res) {
        slow_started = true;
        std::unique_lock<std::mutex> lock(mutex);
        // The limit ends the handler even if the test never releases it. It is also ten times the
        // bound for the quick request, so one stuck behind this handler cannot pass by luck.
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
        res.set_body("slow", "text/plain");
    });
    add_echo(server);
    const int port = free_port();
    ASSERT_TRUE(server.listen(port));

    std::string slow_answer;
    // Needs a thread of its own, since raw_get does not return before the answer is complete.
    std::thread slow([&] { slow_answer = raw_get(port, "/slow"); });
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!slow_started && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The quick request proves something only while the slow handler is already occupying its
    // thread.
    ASSERT_TRUE(slow_started);
    const auto start = Clock::now();
    EXPECT_EQ(status_of(raw_get(port, "/echo")), 200);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    {
        // Set under the mutex, so the change cannot fall between the handler's look at the flag
        // and its going to sleep, where the notification would be lost.
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    cv.notify_all();
    // The other thread writes slow_answer, so it may be read only after the join.
    slow.join();
    EXPECT_EQ(body_of(slow_answer), "slow");
}

TEST(LoopbackHttpServer, AStopWaitsForAnAnswerInProgressButNotForIdleConnections) {
    LoopbackHttpServer::Options options;
    // With a single handler thread, the answer in progress is the only work the stop has to wait
    // for.
    options.handler_threads = 1;
    LoopbackHttpServer server(options);
    std::atomic<bool> started{false};
    server.get("/slow", [&](const LoopbackRequest&, LoopbackResponse& res) {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        res.set_body("late", "text/plain");
    });
    const int port = free_port();
    ASSERT_TRUE(server.listen(port));
    // Stays open and silent through the whole stop; only the /slow request is a reason to wait.
    const int idle = connect_to(port);
    std::string answer;
    std::thread client([&] { answer = raw_get(port, "/slow"); });
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto start = Clock::now();
    EXPECT_TRUE(server.stop(std::chrono::milliseconds(3000)));
    const auto waited = Clock::now() - start;
    client.join();
    // The handler sleeps 400 ms and the stop begins just after it has started. Half of that is
    // asked for, which leaves room for the time the test needs to notice the start.
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    // Below the 3000 ms allowance: a stop that also waited for the idle connection would use all
    // of it.
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
    // The stop let the handler finish and its answer go out, instead of cutting the connection.
    EXPECT_EQ(body_of(answer), "late");
    close(idle);
}

TEST(LoopbackHttpServer, TheListenQueueHoldsABurstOfConnections) {
    // A short queue drops connection attempts under a burst, and each dropped
    // client waits a second for its SYN to be sent again.
    int cap = 0;
    // Linux silently cuts a longer queue down to this value, so the check below could not hold on
    // such a system. If the file cannot be read, cap stays 0 and the test is skipped as well.
    std::ifstream("/proc/sys/net/core/somaxconn") >> cap;
    if (cap < 1024) GTEST_SKIP() << "the system caps listen queues at " << cap;
    LoopbackHttpServer server;
    const int port = free_port();
    ASSERT_TRUE(server.listen(port));
    // Asks for listening TCP sockets on this port, in numbers and without a header line. Error
    // output is thrown away, so where ss is missing there is simply no line to read and the test
    // is skipped.
    const std::string command = "ss -Hltn 'sport = :" + std::to_string(port) + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512] = {};
    const bool got = fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    if (!got) GTEST_SKIP() << "ss is not available";
    // State, Recv-Q, Send-Q (for a listening socket: the queue's length), …
    std::istringstream fields(line);
    std::string state;
    long received = 0, queue = 0;
    fields >> state >> received >> queue;
    EXPECT_EQ(state, "LISTEN");
    // For a listening socket the third field is the queue length the kernel really granted, after
    // its own cap.
    EXPECT_GE(queue, 1024) << line;
}

// Sends the request's pieces in turn (a short pause between them) and reads
// until the server closes.
std::string exchange_in_pieces(int port, const std::vector<std::string>& pieces, int rcvbuf) {
    // A small receive buffer makes the client a slow reader, so the server cannot hand over a
    // large answer in one write.
    const int fd = connect_to(port, rcvbuf);
    if (fd < 0) return {};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The pause lets the server read one piece before the next arrives; sent back to back,
        // they could come in as one.
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // A connection already closed gives an error here instead of a SIGPIPE that would end the
        // test program. The empty result then fails the caller's status check.
        if (send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL) != static_cast<ssize_t>(pieces[i].size())) {
            close(fd);
            return {};
        }
    }
    std::string answer;
    char chunk[16384];
    for (;;) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        // Zero is the orderly end and a negative value an error such as a reset. Both end the
        // reading, so a cut-off answer shows up as a body that is too short.
        if (n <= 0) break;
        answer.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
    return answer;
}

TEST(LoopbackHttpServer, EveryAnswerArrivesWholeHoweverTheRequestCame) {
    // Larger than the socket takes at once from a slow reader: the answer
    // starts at once and finishes from the event loop.
    std::string big(1 << 20, 'x');
    // Puts a letter that moves through the alphabet at the start of every 4096 bytes, so a block
    // that is lost or sent twice shifts the letters that follow.
    for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
    LoopbackHttpServer server;
    server.get("/big", [&big](const LoopbackRequest&, LoopbackResponse& res) { res.set_body(big, "text/plain"); });
    server.get("/small", [](const LoopbackRequest& req, LoopbackResponse& res) {
        res.set_body("small " + req.header("X-Probe"), "text/plain");
    });
    // Port 0 lets the system pick a free one, which port() then reports.
    ASSERT_TRUE(server.listen(0));
    const int port = server.port();
    const std::string request = "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
    };
    // The first split leaves "GET /bi" in the first piece; the second holds back only the last
    // line break, so the headers are complete but their end is not yet visible.
    const std::vector<Case> cases = {
        {"whole", {request}},
        {"split in the request line", {request.substr(0, 7), request.substr(7)}},
        {"split before the blank line", {request.substr(0, request.size() - 2), request.substr(request.size() - 2)}},
        // Bytes behind the request: the close must not reset the answer away.
        {"bytes behind it", {request + "GET /again HTTP/1.1\r\n\r\n"}},
        {"bytes after a pause", {request, std::string(64 * 1024, 'z')}},
    };
    for (const Case& c : cases) {
        for (const int rcvbuf : {0, 4096}) {
            const std::string answer = exchange_in_pieces(port, c.pieces, rcvbuf);
            EXPECT_EQ(status_of(answer), 200) << c.what << ", rcvbuf " << rcvbuf;
            EXPECT_EQ(header_of(answer, "Content-Length"), std::to_string(big.size())) << c.what;
            // Compared inside EXPECT_TRUE so that a failure prints a length rather than two texts
            // of a megabyte each.
            EXPECT_TRUE(body_of(answer) == big)
                << c.what << ", rcvbuf " << rcvbuf << ": " << body_of(answer).size() << " bytes";
        }
    }
    // A small answer in one write, with the request's own header in it.
    const std::string small = exchange_in_pieces(
        port, {"GET /small HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Probe: p1\r\nConnection: close\r\n\r\n"}, 0);
    EXPECT_EQ(status_of(small), 200);
    EXPECT_EQ(body_of(small), "small p1");
}

// Bytes that differ from every shifted copy of themselves: a body sent again
// from an earlier point never matches.
std::string unrepeating(std::size_t size) {
    std::string out(size, '\0');
    // The higher bits of the position are mixed in, so the pattern does not start over every 256
    // bytes: position 0 gives 0, while position 256 gives (256 ^ 1) * 31 = 7967, whose low byte is
    // 31.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i ^ (i >> 8) ^ (i >> 16)) * 31u + (i >> 11));
    return out;
}

// An answer larger than the socket takes at once from a reader with a small
// receive buffer: the first write stops inside the head or inside the body,
// and the rest must go on from there, for a body in memory, a produced one
// and one sent from a file.
TEST(LoopbackHttpServer, AnAnswerGoesOnFromWhereItsFirstWriteStopped) {
    // The odd 17 bytes keep the length from being a multiple of any usual buffer size, so the last
    // piece is a partial one.
    const std::string body = unrepeating(6 * 1024 * 1024 + 17);
    constexpr std::size_t FILE_OFFSET = 1000;
    // Above what a socket takes at once with Linux's largest default send
    // buffer (4 MiB), so a long head's first write stops inside the head.
    constexpr std::size_t PADDING = 5 * 1024 * 1024;
    TempDir dir;
    // The body starts behind 1000 filler bytes, so an answer that ignored the offset, or resumed
    // without adding it, would not match.
    dir.write("body.bin", std::string(FILE_OFFSET, '#') + body);
    LoopbackHttpServer server;
    const auto head_of = [](const LoopbackRequest& req, LoopbackResponse& res) {
        // A head larger than the first write, on request.
        if (req.param("head") == "long") res.set_header("X-Padding", std::string(PADDING, 'p'));
    };
    server.get("/memory", [&](const LoopbackRequest& req, LoopbackResponse& res) {
        head_of(req, res);
        res.set_body(body, "application/octet-stream");
    });
    server.get("/produced", [&](const LoopbackRequest& req, LoopbackResponse& res) {
        head_of(req, res);
        res.stream(body.size(), "application/octet-stream",
                   [&body](std::size_t offset, std::size_t length, const LoopbackResponse::ChunkWriter& write) {
                       // Gives less than is wanted, in pieces of 49159 bytes that line up with no
                       // power of two, so the server has to call again and keep the offset right.
                       const std::size_t n = std::min<std::size_t>(length, 48 * 1024 + 7);
                       // Reads from the offset the server asks for. If that does not agree with
                       // what has already gone out, the bytes differ from the expected body.
                       return write(body.data() + offset, n);
                   });
    });
    const std::string file_path = dir.file("body.bin");
    server.get("/file", [&](const LoopbackRequest& req, LoopbackResponse& res) {
        head_of(req, res);
        // Every request opens its own descriptor, so no answer depends on how far another has
        // read.
        res.send_file(::open(file_path.c_str(), O_RDONLY | O_CLOEXEC), FILE_OFFSET, body.size(),
                      "application/octet-stream");
    });
    ASSERT_TRUE(server.listen(0));
    for (const char* path : {"/memory", "/produced", "/file"}) {
        // With the short head the first write stops in the body, with the long one still inside
        // the head, so each kind of body is resumed from both places.
        for (const char* head : {"short", "long"}) {
            const std::string answer = exchange_in_pieces(server.port(),
                                                          {std::string("GET ") + path + "?head=" + head +
                                                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"},
                                                          4096);
            EXPECT_EQ(status_of(answer), 200) << path << ", " << head << " head";
            EXPECT_EQ(header_of(answer, "X-Padding").size(), std::string(head) == "long" ? PADDING : 0u) << path;
            const std::string got = body_of(answer);
            EXPECT_EQ(got.size(), body.size()) << path << ", " << head << " head";
            // Finds the first differing byte for the message. Given both ends, it also stops
            // properly when the answer is shorter than the body.
            const auto differ = std::mismatch(got.begin(), got.end(), body.begin(), body.end());
            EXPECT_TRUE(got == body) << path << ", " << head << " head: the body differs from byte "
                                     << (differ.first - got.begin());
        }
    }
}

// A client that sends its whole request before it reads: an answer given
// before the body was read (a refusal) must survive the body arriving after
// it. Closed at once, the socket would answer the rest of the body with a
// reset, and the reset fails the client's sending and can throw the answer
// away before it is read; the server drains the body instead, and the client
// then reads the answer and the end of the connection.
TEST(LoopbackHttpServer, ARefusalBeforeTheBodyReachesAClientThatSendsItAll) {
    LoopbackHttpServer server;
    std::atomic<int> handled{0};
    LoopbackRouteOptions small;
    // Far below the 512 KiB body sent later, so the announced length alone leads to the 413.
    small.max_body = 1024;
    server.post(
        "/small", [&](const LoopbackRequest&, LoopbackResponse&) { ++handled; }, small);
    LoopbackRouteOptions guarded_route;
    // Twice the size of the body sent later, so the limit lets it pass and the refusal comes from
    // admit, with 403 instead of 413.
    guarded_route.max_body = 1024 * 1024;
    guarded_route.admit = [](const LoopbackRequest&, LoopbackResponse& res) {
        res.status = 403;
        res.set_body("refused", "text/plain");
        return false;
    };
    server.post(
        "/guarded", [&](const LoopbackRequest&, LoopbackResponse&) { ++handled; }, guarded_route);
    ASSERT_TRUE(server.listen(0));

    // More than the two sockets hold between them, less than the server drains.
    const std::string body(512 * 1024, 'b');
    struct Case {
        const char* what;
        std::string target;
        int status;
        bool body_after_answer;  // the head first, the body once the answer is there
    };
    // Sent together, the body is already on its way when the refusal is made; sent afterwards, it
    // arrives at a connection whose answer has gone out. The missing route is tried in the second,
    // harder order.
    const std::vector<Case> cases = {
        {"too large, sent together", "/small", 413, false},
        {"too large, the body after the answer", "/small", 413, true},
        {"refused by the route, sent together", "/guarded", 403, false},
        {"refused by the route, the body after the answer", "/guarded", 403, true},
        {"no such route", "/missing", 404, true},
    };
    for (const Case& c : cases) {
        const int fd = connect_to(server.port());
        ASSERT_GE(fd, 0);
        // A small send buffer keeps the body from being parked in the client's kernel: the sending
        // gets to its end only if the server keeps reading.
        const int sndbuf = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
        const std::string head = "POST " + c.target +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\n\r\n";
        std::string rest = head + body;
        if (c.body_after_answer) {
            ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
            pollfd readable{fd, POLLIN, 0};
            // Waits for the answer without reading it, so the answer is still in the receive
            // buffer while the body is sent, where a reset could destroy it.
            ASSERT_EQ(::poll(&readable, 1, 10000), 1) << c.what << ": no answer";
            rest = body;
        }
        std::size_t sent = 0;
        int send_error = 0;
        while (sent < rest.size()) {
            // A send may take only part of the data, so the loop goes on from what was accepted.
            const ssize_t n = ::send(fd, rest.data() + sent, rest.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                // Saved at once, because later calls may overwrite errno.
                send_error = errno;
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        EXPECT_EQ(sent, rest.size()) << c.what << ": sending failed with " << std::strerror(send_error);
        std::string answer;
        char chunk[16384];
        // Declared outside the loop because its last value is needed: 0 means the server closed in
        // order, a negative value means the connection broke.
        ssize_t n = 0;
        while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) answer.append(chunk, static_cast<std::size_t>(n));
        const int recv_error = n < 0 ? errno : 0;
        ::close(fd);
        EXPECT_EQ(status_of(answer), c.status) << c.what << ":\n" << answer;
        // Receiving the full answer is not enough; the connection must also end without an error.
        EXPECT_EQ(n, 0) << c.what << ": the answer ended with " << std::strerror(recv_error);
    }
    // Checked once for all cases, since no refused request may reach a handler on either route.
    EXPECT_EQ(handled.load(), 0);
}

}  // namespace

}  // namespace stelvane
