// ctest: TIMEOUT 180
// Our Socket.IO client against the real Node socket.io 4.8 server (and a bare
// Engine.IO fake for what that server never does), all on loopback.
#include "net/socketio_client.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/log_capture.h"
#include "base/py_json.h"
#include "net/node_peer.h"
#include "net/realtime_server_lines.h"
#include "support/captured_output.h"
#include "support/wait.h"

namespace stelvane {

namespace {

// Everything the client's handlers saw, with the thread each ran on.
struct Recorder {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, SocketIOClient::Args>> events;
    std::vector<std::string> disconnects;
    std::vector<std::thread::id> disconnect_threads;
    std::vector<Json> connect_errors;
    int connects = 0;
    bool connect_ran_on_receive_thread = false;

    // Events with a handler of their own are stored under their plain name, those from the
    // catch-all with a star in front, such as "*brand:new". A test can thus tell which way an
    // event came.
    void attach(SocketIOClient& c, const std::vector<std::string>& names) {
        for (const auto& name : names) c.on(name, [this, name](const SocketIOClient::Args& a) { add(name, a); });
        c.on_any([this](const std::string& name, const SocketIOClient::Args& a) { add("*" + name, a); });
        c.on_connect([this, &c] {
            std::lock_guard<std::mutex> l(m);
            // No notify here or in the connect-error handler: tests read both results after
            // connect() has returned, by which time these handlers must have run.
            ++connects;
            connect_ran_on_receive_thread = c.on_receive_thread();
        });
        c.on_disconnect([this](const std::string& reason) {
            std::lock_guard<std::mutex> l(m);
            disconnects.push_back(reason);
            // Kept so that DisconnectReasons can tell a report made on the calling thread from one
            // made on a thread of the client.
            disconnect_threads.push_back(std::this_thread::get_id());
            cv.notify_all();
        });
        c.on_connect_error([this](const Json& data) {
            std::lock_guard<std::mutex> l(m);
            connect_errors.push_back(data);
        });
    }
    void add(const std::string& name, const SocketIOClient::Args& a) {
        std::lock_guard<std::mutex> l(m);
        events.emplace_back(name, a);
        cv.notify_all();
    }
    // `done` runs with m held, so it must read the fields directly. Calling event_count() in it
    // would lock the same non-recursive mutex twice. The result is false if the time runs out
    // first.
    bool wait(const std::function<bool()>& done, int ms = 10000) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::milliseconds(ms), done);
    }
    std::size_t event_count() {
        std::lock_guard<std::mutex> l(m);
        return events.size();
    }
};

using realtime_test::is_event;
using realtime_test::kGoodAuth;

class SocketIOClientTest : public ::testing::Test {
public:
    void start_server(std::vector<std::string> args = {}) {
        // A second call replaces the peer, and the new one is constructed before the old one is
        // destroyed. Tests that need another script or mode assign `server` themselves.
        server = std::make_unique<NodePeer>("realtime/server.js", args);
        ASSERT_GT(server->wait_listening(), 0);
    }
    SocketIOClient::ConnectResult connect(const Json& auth = kGoodAuth) {
        return client.connect(server->http_url(), auth);
    }
    std::unique_ptr<NodePeer> server;
    SocketIOClient client;
    Recorder rec;
};

}  // namespace

TEST_F(SocketIOClientTest, ConnectSendsTokenOnlyInConnectPacket) {
    start_server();
    // With no names, just the catch-all and the connection handlers are attached, so an event that
    // arrives is stored with a star.
    rec.attach(client, {});
    auto r = connect();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(client.connected());
    EXPECT_FALSE(client.sid().empty());
    EXPECT_EQ(rec.connects, 1);  // before connect() returned
    EXPECT_TRUE(rec.connect_ran_on_receive_thread);

    auto auth = server->wait_type("auth");
    ASSERT_TRUE(auth);
    EXPECT_EQ((*auth)["auth"], kGoodAuth);
    EXPECT_EQ((*auth)["query"]["EIO"], "4");
    EXPECT_EQ((*auth)["query"]["transport"], "websocket");
    // The query may hold protocol parameters, but the credential has to travel in the CONNECT
    // packet's auth object alone.
    EXPECT_EQ((*auth)["url"].get<std::string>().find("token"), std::string::npos);
    auto conn = server->wait_type("connection");
    ASSERT_TRUE(conn);
    // sid() is the id of the namespace's socket, so it has to equal the one the server gave its
    // own side of the connection.
    EXPECT_EQ((*conn)["sid"], client.sid());

    // A second connect while connected is refused without touching the session.
    auto again = connect();
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.failure, SocketIOClient::Failure::Busy);
    EXPECT_TRUE(client.connected());
}

