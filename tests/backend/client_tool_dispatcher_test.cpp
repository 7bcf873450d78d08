// ctest: TIMEOUT 120
// Tool requests end to end through the real socket.io 4.8 server: the
// backend emits `tool:execute`, our Socket.IO client hands it to the
// dispatcher, and what comes back as `tool:result` is what the server saw.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

#include "backend/client_tool_dispatcher.h"
#include "backend/tool_result.h"
#include "base/log_capture.h"
#include "net/node_peer.h"
#include "net/socketio_client.h"
#include "shell/shell_test_helpers.h"
#include "support/json_helpers.h"
#include "support/wait.h"

namespace stelvane {

namespace {

// A request travels from send() through the server to the socket handler, then to a dispatcher
// worker, and its answer returns through the emit callback to the server, whose output lines
// results() and result_for() read. Tests therefore judge what went over the wire, not the
// dispatcher's own state.
class ToolProtocolTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_GT(server.wait_listening(), 0);
        // The dispatcher knows the socket only through these two callbacks: one tells whether it
        // is connected, the other emits an answer. Both capture the fixture, so no worker may
        // outlive it.
        tools = ClientToolDispatcher::create({[this] { return sio.connected(); },
                                              [this](const Json& payload, std::string* error) {
                                                  return sio.emit_event("tool:result", payload, error);
                                              }});
        // Returns its arguments as the result, so a test can see from the server's side exactly
        // what the dispatcher passed to a tool.
        tools->register_tool("echo", [](const std::string& id, const std::string& action, const Json& params) {
            return ToolOutcome::ok(Json{{"id", id}, {"action", action}, {"params", params}});
        });
        // Sleeps for "ms" (0 when absent), then stays busy while hold is set. This lets a test
        // keep a worker running for as long as it needs, for instance across a disconnection.
        tools->register_tool("slow", [this](const std::string& id, const std::string&, const Json& params) {
            std::this_thread::sleep_for(std::chrono::milliseconds(params.value("ms", 0)));
            while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return ToolOutcome::ok(Json{{"done", id}});
        });
        tools->register_tool("boom", [](const std::string&, const std::string&, const Json&) -> ToolOutcome {
            throw std::runtime_error("la tool se rompió");
        });
        // An event without arguments is passed on as null. Handler and tools are in place before
        // connect(), so no request can arrive ahead of them.
        sio.on("tool:execute",
               [this](const SocketIOClient::Args& a) { tools->_on_tool_execute(a.empty() ? Json() : a[0]); });
        ASSERT_TRUE(sio.connect(server.http_url(), Json{{"token", "good-token"}}).ok);
    }
    void TearDown() override {
        // The flag must be cleared before waiting: a held "slow" worker would otherwise never end,
        // and it reads this fixture's members. This also covers a test that stopped at a failed
        // assertion with hold still set.
        hold = false;
        wait_until([&] { return tools->running_requests() == 0; }, 5000);
    }

    void send(const Json& payload) {
        // The payload is wrapped in an argument list, so an array payload such as [1] still
        // arrives as one argument.
        server.command(Json{{"cmd", "emit"}, {"event", "tool:execute"}, {"args", Json::array({payload})}});
    }
    // A snapshot of the answers seen so far, without waiting. A count is only conclusive after
    // settle() or another sign that the work is done.
    std::vector<Json> results() const {
        std::vector<Json> out;
        for (const auto& l : server.lines())
            if (l.value("type", "") == "event" && l.value("event", "") == "tool:result") out.push_back(l["args"][0]);
        return out;
    }
    // Matches on the id, so answers may come in any order. The id is read as a string: a request
    // sent with 42 is looked up as "42". Gives nullopt on timeout.
    std::optional<Json> result_for(const std::string& id, int timeout_ms = 5000) {
        auto line = server.wait_for(
            [&](const Json& l) {
                return l.value("type", "") == "event" && l.value("event", "") == "tool:result" &&
                       l["args"][0].value("requestId", "") == id;
            },
            timeout_ms);
        if (!line) return std::nullopt;
        return (*line)["args"][0];
    }
    // Sends a request that must be answered, then waits until no worker runs.
    void settle() {
        // A fresh number each time keeps an earlier sentinel's answer from satisfying this wait.
        // Events arrive in order, so once the sentinel is answered, everything sent before it has
        // reached the dispatcher.
        const std::string id = "sentinel-" + std::to_string(++sentinels);
        send(Json{{"requestId", id}, {"toolName", "echo"}});
        ASSERT_TRUE(result_for(id));
        ASSERT_TRUE(wait_until([&] { return tools->running_requests() == 0; }));
    }

    // Declared first so that it is destroyed last, after the client that talks to it.
    NodePeer server{"realtime/server.js"};
    SocketIOClient sio;
    std::shared_ptr<ClientToolDispatcher> tools;
    // Written by the test thread and read by workers, hence atomic.
    std::atomic<bool> hold{false};
    int sentinels = 0;
};

}  // namespace

