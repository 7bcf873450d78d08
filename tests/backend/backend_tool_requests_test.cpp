// ctest: TIMEOUT 120
// ctest: VALGRIND on
// The backend client's tool requests end to end through the real socket.io
// 4.8 server: the handler table hands `tool:execute` to the client's desktop
// tools, and the answer comes back as `tool:result` on the same connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "backend/backend_test_support.h"
#include "backend/client_tool_dispatcher.h"
#include "backend/simple_websocket_client.h"
#include "net/node_peer.h"
#include "shell/shell_test_helpers.h"
#include "support/file_environment.h"
#include "support/wait.h"

namespace stelvane {

namespace {

STELVANE_FILE_ENVIRONMENT(new BackendTestFolders);

// Each test gets a fresh server process and a freshly connected client, so result counts start
// from zero.
class BackendToolRequests : public ::testing::Test {
public:
    void SetUp() override {
        // The address is usable only once the server listens. A fatal failure here makes gtest
        // skip the test body, so tests may rely on a connected client.
        ASSERT_GT(server.wait_listening(), 0);
        BackendClientEnvironment env;
        env.api_host = server.http_url();
        env.handlers = std::make_shared<RecordingHandlers>();
        env.probe_timeout_ms = 3000;
        env.me_timeout_ms = 5000;
        client =
            std::make_unique<SimpleWebSocketClient>(std::string("good-token"), server.http_url(), nullptr, Json(), env);
        ASSERT_TRUE(client->connect());
    }
    // `args` is the event's argument list, so the payload travels as its single argument.
    void send(const Json& payload) {
        server.command(Json{{"cmd", "emit"}, {"event", "tool:execute"}, {"args", Json::array({payload})}});
    }
    // Matches on requestId, so answers may arrive in any order; gives nullopt if none comes in
    // time. The type and event tests come first and shield the args lookup from other kinds of
    // lines.
    std::optional<Json> result_for(const std::string& id, int timeout_ms = 10000) {
        auto line = server.wait_for(
            [&](const Json& l) {
                return l.value("type", "") == "event" && l.value("event", "") == "tool:result" &&
                       l["args"][0].value("requestId", "") == id;
            },
            timeout_ms);
        return line ? std::optional<Json>((*line)["args"][0]) : std::nullopt;
    }
    // Counts what has arrived so far without waiting, so call it once no tool is running.
    std::size_t result_count() const {
        return server.count(
            [](const Json& l) { return l.value("type", "") == "event" && l.value("event", "") == "tool:result"; });
    }

    // Declared before the client and therefore destroyed after it: the client goes away while its
    // server is still up.
    NodePeer server{"realtime/server.js"};
    std::unique_ptr<SimpleWebSocketClient> client;
};

}  // namespace

TEST_F(BackendToolRequests, EmptyIdDroppedUnknownToolUnsupportedReaderAnswered) {
    shell_test::StreamCapture out(1);
    // Sent first on the same connection, so it has reached the client before the two requests
    // whose answers are awaited below.
    send(Json{{"requestId", "  "}, {"toolName", "jina_reader"}, {"action", "fetch"}});
    send(Json{{"requestId", "r-1"}, {"toolName", "teleport"}});
    send(Json{{"requestId", "r-2"}, {"toolName", "jina_reader"}, {"action", "read"}});
    const auto unsupported = result_for("r-1");
    ASSERT_TRUE(unsupported);
    EXPECT_EQ((*unsupported)["success"], false);
    EXPECT_EQ((*unsupported)["error"], "Tool no soportada en cliente: teleport");
    EXPECT_FALSE(unsupported->contains("code"));
    const auto reader = result_for("r-2");
    ASSERT_TRUE(reader);
    EXPECT_EQ((*reader)["error"], "jina_reader no soporta la acción 'read'. Usa 'fetch'.");
    // Waits for the tools to finish before counting, otherwise a late third answer could be
    // missed.
    ASSERT_TRUE(wait_until([&] { return client->core().desktop_tools().tools().running_requests() == 0; }));
    EXPECT_EQ(result_count(), 2u) << "the request without an id got no answer";
    EXPECT_NE(out.text().find("[CLIENT_TOOL] ⚠️ Solicitud ignorada: requestId vacío"), std::string::npos);
}

TEST_F(BackendToolRequests, ClientGoneWhileAToolRunsDropsTheAnswer) {
    std::atomic<bool> release{false};
    // Shared ownership keeps the tool registry alive after client.reset(), so its running count
    // can still be read.
    auto tools = client->core().desktop_tools().tools().shared_from_this();
    tools->register_tool("wait", [&](const std::string&, const std::string&, const Json&) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return ToolOutcome::ok(Json::object());
    });
    send(Json{{"requestId", "w"}, {"toolName", "wait"}});
    // The tool must already be running when the client goes; otherwise the test would cover a
    // request that never started.
    ASSERT_TRUE(wait_until([&] { return tools->running_requests() == 1; }));
    client->disconnect();
    client.reset();
    // Released after the client is destroyed, so the tool's outcome has no connection left to
    // travel on.
    release = true;
    // Also keeps `release` in scope until the tool, which captured it by reference, has returned.
    ASSERT_TRUE(wait_until([&] { return tools->running_requests() == 0; }));
    EXPECT_EQ(result_count(), 0u);
}

}  // namespace stelvane