TEST_F(SocketIOClientTest, RejectedTokenIsConnectErrorWithoutDisconnect) {
    start_server();
    rec.attach(client, {});
    auto r = connect(Json{{"token", "stale"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failure, SocketIOClient::Failure::Refused);
    // The part after the colon names the namespace that was refused.
    // NamespaceNeverConfirmedTimesOut expects the same text with nothing there, since no refusal
    // arrived.
    EXPECT_EQ(r.error, "One or more namespaces failed to connect: /");
    EXPECT_FALSE(client.connected());
    // Read without a wait: the connect-error handler has to be done before connect() returns.
    ASSERT_EQ(rec.connect_errors.size(), 1u);
    EXPECT_EQ(rec.connect_errors[0]["message"], "invalid token");
    EXPECT_EQ(rec.connects, 0);
    // Time for a stray disconnect report to arrive. The session was never established, so there is
    // nothing to report as lost.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(rec.disconnects.empty());

    // The same client connects once the token is good.
    auto ok = connect();
    EXPECT_TRUE(ok.ok) << ok.error;
}

TEST_F(SocketIOClientTest, PayloadsOfEveryJsonTypeRoundTrip) {
    start_server();
    rec.attach(client, {"echo:reply"});
    ASSERT_TRUE(connect().ok);

    // The keys z, a, m are deliberately not in alphabetical order: a side that sorted them would
    // change the text compared below.
    Json ordered = Json::object();
    ordered["z"] = 1;
    ordered["a"] = Json::array({1, "x", nullptr});
    ordered["m"] = Json{{"deep", Json{{"er", true}}}};
    // The order matters: the text with escapes and non-ASCII characters has index 9, and the last
    // check of this test looks it up by that number.
    const std::vector<Json> payloads = {
        Json(nullptr),
        Json(true),
        Json(false),
        Json(0),
        Json(-42),
        Json(9007199254740991LL),
        Json(3.25),
        Json(-1.5e-7),
        Json(""),
        Json("texto con ñ, ü, 漢字 y 😀 \u2028 \"comillas\" \\ /"),
        Json::array(),
        Json::object(),
        ordered,
        Json::array({Json::object(), Json::array(), 1.5, "s"}),
        Json(std::string(500 * 1024, 'x')),
    };
    for (const auto& p : payloads) ASSERT_TRUE(client.emit_event("echo", p));
    // A bare nullptr sends the event with no argument, whereas payloads[0], a Json null, goes out
    // as one argument. The checks below expect an empty list for the first and a list of one for
    // the second.
    ASSERT_TRUE(client.emit_event("echo", nullptr));  // no argument at all

    // Fifteen payloads and the event without an argument make sixteen replies.
    ASSERT_TRUE(rec.wait([&] { return rec.events.size() == payloads.size() + 1; }, 20000)) << rec.events.size();
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        EXPECT_EQ(rec.events[i].first, "echo:reply");
        ASSERT_EQ(rec.events[i].second.size(), 1u) << i;
        EXPECT_EQ(rec.events[i].second[0], payloads[i]) << i;
        // Key order survives both directions.
        EXPECT_EQ(rec.events[i].second[0].dump(), payloads[i].dump()) << i;
    }
    EXPECT_TRUE(rec.events.back().second.empty());

    // What the server read is what we meant, byte for byte once re-encoded.
    auto seen = server->wait_for([&](const Json& j) { return is_event(j, "echo") && j["args"].empty(); });
    ASSERT_TRUE(seen);
    auto first_text = server->wait_for(
        [&](const Json& j) { return is_event(j, "echo") && !j["args"].empty() && j["args"][0] == payloads[9]; });
    EXPECT_TRUE(first_text);
}

TEST_F(SocketIOClientTest, ServerEventsKeepOrderAndUnknownOnesReachCatchAll) {
    start_server();
    rec.attach(client, {"n"});
    ASSERT_TRUE(connect().ok);
    server->command({{"cmd", "flood"}, {"event", "n"}, {"count", 3000}});
    server->command({{"cmd", "emit"}, {"event", "brand:new"}, {"args", Json::array({Json{{"k", 1}}, 2})}});
    // Begins like the handled event "n", yet has to reach the catch-all, because names are matched
    // whole.
    server->command({{"cmd", "emit"}, {"event", "n:no-args"}});
    // 3000 from the flood plus these two. The total also shows that an event with its own handler
    // is not given to the catch-all a second time.
    ASSERT_TRUE(rec.wait([&] { return rec.events.size() == 3002; }, 20000)) << rec.events.size();
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(rec.events[i].first, "n");
        ASSERT_EQ(rec.events[i].second.at(0), i);
    }
    EXPECT_EQ(rec.events[3000].first, "*brand:new");
    EXPECT_EQ(rec.events[3000].second, (SocketIOClient::Args{Json{{"k", 1}}, Json(2)}));
    EXPECT_EQ(rec.events[3001].first, "*n:no-args");
    EXPECT_TRUE(rec.events[3001].second.empty());
}