TEST(ToolResult, PayloadKeysInOrderAndOnlyWhenGiven) {
    struct Case {
        ToolOutcome outcome;
        Json expected;  // without requestId/timestamp
    };
    const Json none(Json::value_t::discarded);
    // A result of false or {} still counts as given and is sent. A null or empty error or code is
    // left out, and other values become text: 404 is sent as "404" and 7 as "7".
    const Case cases[] = {
        {ToolOutcome::ok(Json::object()), {{"success", true}, {"result", Json::object()}}},
        {ToolOutcome::ok(false), {{"success", true}, {"result", false}}},
        {ToolOutcome::failure(""), {{"success", false}}},
        {ToolOutcome::failure(Json(), ""), {{"success", false}}},
        {ToolOutcome::failure("mal", "CODE"), {{"success", false}, {"error", "mal"}, {"code", "CODE"}}},
        {ToolOutcome::failure(404, 7, Json{{"x", 1}}),
         {{"success", false}, {"result", {{"x", 1}}}, {"error", "404"}, {"code", "7"}}},
    };
    for (const auto& c : cases) {
        Json p = build_tool_result("r-1", c.outcome, "T");
        EXPECT_EQ(p["requestId"], "r-1");
        EXPECT_EQ(p["timestamp"], "T");
        // The three fixed keys lead, then the optional ones in the order the case lists them; the
        // last case gives requestId, success, timestamp, result, error, code. Comparing the whole
        // key list also catches an extra key, which the value checks would miss.
        std::vector<std::string> expected_keys = {"requestId", "success", "timestamp"};
        for (auto it = c.expected.begin(); it != c.expected.end(); ++it) {
            if (it.key() != "success") expected_keys.push_back(it.key());
            EXPECT_EQ(p[it.key()], it.value()) << it.key();
        }
        EXPECT_EQ(keys_of(p), expected_keys) << p.dump();
    }
}

TEST(ToolResult, LocalTimestampDropsAZeroFraction) {
    using namespace std::chrono;
    // The timestamp is in local time, so the zone is pinned to make the expected text the same on
    // every machine; tzset() makes the C library read the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    const system_clock::time_point at{seconds(1700000000)};
    EXPECT_EQ(local_iso_timestamp(at), "2023-11-14T22:13:20");
    // A fraction is written with six digits, padded with zeros: 7 microseconds become .000007.
    EXPECT_EQ(local_iso_timestamp(at + microseconds(250000)), "2023-11-14T22:13:20.250000");
    EXPECT_EQ(local_iso_timestamp(at + microseconds(7)), "2023-11-14T22:13:20.000007");
    unsetenv("TZ");
    tzset();
}

