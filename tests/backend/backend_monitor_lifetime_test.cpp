// ctest: VALGRIND on
// ctest: TIMEOUT 120
// The backend client destroyed while its monitor thread is still at work: the
// thread must end promptly on its own shared state and touch nothing of the
// Qt object. Also run under valgrind memcheck, so the waits are generous.
#include <gtest/gtest.h>

#include "backend/backend_test_support.h"
#include "backend/simple_websocket_client.h"
#include "base/log_capture.h"
#include "net/node_peer.h"
#include "support/file_environment.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace stelvane {

namespace {

STELVANE_FILE_ENVIRONMENT(new BackendTestFolders);

constexpr int kGenerous = 60000;

class MonitorLifetimeTest : public ::testing::Test {
public:
    void SetUp() override {
        server = std::make_unique<NodePeer>("realtime/monitor_server.js");
        ASSERT_GT(server->wait_listening(kGenerous), 0);
    }

    std::unique_ptr<SimpleWebSocketClient> make_client(double time_scale) {
        BackendClientEnvironment env;
        env.api_host = server->http_url();
        env.handlers = handlers;
        env.time_scale = time_scale;
        return std::make_unique<SimpleWebSocketClient>(std::string("good-token"), server->http_url(), view, Json(),
                                                       env);
    }

    std::unique_ptr<NodePeer> server;
    std::shared_ptr<RecordingView> view = std::make_shared<RecordingView>();
    std::shared_ptr<RecordingHandlers> handlers = std::make_shared<RecordingHandlers>();
};

}  // namespace

TEST_F(MonitorLifetimeTest, DestroyedDuringAReconnectWait) {
    // Ten times slower than real: the schedule's first wait is 30 s, far
    // longer than the test waits for the thread to end.
    auto client = make_client(10.0);
    auto& c = client->core();
    ASSERT_TRUE(client->connect());
    server->kill_now();
    ASSERT_TRUE(
        wait_until([&] { return !c.connection().connected() && c.connection().auto_reconnect_allowed(); }, kGenerous));
    LogCapture logs;
    client->start_monitoring();
    ASSERT_TRUE(wait_until([&] { return logs.contains_substring("reintento en 3s (intento 1/4)"); }, kGenerous));

    std::weak_ptr<BackendClientCore> core = client->shared_core();
    client.reset();
    ASSERT_TRUE(wait_until([&] { return core.expired(); }, 20000)) << "the monitor thread still holds the client";
    EXPECT_FALSE(logs.contains_substring("Intentando reconectar"));
    EXPECT_FALSE(logs.contains_substring("Servidor no disponible, saltando"));
}

TEST_F(MonitorLifetimeTest, DestroyedWhileTheMonitorReconnects) {
    auto client = make_client(0.1);
    ASSERT_TRUE(client->connect());
    ASSERT_TRUE(server->wait_type("connection", kGenerous));
    client->start_monitoring();
    // The next attempt hangs in the token check while the client goes away.
    server->command({{"cmd", "me"}, {"delay", 1500}});
    ASSERT_TRUE(server->wait_type("ack", kGenerous));
    std::size_t from = server->line_count();
    server->command({{"cmd", "drop"}});
    ASSERT_TRUE(server->wait_type("me", kGenerous, from));

    LogCapture logs;
    std::weak_ptr<BackendClientCore> core = client->shared_core();
    client.reset();
    // The attempt finishes on the monitor thread, the loop ends, and the
    // connection it made goes with the last holder of the client's state.
    ASSERT_TRUE(wait_until([&] { return core.expired(); }, kGenerous));
    EXPECT_TRUE(logs.contains_substring("[WS_CLIENT] Reconectado exitosamente desde monitor")) << logs.dump();
    auto count = [&](const char* type) {
        std::size_t n = 0;
        for (const auto& l : server->lines()) n += l.value("type", "") == type ? 1 : 0;
        return n;
    };
    // The server's lines may trail its socket. The first disconnect was the
    // drop; the second is the reconnected socket closing.
    EXPECT_TRUE(wait_until([&] { return count("connection") == 2; }, kGenerous));
    EXPECT_TRUE(wait_until([&] { return count("disconnect") >= 2; }, kGenerous));
}

}  // namespace stelvane