TEST_F(SocketIOClientTest, EmitFromManyThreadsLosesNothing) {
    // The short ping interval mixes the client's heartbeat answers with the emits of the four
    // threads.
    start_server({"--ping-interval", "1000"});
    rec.attach(client, {});
    ASSERT_TRUE(connect().ok);
    server->command({{"cmd", "quiet"}, {"on", true}});
    // The load starts after the server has acknowledged the command, so the switch cannot fall
    // into the middle of it.
    ASSERT_TRUE(server->wait_for([](const Json& j) { return j.value("cmd", "") == "quiet"; }));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2500; ++i)
                if (!client.emit_event("load", Json{{"t", t}, {"i", i}})) ++failures;
        });
    for (auto& th : threads) th.join();
    // A true result just says that the client accepted the event, which is why the server's own
    // count is asked for next.
    EXPECT_EQ(failures, 0);
    bool all = false;
    for (int tries = 0; tries < 100 && !all; ++tries) {
        // Taken before the request, so that wait_type looks at lines printed from here on and does
        // not take the answer to an earlier round for this one.
        const std::size_t before = server->line_count();
        server->command({{"cmd", "count"}});
        auto c = server->wait_type("count", 5000, before);
        // Four threads with 2500 events each. The server may still be reading when first asked, so
        // the question is repeated up to 100 times.
        all = c && (*c)["events"] == 10000;
        if (!all) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(all);
}

TEST_F(SocketIOClientTest, EmitWhileDisconnectedOrTooLargeFails) {
    std::string error;
    // No server exists yet: the call has to fail by itself, and the text names the default
    // namespace "/".
    EXPECT_FALSE(client.emit_event("x", Json(1), &error));
    EXPECT_EQ(error, "/ is not a connected namespace.");

    start_server({"--max-buffer", "2000"});
    rec.attach(client, {"echo:reply"});
    ASSERT_TRUE(connect().ok);
    error.clear();
    // The server announces its limit as maxPayload in the Engine.IO handshake. 3000 characters
    // exceed 2000, so the client refuses before sending; an oversized message on the wire would
    // cost it the connection.
    EXPECT_FALSE(client.emit_event("echo", Json(std::string(3000, 'y')), &error));
    EXPECT_NE(error.find("maxPayload"), std::string::npos) << error;
    // The connection is still good for what fits.
    EXPECT_TRUE(client.emit_event("echo", Json("small")));
    EXPECT_TRUE(rec.wait([&] { return rec.events.size() == 1; }));
    EXPECT_TRUE(client.connected());
}