TEST_F(ToolProtocolTest, AnsweredThroughTheBackendWithTrimmedFields) {
    shell_test::StreamCapture out(1);
    send(Json{
        {"requestId", "  abcdefghijkl  "}, {"toolName", " echo "}, {"action", " run "}, {"params", {{"a", " b "}}}});
    // The answer carries the trimmed id, so the lookup uses it without spaces. Trimming stops at
    // the top-level fields: " b " inside params stays as sent.
    const auto r = result_for("abcdefghijkl");
    ASSERT_TRUE(r);
    EXPECT_EQ(keys_of(*r), (std::vector<std::string>{"requestId", "success", "timestamp", "result"}));
    EXPECT_EQ((*r)["success"], true);
    EXPECT_EQ((*r)["result"], (Json{{"id", "abcdefghijkl"}, {"action", "run"}, {"params", {{"a", " b "}}}}));
    // The fraction is optional because an answer built exactly on a second has none.
    EXPECT_TRUE(std::regex_match((*r)["timestamp"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")));
    // The log shows only the first eight characters of the id, then dots.
    EXPECT_NE(out.text().find("[CLIENT_TOOL] 📥 Tool solicitada por backend: echo / action=run (requestId=abcdefgh...)"),
              std::string::npos)
        << out.text();

    // A number is answered with its digits; params that are no object arrive as {}.
    send(Json{{"requestId", 42}, {"toolName", "echo"}, {"params", Json::array({1, 2})}});
    const auto n = result_for("42");
    ASSERT_TRUE(n);
    EXPECT_EQ((*n)["result"]["params"], Json::object());
    EXPECT_EQ((*n)["result"]["action"], "");
    send(Json{{"requestId", "p"}, {"toolName", "echo"}, {"params", "text"}});
    EXPECT_EQ((*result_for("p"))["result"]["params"], Json::object());
}

TEST_F(ToolProtocolTest, EmptyRequestIdsDroppedAndOtherPayloadsIgnored) {
    shell_test::StreamCapture out(1);
    // These five ids and the request below without the key all count as empty, the number 0 and
    // false included, although 42 is a valid id.
    for (const Json& id : {Json("   "), Json(), Json(false), Json(0), Json("")}) {
        send(Json{{"requestId", id}, {"toolName", "echo"}});
    }
    send(Json{{"toolName", "echo"}});
    for (const Json& payload : {Json::array({1}), Json("tool"), Json()}) send(payload);
    // Dropped requests give no answer to wait for. The sentinel, sent last, shows that they have
    // all been handled before anything is counted.
    settle();
    EXPECT_EQ(results().size(), 1u) << "only the sentinel is answered";
    const std::string text = out.text();
    std::size_t dropped = 0;
    for (std::size_t at = 0;
         (at = text.find("[CLIENT_TOOL] ⚠️ Solicitud ignorada: requestId vacío", at)) != std::string::npos; ++at)
        ++dropped;
    // Five empty ids plus the one missing key.
    EXPECT_EQ(dropped, 6u) << text;
    std::size_t received = 0;
    for (std::size_t at = 0; (at = text.find("📥", at)) != std::string::npos; ++at) ++received;
    // The received line is written before the id is checked: six dropped requests plus the
    // sentinel. The three payloads that are no objects log nothing.
    EXPECT_EQ(received, 7u) << "objects get their line, the rest nothing: " << text;
    EXPECT_NE(text.find("(requestId=...)"), std::string::npos);
}

TEST_F(ToolProtocolTest, UnknownToolAnsweredAsUnsupportedAndAFailingToolStillAnswers) {
    shell_test::StreamCapture out(1);
    // Tool names are case-sensitive, so "Echo" does not find "echo", and an empty name is answered
    // like any unknown one.
    for (const char* name : {"nope", "Echo", ""})
        send(Json{{"requestId", std::string("u-") + name}, {"toolName", name}});
    for (const char* name : {"nope", "Echo", ""}) {
        const auto r = result_for(std::string("u-") + name);
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(keys_of(*r), (std::vector<std::string>{"requestId", "success", "timestamp", "error"}));
        EXPECT_EQ((*r)["success"], false);
        EXPECT_EQ((*r)["error"], std::string("Tool no soportada en cliente: ") + name);
    }
    EXPECT_NE(out.text().find("[CLIENT_TOOL] ⚠️ Tool no soportada: Echo"), std::string::npos);

    LogCapture logs;
    send(Json{{"requestId", "b"}, {"toolName", "boom"}});
    const auto b = result_for("b");
    ASSERT_TRUE(b);
    EXPECT_EQ((*b)["success"], false);
    // The exception's text becomes the error of a normal failed answer, so the backend is not left
    // waiting. It is also logged, and the check below relies on that happening before the answer
    // goes out.
    EXPECT_EQ((*b)["error"], "la tool se rompió");
    EXPECT_TRUE(logs.contains_substring("la tool se rompió"));
}

TEST_F(ToolProtocolTest, RequestsRunInParallelOffTheReceiveThread) {
    const auto t0 = std::chrono::steady_clock::now();
    send(Json{{"requestId", "s1"}, {"toolName", "slow"}, {"params", {{"ms", 800}}}});
    send(Json{{"requestId", "s2"}, {"toolName", "slow"}, {"params", {{"ms", 800}}}});
    send(Json{{"requestId", "quick"}, {"toolName", "echo"}});
    ASSERT_TRUE(result_for("quick"));
    // Both slow requests are still in their 800 ms sleep here, so one answer means the quick
    // request overtook them.
    EXPECT_EQ(results().size(), 1u) << "the quick request did not wait for the slow ones";
    ASSERT_TRUE(result_for("s1"));
    ASSERT_TRUE(result_for("s2"));
    // One after the other, the two sleeps alone would take 1600 ms, so finishing under 1500 proves
    // they overlapped.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
}

TEST_F(ToolProtocolTest, AnswerDroppedDuringAnOutageAndSentAfterAReconnection) {
    hold = true;
    send(Json{{"requestId", "during"}, {"toolName", "slow"}});
    // The request must be inside its worker before the link is cut; otherwise it might never
    // arrive and the test would prove nothing.
    ASSERT_TRUE(wait_until([&] { return tools->running_requests() == 1; }));
    sio.disconnect();
    LogCapture logs;
    hold = false;
    // The worker has to finish while the link is still down. Reconnecting earlier could let its
    // answer go out on the new connection.
    ASSERT_TRUE(wait_until([&] { return tools->running_requests() == 0; }));
    // An answer lost to an outage is expected and must leave no log record.
    EXPECT_TRUE(logs.records().empty()) << logs.dump();

    ASSERT_TRUE(sio.connect(server.http_url(), Json{{"token", "good-token"}}).ok);
    hold = true;
    send(Json{{"requestId", "across"}, {"toolName", "slow"}});
    ASSERT_TRUE(wait_until([&] { return tools->running_requests() == 1; }));
    sio.disconnect();
    // Here the link drops and returns while the worker is held. The answer still goes out because
    // the connection counts when the tool finishes, not when the request came in.
    ASSERT_TRUE(sio.connect(server.http_url(), Json{{"token", "good-token"}}).ok);
    hold = false;
    ASSERT_TRUE(result_for("across"));
    // Gives a late "during" answer time to show up before the list is searched for it.
    settle();
    for (const auto& r : results()) EXPECT_NE(r["requestId"], "during");
}

}  // namespace stelvane
