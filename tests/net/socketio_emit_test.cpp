// ctest: TIMEOUT 180
// Emits written straight to the socket by whichever thread emits, against the
// real Node socket.io server: whole frames in each thread's order, a full
// socket buffer, and emits racing our own disconnect and the reconnect.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "net/node_peer.h"
#include "net/realtime_server_lines.h"
#include "net/socketio_client.h"
#include "support/wait.h"

namespace stelvane {

namespace {

using realtime_test::is_event;
using realtime_test::kGoodAuth;

class SocketIOEmitTest : public ::testing::Test {
public:
    void SetUp() override {
        server = std::make_unique<NodePeer>("realtime/server.js", std::vector<std::string>{});
        ASSERT_GT(server->wait_listening(), 0);
    }
    // The "load" events the server received, as (thread, sequence) in arrival order.
    std::vector<std::pair<int, int>> loads() const {
        std::vector<std::pair<int, int>> out;
        for (const Json& j : server->lines())
            if (is_event(j, "load")) out.emplace_back(j["args"][0]["t"].get<int>(), j["args"][0]["i"].get<int>());
        return out;
    }
    std::size_t count_type(const std::string& type) const {
        return server->count([&](const Json& j) { return j.value("type", "") == type; });
    }
    bool wait_loads(std::size_t n, int ms = 30000) {
        return wait_until([&] { return server->count([](const Json& j) { return is_event(j, "load"); }) >= n; }, ms);
    }
    std::unique_ptr<NodePeer> server;
    SocketIOClient client;
};

}  // namespace

// Four threads at once, frames from tiny to larger than a socket write takes
// in one go: every one arrives whole, and each thread's in the order it sent them.
TEST_F(SocketIOEmitTest, EmitsFromManyThreadsArriveWholeInEachThreadsOrder) {
    ASSERT_TRUE(client.connect(server->http_url(), kGoodAuth).ok);
    constexpr int kThreads = 4;
    constexpr int kEach = 400;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::size_t pad = i % 50 == 0 ? 300000 : static_cast<std::size_t>(i % 7) * 100;
                if (!client.emit_event("load", Json{{"t", t}, {"i", i}, {"pad", std::string(pad, 'a' + t)}}))
                    ++failures;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    ASSERT_TRUE(wait_loads(kThreads * kEach));
    std::map<int, int> next;
    for (const auto& [t, i] : loads()) {
        EXPECT_EQ(i, next[t]) << "thread " << t;
        next[t] = i + 1;
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach) << "thread " << t;
    EXPECT_TRUE(client.connected());  // a torn frame would have cost the connection
}

// More than the socket buffers hold, faster than the server reads: the
// emitters never block on the peer, nothing is lost and the heartbeat goes on.
TEST_F(SocketIOEmitTest, FullSocketBufferKeepsEveryFrameAndTheConnection) {
    ASSERT_TRUE(client.connect(server->http_url(), kGoodAuth).ok);
    server->command({{"cmd", "quiet"}, {"on", true}});
    ASSERT_TRUE(server->wait_for([](const Json& j) { return j.value("cmd", "") == "quiet"; }));
    const std::string big(400000, 'z');
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 60; ++i)
                if (!client.emit_event("load", Json{{"pad", big}})) ++failures;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    bool all = false;
    for (int tries = 0; tries < 200 && !all; ++tries) {
        const std::size_t before = server->line_count();
        server->command({{"cmd", "count"}});
        auto c = server->wait_type("count", 5000, before);
        all = c && (*c)["events"] == 120;
        if (!all) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(all);
    EXPECT_TRUE(client.connected());
}

// An emit racing our disconnect() and the next connect() is either refused
// (false) or goes out whole on the connection it was accepted for: never
// twice, never out of order, never into the next connection's handshake.
// (The server itself ignores events it reads together with the DISCONNECT,
// so an accepted emit at the very end may go unseen there.)
TEST_F(SocketIOEmitTest, EmitRacingDisconnectAndReconnectIsDeliveredOrRefused) {
    ASSERT_TRUE(client.connect(server->http_url(), kGoodAuth).ok);
    std::atomic<bool> stop{false};
    std::set<int> accepted;
    std::thread emitter([&] {
        for (int i = 0; !stop; ++i) {
            if (client.emit_event("load", Json{{"t", 0}, {"i", i}})) accepted.insert(i);
            if (i % 64 == 0) std::this_thread::yield();
        }
    });
    bool rounds_ok = true;
    for (int round = 0; round < 3 && rounds_ok; ++round) {
        rounds_ok = wait_loads(loads().size() + 200);
        client.disconnect();
        rounds_ok = rounds_ok &&
                    wait_until([&] { return count_type("disconnect") >= static_cast<std::size_t>(round + 1); }, 10000);
        const auto r = client.connect(server->http_url(), kGoodAuth);
        EXPECT_TRUE(r.ok) << r.error;
        rounds_ok = rounds_ok && r.ok;
    }
    stop = true;
    emitter.join();
    ASSERT_TRUE(rounds_ok);
    client.disconnect();
    ASSERT_TRUE(wait_until([&] { return count_type("disconnect") >= 4; }, 10000));
    std::set<int> received;
    int last = -1;
    for (const auto& [t, i] : loads()) {
        EXPECT_GT(i, last);
        last = i;
        received.insert(i);
        EXPECT_TRUE(accepted.count(i)) << "refused, yet received: " << i;
    }
    EXPECT_GE(received.size(), 600u);
    // Every connection was a good one, and each ended by our disconnect, not a broken frame.
    EXPECT_EQ(count_type("connection"), 4u);
    EXPECT_EQ(server->count([](const Json& j) {
        return j.value("type", "") == "disconnect" && j.value("reason", "") == "client namespace disconnect";
    }),
              4u);
}

}  // namespace stelvane