TEST_F(SocketIOClientTest, DisconnectReasons) {
    struct Case {
        const char* name;
        std::function<void(SocketIOClientTest&)> cause;
        const char* reason;
        // True where the report has to come on the thread that called disconnect(), false where a
        // thread of the client notices the loss.
        bool on_test_thread;
    };
    const Case cases[] = {
        {"server disconnect",
         [](SocketIOClientTest& t) {
             t.server->command({{"cmd", "disconnect"}});
         },
         "server disconnect", false},
        {"server killed", [](SocketIOClientTest& t) { t.server->kill_now(); }, "transport error", false},
        {"io.close()",
         [](SocketIOClientTest& t) {
             t.server->command({{"cmd", "close"}});
         },
         "transport error", false},
        {"our disconnect", [](SocketIOClientTest& t) { t.client.disconnect(); }, "client disconnect", true},
    };
    rec.attach(client, {});
    for (const auto& c : cases) {
        // A new server for each case, since two of the causes end the old one. The client and its
        // handlers stay the same throughout.
        start_server();
        // Safe to clear without the lock, because the client is not connected at this point and
        // reports nothing.
        rec.disconnects.clear();
        rec.disconnect_threads.clear();
        ASSERT_TRUE(connect().ok) << c.name;
        c.cause(*this);
        ASSERT_TRUE(rec.wait([&] { return !rec.disconnects.empty(); })) << c.name;
        EXPECT_EQ(rec.disconnects, std::vector<std::string>{c.reason}) << c.name;
        EXPECT_EQ(rec.disconnect_threads[0] == std::this_thread::get_id(), c.on_test_thread) << c.name;
        EXPECT_FALSE(client.connected()) << c.name;
        EXPECT_TRUE(client.sid().empty()) << c.name;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(rec.disconnects.size(), 1u) << c.name;  // reported once, by whoever noticed first
        if (std::string(c.name) == "our disconnect") {
            auto gone = server->wait_type("disconnect");
            ASSERT_TRUE(gone);
            // The server gives this reason when the client leaves with a DISCONNECT packet; a
            // socket that just closed would be reported differently.
            EXPECT_EQ((*gone)["reason"], "client namespace disconnect");
        }
        client.disconnect();  // idempotent: nothing more is reported
        EXPECT_EQ(rec.disconnects.size(), 1u) << c.name;
    }
}

TEST_F(SocketIOClientTest, ReconnectsWithTheSameHandlersOnce) {
    start_server();
    int hits = 0;
    client.on("ping:me", [&](const SocketIOClient::Args&) { ++hits; });
    rec.attach(client, {});
    // Same name as the registration above, so this one takes its place. The names do not add up to
    // two handlers for one event.
    client.on("ping:me", [&](const SocketIOClient::Args&) { rec.add("ping:me", {}); });
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(connect().ok) << round;
        server->command({{"cmd", "emit"}, {"event", "ping:me"}});
        ASSERT_TRUE(rec.wait([&] { return rec.events.size() == static_cast<std::size_t>(round + 1); }));
        server->command({{"cmd", "disconnect"}});
        // Each round ends with the loss reported, because connect() on a client that is still
        // connected is refused as Busy.
        ASSERT_TRUE(rec.wait([&] { return rec.disconnects.size() == static_cast<std::size_t>(round + 1); }));
    }
    EXPECT_EQ(hits, 0);  // the later registration replaced the first
    EXPECT_EQ(rec.event_count(), 3u);
    // Counts handlers registered by event name; the catch-all and the connection handlers from
    // attach() are not included.
    EXPECT_EQ(client.handler_count(), 1u);
}

TEST_F(SocketIOClientTest, AnswersPingsAndStaysUp) {
    start_server({"--ping-interval", "100", "--ping-timeout", "100"});
    rec.attach(client, {});
    ASSERT_TRUE(connect().ok);
    // A client that left pings unanswered would be dropped after about 200 ms, so this pause is
    // more than seven times what the server would tolerate.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(client.connected());
    EXPECT_TRUE(rec.disconnects.empty());
    EXPECT_EQ(server->count([](const Json& j) { return j.value("type", "") == "disconnect"; }), 0u);
}

namespace {

// How many times the threads of this process named `name` were put on a CPU,
// by the scheduler's own count.
long thread_runs(const std::string& name) {
    long runs = 0;
    DIR* tasks = opendir("/proc/self/task");
    // The -1 fails the caller's check that the first count is above zero, so an unreadable /proc
    // cannot pass for a thread that never woke.
    if (!tasks) return -1;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(base + "/comm");
        std::string comm_name;
        std::getline(comm, comm_name);
        if (comm_name != name) continue;
        std::ifstream sched(base + "/schedstat");
        double run_ns = 0, wait_ns = 0;
        long slices = 0;
        // schedstat holds the time spent running, the time spent waiting for a CPU and the number
        // of time slices. The third is the wanted one. If the thread ended meanwhile, the read
        // fails and adds nothing.
        if (sched >> run_ns >> wait_ns >> slices) runs += slices;
    }
    closedir(tasks);
    return runs;
}

}  // namespace

TEST_F(SocketIOClientTest, AnIdleConnectionLeavesTheSocketThreadAsleepBetweenPings) {
    // The server's default heartbeat: a ping every 25 s, so nothing is due in the next seconds.
    start_server();
    rec.attach(client, {});
    ASSERT_TRUE(connect().ok);
    // Lets the work that follows a connect die down, so that it is not counted as a wake-up of the
    // idle thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Linux keeps 15 characters of a thread name, and this is exactly 15 long, so the cut-off
    // spelling is the one to compare with.
    const long before = thread_runs("socketio-receiv");
    ASSERT_GT(before, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // A watchdog that looked every second woke the thread at least twice here.
    EXPECT_LE(thread_runs("socketio-receiv") - before, 1);
    EXPECT_TRUE(client.connected());
}

TEST_F(SocketIOClientTest, ServerThatStopsPingingIsATransportError) {
    server = std::make_unique<NodePeer>("realtime/raw_ws_server.js", std::vector<std::string>{"--mode", "no-ping"});
    ASSERT_GT(server->wait_listening(), 0);
    rec.attach(client, {});
    ASSERT_TRUE(connect().ok);
    // Taken once connect() has returned, while the client's own time limit may have begun slightly
    // earlier. The lower bound below is therefore 450 ms and not the full 500.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(rec.wait([&] { return !rec.disconnects.empty(); }, 5000));
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(rec.disconnects[0], "transport error");
    EXPECT_GE(waited, std::chrono::milliseconds(450));  // pingInterval 300 + pingTimeout 200
    EXPECT_LT(waited, std::chrono::milliseconds(2500));
}

TEST_F(SocketIOClientTest, EngineIOCloseIsServerDisconnect) {
    server = std::make_unique<NodePeer>("realtime/raw_ws_server.js", std::vector<std::string>{"--mode", "eio-close"});
    ASSERT_GT(server->wait_listening(), 0);
    rec.attach(client, {});
    ASSERT_TRUE(connect().ok);
    // This id comes with the confirmation of the namespace; the Engine.IO handshake has an id of
    // its own, which sid() must not return.
    EXPECT_EQ(client.sid(), "raw-namespace-sid");
    server->command({{"cmd", "close"}});
    ASSERT_TRUE(rec.wait([&] { return !rec.disconnects.empty(); }));
    // An Engine.IO close packet counts as the server's decision. A killed server, which says
    // nothing, gives "transport error" instead.
    EXPECT_EQ(rec.disconnects[0], "server disconnect");
}

TEST_F(SocketIOClientTest, NamespaceNeverConfirmedTimesOut) {
    server =
        std::make_unique<NodePeer>("realtime/raw_ws_server.js", std::vector<std::string>{"--mode", "silent-namespace"});
    ASSERT_GT(server->wait_listening(), 0);
    SocketIOClient::Options options;
    // Set on a separate client, because the fixture's own is already built with default options.
    options.namespace_wait_ms = 400;
    SocketIOClient quick(options);
    rec.attach(quick, {});
    const auto t0 = std::chrono::steady_clock::now();
    auto r = quick.connect(server->http_url(), kGoodAuth);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failure, SocketIOClient::Failure::NamespaceTimeout);
    EXPECT_EQ(r.error, "One or more namespaces failed to connect: ");
    EXPECT_GE(waited, std::chrono::milliseconds(400));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    EXPECT_FALSE(quick.connected());
    // The CONNECT carried the auth object, and the socket was closed afterwards.
    EXPECT_TRUE(server->wait_for([](const Json& j) { return j.value("data", "") == R"(40{"token":"good-token"})"; }));
    EXPECT_TRUE(server->wait_type("closed", 5000));
    // connect() itself has reported the failure. A disconnect is reported for a session that was
    // established, and this one was not.
    EXPECT_TRUE(rec.disconnects.empty());
}

TEST_F(SocketIOClientTest, BinaryEventsAreSkippedAndTextGoesOn) {
    server = std::make_unique<NodePeer>("realtime/raw_ws_server.js", std::vector<std::string>{"--mode", "binary"});
    ASSERT_GT(server->wait_listening(), 0);
    // "bin" has a handler as well, so a binary event delivered by mistake would be recorded and
    // upset the count or the first name.
    rec.attach(client, {"after-binary", "bin"});
    ASSERT_TRUE(connect().ok);
    ASSERT_TRUE(rec.wait([&] { return rec.events.size() == 1; }));
    EXPECT_EQ(rec.events[0].first, "after-binary");
    EXPECT_TRUE(client.connected());
}

TEST_F(SocketIOClientTest, RefusedConnectionFailsFast) {
    start_server();
    // The address has to be read while the peer lives. After the kill nothing listens on that
    // port, so the attempt is refused at once and does not run into a timeout.
    const std::string url = server->http_url();
    server->kill_now();
    rec.attach(client, {});
    const auto t0 = std::chrono::steady_clock::now();
    auto r = client.connect(url, kGoodAuth);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failure, SocketIOClient::Failure::Transport);
    EXPECT_FALSE(r.error.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_TRUE(rec.disconnects.empty());
}

TEST_F(SocketIOClientTest, DestroyingAConnectedClientRunsNoHandler) {
    start_server();
    auto temp = std::make_unique<SocketIOClient>();
    rec.attach(*temp, {});
    ASSERT_TRUE(temp->connect(server->http_url(), kGoodAuth).ok);
    // Unlike disconnect(), which reports "client disconnect", the destructor has to stay silent,
    // yet the server must still learn that the client has gone.
    temp.reset();
    EXPECT_TRUE(rec.disconnects.empty());
    auto gone = server->wait_type("disconnect");
    ASSERT_TRUE(gone);
}

TEST_F(SocketIOClientTest, LastOwnerLettingGoInsideAHandlerIsSafe) {
    start_server();
    auto holder = std::make_shared<SocketIOClient>();
    std::atomic<bool> dropped{false};
    holder->on("die", [&](const SocketIOClient::Args&) {
        holder.reset();  // destroys the client on its own receive thread
        // Still uses the closure after the client is destroyed, so the client has to keep a
        // running handler alive until it returns.
        dropped = true;
    });
    ASSERT_TRUE(holder->connect(server->http_url(), kGoodAuth).ok);
    // Sent after connect() has returned: from here on the handler may reset `holder`, so this
    // thread must not touch it again.
    server->command({{"cmd", "emit"}, {"event", "die"}});
    for (int i = 0; i < 200 && !dropped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(server->wait_type("disconnect"));
}

// A peer can nest a value far deeper than any walk of it could follow: such an
// event is dropped and logged, and the connection and later events go on.
TEST_F(SocketIOClientTest, AnEventNestedTooDeepIsDroppedAndTheConnectionGoesOn) {
    start_server();
    rec.attach(client, {"deep", "after"});
    LogCapture logs;
    ASSERT_TRUE(connect().ok);
    // The event's array is one level: its argument may have 511 more.
    server->command({{"cmd", "deep"}, {"event", "deep"}, {"depth", 100000}});
    // One level too many: 512 for the argument and one for the event's array make 513. The next
    // command gives 511 + 1 = 512, which just fits.
    server->command({{"cmd", "deep"}, {"event", "deep"}, {"depth", JSON_MAX_DEPTH}});
    server->command({{"cmd", "deep"}, {"event", "deep"}, {"depth", JSON_MAX_DEPTH - 1}});
    server->command({{"cmd", "emit"}, {"event", "after"}, {"args", Json::array({1})}});
    ASSERT_TRUE(rec.wait([&] { return rec.events.size() == 2; })) << logs.dump();
    EXPECT_EQ(rec.events[0].first, "deep");
    ASSERT_EQ(rec.events[0].second.size(), 1u);
    int depth = 0;
    // Follows the first element downwards. The innermost array is empty and still counts as a
    // level; the break then leaves before the step expression can make j null, which the loop
    // condition would dereference.
    for (const Json* j = &rec.events[0].second[0]; j->is_array(); j = j->empty() ? nullptr : &(*j)[0]) {
        ++depth;
        if (j->empty()) break;
    }
    EXPECT_EQ(depth, JSON_MAX_DEPTH - 1);
    EXPECT_EQ(rec.events[1].first, "after");
    EXPECT_TRUE(client.connected());
    // The depths 100000 and 512 are logged, one line each; the one that fits is not.
    EXPECT_EQ(count_logs(logs, "nested deeper than 512 levels"), 2u) << logs.dump();
}

TEST_F(SocketIOClientTest, HostileHeartbeatSettingsDoNotDropTheConnection) {
    // pingInterval and pingTimeout of INT_MAX each: their sum does not fit an int.
    server = std::make_unique<NodePeer>("realtime/raw_ws_server.js", std::vector<std::string>{"--mode", "huge-ping"});
    ASSERT_GT(server->wait_listening(), 0);
    rec.attach(client, {});
    auto r = connect();
    ASSERT_TRUE(r.ok) << r.error;
    // A wrapped (negative) limit would have the watchdog's first look fail at once.
    EXPECT_FALSE(rec.wait([&] { return !rec.disconnects.empty(); }, 600));
    EXPECT_TRUE(client.connected());
    EXPECT_TRUE(rec.disconnects.empty());
}

namespace {

// Handler calls and disconnects in the one order they happened.
struct Timeline {
    std::mutex m;
    std::condition_variable cv;
    // One list for events and disconnects together. Recorder keeps them in separate vectors, which
    // loses their order relative to each other.
    std::vector<std::string> entries;
    void add(const std::string& what) {
        std::lock_guard<std::mutex> l(m);
        entries.push_back(what);
        cv.notify_all();
    }
    bool wait_size(std::size_t n, int ms = 15000) {
        std::unique_lock<std::mutex> l(m);
        // Accepts more than n entries, so a surplus one shows up in the comparison that follows
        // and not as a timeout.
        return cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return entries.size() >= n; });
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> l(m);
        return entries;
    }
};

// Builds the entries a flood leaves behind: numbered("n", 3) gives n0, n1, n2.
std::vector<std::string> numbered(const std::string& name, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(name + std::to_string(i));
    return out;
}

}  // namespace

TEST_F(SocketIOClientTest, SlowHandlerKeepsTheConnectionAndTheOrder) {
    // The server drops a client that leaves a ping unanswered for 400 ms.
    start_server({"--ping-interval", "200", "--ping-timeout", "200"});
    Timeline seen;
    // Atomic because the test changes it while the handler may read it on another thread. 1200 ms
    // is three times what the server allows, so pings have to be answered while the handler
    // sleeps.
    std::atomic<int> slow_ms{1200};
    client.on("slow", [&](const SocketIOClient::Args& a) {
        seen.add("slow" + a.at(0).dump());
        // Stands for a handler that waits on a slow HTTP answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms.load()));
    });
    client.on("n", [&](const SocketIOClient::Args& a) { seen.add("n" + a.at(0).dump()); });
    client.on("echo:reply", [&](const SocketIOClient::Args&) { seen.add("echo"); });
    client.on_disconnect([&](const std::string& reason) { seen.add("disconnect:" + reason); });
    ASSERT_TRUE(connect().ok);

    server->command({{"cmd", "emit"}, {"event", "slow"}, {"args", Json::array({1})}});
    server->command({{"cmd", "flood"}, {"event", "n"}, {"count", 50}});
    // One "slow1" and fifty "n" entries. The flood arrived during the sleep and had to wait its
    // turn behind the slow handler.
    ASSERT_TRUE(seen.wait_size(51)) << seen.get().size();
    EXPECT_TRUE(client.connected());
    ASSERT_TRUE(client.emit_event("echo", Json("still here")));
    ASSERT_TRUE(seen.wait_size(52));
    std::vector<std::string> expected{"slow1"};
    for (const auto& n : numbered("n", 50)) expected.push_back(n);
    expected.push_back("echo");
    EXPECT_EQ(seen.get(), expected);
    EXPECT_EQ(server->count([](const Json& j) { return j.value("type", "") == "disconnect"; }), 0u);

    // A loss while a handler is busy is reported after the events that came before it.
    slow_ms = 300;
    server->command({{"cmd", "emit"}, {"event", "slow"}, {"args", Json::array({2})}});
    server->command({{"cmd", "emit"}, {"event", "n"}, {"args", Json::array({"tail"})}});
    server->command({{"cmd", "disconnect"}});
    ASSERT_TRUE(seen.wait_size(55));
    const auto all = seen.get();
    // Skips the 52 entries already compared. The string argument keeps its quotes, because the
    // handler records dump(): n"tail".
    EXPECT_EQ(std::vector<std::string>(all.begin() + 52, all.end()),
              (std::vector<std::string>{"slow2", "n\"tail\"", "disconnect:server disconnect"}));
}

TEST_F(SocketIOClientTest, RoundTripsChainedFromHandlersNeverStall) {
    // Each answer arrives alone and its handler emits the next question: the
    // hand-over to the handler thread and back must never lose a wake-up,
    // and a burst behind it still arrives whole and in order.
    start_server({"--quiet"});
    constexpr int kRounds = 400;
    Timeline seen;
    client.on("bench:pong", [&](const SocketIOClient::Args& a) {
        const int seq = a.at(0).get<int>();
        seen.add("pong" + std::to_string(seq));
        // Question 399 is the last one, so the chain stops after 400 answers. The emit is made
        // inside a handler and therefore must not wait for that handler to finish.
        if (seq + 1 < kRounds) client.emit_event("bench:ping", Json(seq + 1));
    });
    client.on("n", [&](const SocketIOClient::Args& a) { seen.add("n" + a.at(0).dump()); });
    ASSERT_TRUE(connect().ok);
    ASSERT_TRUE(client.emit_event("bench:ping", Json(0)));
    ASSERT_TRUE(seen.wait_size(kRounds)) << seen.get().size();
    // Sent when the chain is complete, so that the expected list can put all the pongs before the
    // first n.
    server->command({{"cmd", "flood"}, {"event", "n"}, {"count", 2000}});
    ASSERT_TRUE(seen.wait_size(kRounds + 2000)) << seen.get().size();
    std::vector<std::string> expected = numbered("pong", kRounds);
    for (const auto& n : numbered("n", 2000)) expected.push_back(n);
    EXPECT_EQ(seen.get(), expected);
    EXPECT_TRUE(client.connected());
}

TEST_F(SocketIOClientTest, ThrowingHandlerIsLoggedAndTheNextEventRuns) {
    start_server();
    LogCapture logs;
    Timeline seen;
    client.on("boom", [&](const SocketIOClient::Args&) {
        seen.add("boom");
        // Thrown after the entry is made, so "boom" is in the list, and n0 and n1 show that later
        // events still get their handlers.
        throw std::runtime_error("handler failed");
    });
    client.on("n", [&](const SocketIOClient::Args& a) { seen.add("n" + a.at(0).dump()); });
    ASSERT_TRUE(connect().ok);
    server->command({{"cmd", "emit"}, {"event", "boom"}});
    server->command({{"cmd", "flood"}, {"event", "n"}, {"count", 2}});
    ASSERT_TRUE(seen.wait_size(3));
    EXPECT_EQ(seen.get(), (std::vector<std::string>{"boom", "n0", "n1"}));
    EXPECT_TRUE(logs.contains_substring("handler failed")) << logs.dump();
    EXPECT_TRUE(client.connected());
}

TEST_F(SocketIOClientTest, DestroyingWhileAHandlerBlocksIsBoundedAndRunsNothingMore) {
    start_server();
    SocketIOClient::Options options;
    options.handler_wait_ms = 300;
    auto temp = std::make_unique<SocketIOClient>(options);
    Timeline seen;
    std::mutex gate_m;
    std::condition_variable gate_cv;
    bool release = false;
    std::atomic<bool> blocked_returned{false};
    // Works on this test's local variables by reference. The client may give up waiting for it,
    // but the test has to see it return before those variables go out of scope.
    temp->on("block", [&](const SocketIOClient::Args&) {
        seen.add("block");
        std::unique_lock<std::mutex> l(gate_m);
        gate_cv.wait(l, [&] { return release; });
        blocked_returned = true;
    });
    temp->on("n", [&](const SocketIOClient::Args& a) { seen.add("n" + a.at(0).dump()); });
    temp->on_disconnect([&](const std::string& reason) { seen.add("disconnect:" + reason); });
    ASSERT_TRUE(temp->connect(server->http_url(), kGoodAuth).ok);
    server->command({{"cmd", "emit"}, {"event", "block"}});
    server->command({{"cmd", "flood"}, {"event", "n"}, {"count", 20}});
    ASSERT_TRUE(seen.wait_size(1));
    // At this point one handler is blocked and the server has sent all twenty events, so the
    // destructor meets both a busy handler and a backlog.
    ASSERT_TRUE(server->wait_type("flooded"));

    const auto t0 = std::chrono::steady_clock::now();
    temp.reset();
    const auto took = std::chrono::steady_clock::now() - t0;
    // Somewhat below the 300 ms of handler_wait_ms to allow for timer slack.
    EXPECT_GE(took, std::chrono::milliseconds(250));  // it gave the handler its time
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    EXPECT_TRUE(server->wait_type("disconnect"));

    {
        std::lock_guard<std::mutex> l(gate_m);
        // Set under the handler's mutex, so the change cannot slip in between its check of the
        // flag and its going to sleep.
        release = true;
    }
    gate_cv.notify_all();
    ASSERT_TRUE(wait_until([&] { return blocked_returned.load(); }));
    // What was queued behind the blocked handler never runs, nor a disconnect.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(seen.get(), std::vector<std::string>{"block"});
}

}  // namespace stelvane
