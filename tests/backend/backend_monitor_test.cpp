// ctest: TIMEOUT 120
// The backend client's monitor thread against the real Node socket.io 4.8
// server, with the client's time shrunk: heartbeats and viewer syncs while
// connected, the 3/10/30/60-second schedule after a transient loss, the wait
// for the backend after it, a killed server coming back, and prompt stops.
// Periods are read on the server's clock.
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <thread>

#include "backend/backend_test_support.h"
#include "backend/simple_websocket_client.h"
#include "base/log_capture.h"
#include "net/node_peer.h"
#include "net/socketio_client.h"
#include "support/captured_output.h"
#include "support/file_environment.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace stelvane {

namespace {

STELVANE_FILE_ENVIRONMENT(new BackendTestFolders);

class MonitorTest : public ::testing::Test {
public:
    void SetUp() override { server = start_server(); }

    static std::unique_ptr<NodePeer> start_server(int port = 0) {
        std::vector<std::string> args;
        if (port) args = {"--port", std::to_string(port)};
        auto peer = std::make_unique<NodePeer>("realtime/monitor_server.js", args);
        EXPECT_GT(peer->wait_listening(), 0);
        return peer;
    }

    std::unique_ptr<SimpleWebSocketClient> make_client(double time_scale) {
        url = server->http_url();
        scale = time_scale;
        BackendClientEnvironment env;
        env.api_host = url;
        env.handlers = handlers;
        env.time_scale = time_scale;
        env.probe_timeout_ms = 2000;
        env.me_timeout_ms = 2000;
        auto c = std::make_unique<SimpleWebSocketClient>(std::string("good-token"), url, view, Json(), env);
        QObject::connect(c.get(), &SimpleWebSocketClient::stream_id_changed, c.get(),
                         [this](const Json& id) { signals_seen.push_back("stream:" + id.dump()); });
        return c;
    }

    std::vector<Json> lines_of(const std::string& type, std::size_t from = 0) const {
        std::vector<Json> out;
        const auto all = server->lines();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].value("type", "") == type) out.push_back(all[i]);
        return out;
    }
    std::vector<Json> heartbeats() const {
        std::vector<Json> out;
        for (const auto& e : lines_of("event"))
            if (e.value("event", "") == "heartbeat") out.push_back(e);
        return out;
    }
    // The client's own clock when it sent a heartbeat.
    static double sent_at(const Json& heartbeat) { return heartbeat["args"][0]["timestamp"].get<double>(); }
    // Server-clock interval between two observations, in the client's seconds.
    double scaled(const Json& a, const Json& b) const {
        return (b["at"].get<double>() - a["at"].get<double>()) / 1000.0 / scale;
    }
    double scaled(const Call& a, const Call& b) const {
        return std::chrono::duration<double>(b.at - a.at).count() / scale;
    }

    std::unique_ptr<NodePeer> server;
    std::string url;
    double scale = 1.0;
    std::shared_ptr<RecordingView> view = std::make_shared<RecordingView>();
    std::shared_ptr<RecordingHandlers> handlers = std::make_shared<RecordingHandlers>();
    std::vector<std::string> signals_seen;
};

std::vector<std::string> island_events(const RecordingView& v) {
    std::vector<std::string> out;
    for (const auto& c : v.log.of("island")) out.push_back(c.event);
    return out;
}

}  // namespace

TEST_F(MonitorTest, HeartbeatsAndViewerSyncsOnTheirPeriods) {
    auto client = make_client(0.01);
    ASSERT_TRUE(client->connect());
    const auto connection = server->wait_type("connection");
    ASSERT_TRUE(connection);
    client->start_monitoring();
    ASSERT_TRUE(wait_until([&] { return heartbeats().size() >= 4; }, 15000));
    const auto hb = heartbeats();

    // The first on the second tick, then every second tick.
    const double first = scaled(*connection, hb[0]);
    EXPECT_GE(first, 19.0);
    EXPECT_LE(first, 30.0);
    bool fraction_seen = false;
    for (std::size_t i = 0; i < hb.size(); ++i) {
        ASSERT_EQ(hb[i]["args"].size(), 1u);
        const Json& payload = hb[i]["args"][0];
        ASSERT_EQ(payload.size(), 1u) << payload.dump();
        ASSERT_TRUE(payload["timestamp"].is_number()) << payload.dump();
        fraction_seen = fraction_seen || payload["timestamp"].is_number_float();
        if (i == 0) continue;
        // On the server's clock the arrivals jitter with its load (up to 100 ms of real time).
        const double period = scaled(hb[i - 1], hb[i]);
        EXPECT_GE(period, 38.0 - 0.1 / scale) << i;
        EXPECT_LE(period, 55.0) << i;
        // The payload's time is the client's clock: it moves on by the same period.
        const double stamped = payload["timestamp"].get<double>() - hb[i - 1]["args"][0]["timestamp"].get<double>();
        EXPECT_GE(stamped, 38.0) << i;
        EXPECT_LE(stamped, 55.0) << i;
    }
    EXPECT_TRUE(fraction_seen);
    EXPECT_TRUE(
        std::regex_match(client->core().connection().last_heartbeat().value_or(""), std::regex(R"(\d\d:\d\d:\d\d)")));
    // No stream: nothing but heartbeats.
    EXPECT_TRUE(handlers->log.of("sync_viewers").empty());
    EXPECT_TRUE(handlers->log.of("push_dashboard").empty());

    // With a stream the next tick syncs at once (never synced before), then every 60 s.
    client->core().handler_state().set_current_stream_id("s-1");
    ASSERT_TRUE(wait_until([&] { return handlers->log.of("sync_viewers").size() >= 3; }, 15000));
    const auto syncs = handlers->log.of("sync_viewers");
    for (std::size_t i = 0; i < syncs.size(); ++i) {
        EXPECT_EQ(syncs[i].event, "s-1");
        if (i == 0) continue;
        const double period = scaled(syncs[i - 1], syncs[i]);
        EXPECT_GE(period, 58.0) << i;
        EXPECT_LE(period, 80.0) << i;
    }
    EXPECT_NEAR(static_cast<double>(handlers->log.of("push_dashboard").size()),
                static_cast<double>(handlers->log.of("sync_viewers").size()), 1.0);
    client->stop_monitoring();
}

TEST_F(MonitorTest, AFailingIterationIsLoggedAndTheLoopGoesOn) {
    auto client = make_client(0.01);
    ASSERT_TRUE(client->connect());
    const auto connection = server->wait_type("connection");
    ASSERT_TRUE(connection);
    handlers->throw_on_dashboard = true;
    client->core().handler_state().set_current_stream_id("s-2");
    LogCapture logs;
    client->start_monitoring();
    ASSERT_TRUE(wait_until([&] { return !heartbeats().empty(); }, 10000));
    EXPECT_EQ(count_logs(logs, "[WS_CLIENT] Error en monitor loop: dashboard fetch failed"), 1u);
    // The failed pass slept 10 s, then two ticks brought the first heartbeat.
    const double first = scaled(*connection, heartbeats()[0]);
    EXPECT_GE(first, 29.0);
    EXPECT_LE(first, 42.0);
    client->stop_monitoring();
}

TEST_F(MonitorTest, ScheduleThenWaitForTheBackendOnTheServersClock) {
    auto client = make_client(0.02);
    auto& c = client->core();
    ASSERT_TRUE(client->connect());
    LogCapture logs;
    client->start_monitoring();
    // The endpoint answers but refuses the probe: every attempt fails at the probe.
    server->command({{"cmd", "probe"}, {"status", 503}});
    ASSERT_TRUE(server->wait_type("ack"));
    c.handler_state().set_current_stream_id("s-7");
    c.handler_state().set_conversation_session_id("conv-1");
    const std::size_t from = server->line_count();
    server->command({{"cmd", "drop"}});
    ASSERT_TRUE(wait_until([&] { return !c.connection().connected(); }));
    EXPECT_TRUE(c.connection().auto_reconnect_allowed());  // a transport error is transient

    ASSERT_TRUE(wait_until([&] { return lines_of("probe", from).size() >= 6; }, 20000)) << logs.dump();
    const auto probes = lines_of("probe", from);
    // Four attempts after 3, 10, 30 and 60 s; then the wait for the backend every 10 s.
    // Never early; late by the probe's own answer and a busy machine's scheduling
    // (up to 300 ms of real time), which still tells each step from the next.
    const double expected[] = {10, 30, 60, 10, 10};
    const double late = 0.3 / scale;
    for (int i = 0; i < 5; ++i) {
        const double gap = scaled(probes[i], probes[i + 1]);
        EXPECT_GE(gap, expected[i] - 1.0) << i;
        EXPECT_LE(gap, expected[i] * 1.15 + late) << i;
    }

    for (const char* line : {"[WS_CLIENT] Monitor activo - reintento en 3s (intento 1/4)...",
                             "[WS_CLIENT] Monitor activo - reintento en 10s (intento 2/4)...",
                             "[WS_CLIENT] Monitor activo - reintento en 30s (intento 3/4)...",
                             "[WS_CLIENT] Monitor activo - reintento en 60s (intento 4/4)..."})
        EXPECT_TRUE(logs.contains(LogLevel::Info, line)) << line;
    EXPECT_EQ(count_logs(logs, "[WS_CLIENT] Servidor no disponible, saltando reconexión"), 4u);
    EXPECT_EQ(count_logs(logs, "Intentando reconectar"), 0u);
    EXPECT_TRUE(logs.contains(LogLevel::Error, "[WS_CLIENT] Reintentos automáticos agotados - conexión perdida"));
    EXPECT_TRUE(logs.contains(LogLevel::Info,
                              "[WS_CLIENT] Monitor activo - esperando backend (" + url + ") o reconexión manual"));
    EXPECT_FALSE(c.connection().auto_reconnect_allowed());
    EXPECT_TRUE(c.handoff()._island_block_injections());
    // Shown once when the schedule gave up; the wait does not show it again.
    ASSERT_EQ(view->log.of("show_reconnect").size(), 1u);
    EXPECT_EQ(view->log.of("show_reconnect")[0].event, "Reintentos agotados");
    // A failed probe pushes no "set-reconnecting": only the loss did.
    EXPECT_EQ(island_events(*view), std::vector<std::string>{"set-reconnecting"});
    // Giving up drops the stream.
    EXPECT_EQ(handlers->log.of("reset_conversation").size(), 1u);
    EXPECT_FALSE(c.handler_state().current_stream_id());
    EXPECT_FALSE(c.handler_state().conversation_session_id());
    ASSERT_TRUE(wait_until([&] { return !signals_seen.empty(); }));
    EXPECT_EQ(signals_seen, std::vector<std::string>{"stream:null"});

    // The backend is back: the wait picks it up.
    server->command({{"cmd", "probe"}, {"status", nullptr}});
    ASSERT_TRUE(wait_until([&] { return c.connection().connected(); }, 5000)) << logs.dump();
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[WS_CLIENT] Backend disponible de nuevo — reconectando..."));
    ASSERT_TRUE(wait_until([&] { return logs.contains_substring("Reconectado tras caída del backend"); }));
    // The server's lines may trail its socket.
    EXPECT_TRUE(wait_until([&] { return lines_of("connection").size() == 2; }));
    EXPECT_FALSE(c.handoff()._island_block_injections());
    // The reconnect's own island event reaches the view after the log line.
    EXPECT_TRUE(wait_until([&] { return island_events(*view).size() >= 2; }));
    EXPECT_EQ(island_events(*view), (std::vector<std::string>{"set-reconnecting", "set-reconnecting"}));
    client->stop_monitoring();
}

// The monitor loop may look at any moment: a transient drop must never be seen
// as "disconnected, no automatic reconnection" (that is a lost backend: the
// reconnect prompt, and the schedule 10 s late).
TEST_F(MonitorTest, ATransientDropIsNeverSeenWithoutItsSchedule) {
    auto client = make_client(0.02);
    auto& c = client->core();
    ASSERT_TRUE(client->connect());
    std::mutex m;
    std::vector<std::string> unscheduled;
    LogCapture logs([&](const CapturedRecord& r) {
        if (c.connection().connected() || c.connection().auto_reconnect_allowed()) return;
        std::lock_guard<std::mutex> lock(m);
        unscheduled.push_back(r.message);
    });
    server->command({{"cmd", "drop"}});
    ASSERT_TRUE(wait_until([&] { return logs.contains_substring("[WS_CLIENT] Desconectado (transitorio)"); }, 10000));
    std::lock_guard<std::mutex> lock(m);
    EXPECT_TRUE(unscheduled.empty()) << unscheduled.front();
}

TEST_F(MonitorTest, KilledServerRestartedLaterIsReconnectedOnce) {
    struct Case {
        const char* name;
        const char* restart_on;   // log text after which the server comes back
        const char* reconnected;  // the path that picks it up
    };
    const Case cases[] = {
        {"within the schedule", "[WS_CLIENT] Monitor activo - reintento en 10s (intento 2/4)...",
         "[WS_CLIENT] Reconectado exitosamente desde monitor"},
        {"after the schedule", "[WS_CLIENT] Reintentos automáticos agotados - conexión perdida",
         "[WS_CLIENT] Reconectado tras caída del backend"},
    };
    for (const auto& k : cases) {
        server = start_server();
        handlers = std::make_shared<RecordingHandlers>();
        auto client = make_client(0.02);
        auto& c = client->core();
        LogCapture logs;
        ASSERT_TRUE(client->connect()) << k.name;
        client->start_monitoring();
        auto sio = c.sio();
        const std::size_t table = sio->handler_count();
        const int port = server->port();

        // The replacement is loaded before the kill: Node's start-up on a busy
        // machine can outlast the scaled schedule, and it must come back in time.
        auto next = std::make_unique<NodePeer>("realtime/monitor_server.js", std::vector<std::string>{"--standby"});
        ASSERT_TRUE(next->wait_type("standby", 15000)) << k.name;
        server->kill_now();
        ASSERT_TRUE(wait_until([&] { return logs.contains_substring(k.restart_on); }, 15000)) << k.name;
        next->command({{"cmd", "listen"}, {"port", port}});
        ASSERT_EQ(next->wait_listening(), port) << k.name;
        server = std::move(next);
        ASSERT_TRUE(
            wait_until([&] { return c.connection().connected() && logs.contains_substring(k.reconnected); }, 15000))
            << k.name << "\n"
            << logs.dump();
        EXPECT_EQ(c.connection().reconnect_attempts(), 0) << k.name;
        if (std::string(k.name) == "within the schedule") {
            EXPECT_FALSE(logs.contains_substring("Reintentos automáticos agotados")) << k.name;
            EXPECT_EQ(count_logs(logs, "[WS_CLIENT] Intentando reconectar... (intento #"), 1u) << k.name;
        }

        // Same Socket.IO client, same table, each event handled once.
        EXPECT_EQ(c.sio(), sio) << k.name;
        EXPECT_EQ(sio->handler_count(), table) << k.name;
        ASSERT_TRUE(server->wait_type("connection")) << k.name;
        server->command({{"cmd", "emit"}, {"event", "stream:error"}, {"args", Json::array({Json{{"n", 1}}})}});
        ASSERT_TRUE(wait_until([&] { return handlers->log.of("_on_stream_error").size() == 1; })) << k.name;
        // One loop: heartbeats to the new server keep their period.
        ASSERT_TRUE(wait_until([&] { return heartbeats().size() >= 3; }, 10000)) << k.name;
        // On the client's clock (the payload's timestamp): the server's arrival times
        // jitter with its own load.
        const auto hb = heartbeats();
        for (std::size_t i = 1; i < hb.size(); ++i)
            EXPECT_GE(sent_at(hb[i]) - sent_at(hb[i - 1]), 38.0) << k.name << " " << i;
        EXPECT_EQ(handlers->log.of("_on_stream_error").size(), 1u) << k.name;
        EXPECT_EQ(lines_of("connection").size(), 1u) << k.name;
        EXPECT_EQ(count_logs(logs, "[WS_CLIENT] Monitor iniciado"), 1u) << k.name;
        client->stop_monitoring();
    }
}

TEST_F(MonitorTest, RestartingNeverLeavesTwoLoops) {
    auto client = make_client(0.01);
    ASSERT_TRUE(client->connect());
    LogCapture logs;
    client->start_monitoring();
    client->start_monitoring();  // already monitoring: nothing
    EXPECT_EQ(count_logs(logs, "[WS_CLIENT] Monitor iniciado"), 1u);
    // Stopped and started again while the earlier loop still sleeps.
    for (int i = 0; i < 4; ++i) {
        client->stop_monitoring();
        client->start_monitoring();
    }
    EXPECT_EQ(count_logs(logs, "[WS_CLIENT] Monitor iniciado"), 5u);
    EXPECT_EQ(count_logs(logs, "[WS_CLIENT] Monitor detenido"), 4u);
    ASSERT_TRUE(wait_until([&] { return heartbeats().size() >= 4; }, 15000));
    const auto hb = heartbeats();
    for (std::size_t i = 1; i < hb.size(); ++i) EXPECT_GE(sent_at(hb[i]) - sent_at(hb[i - 1]), 38.0) << i;
    EXPECT_TRUE(client->core().monitor().monitor_loop_running());

    // Stopped and started again while the loop is inside a reconnect: the old
    // loop cannot notice until its connect returns, and must end then.
    server->command({{"cmd", "me"}, {"delay", 400}});
    ASSERT_TRUE(server->wait_type("ack"));
    std::size_t from = server->line_count();
    server->command({{"cmd", "drop"}});
    ASSERT_TRUE(server->wait_type("me", 10000, from));
    client->stop_monitoring();
    client->start_monitoring();
    ASSERT_TRUE(wait_until([&] { return client->core().connection().connected(); }, 5000));
    ASSERT_TRUE(server->wait_type("connection", 5000, from));
    from = server->line_count();
    auto heartbeats_from = [&] {
        std::vector<Json> out;
        for (const auto& e : lines_of("event", from))
            if (e.value("event", "") == "heartbeat") out.push_back(e);
        return out;
    };
    ASSERT_TRUE(wait_until([&] { return heartbeats_from().size() >= 4; }, 15000));
    const auto later = heartbeats_from();
    // Judged on the client's clock, as above: on the server's, one late
    // arrival makes the next period look short however right the schedule is.
    for (std::size_t i = 1; i < later.size(); ++i) EXPECT_GE(sent_at(later[i]) - sent_at(later[i - 1]), 38.0) << i;

    client->stop_monitoring();
    ASSERT_TRUE(wait_until([&] { return !client->core().monitor().monitor_loop_running(); }, 1000));
}

// Every wait here lasts three seconds or more: a stop that merely let the wait
// run out would take that long. A loaded machine may be slow to wake the loop,
// so the bound is a third of the shortest wait, not a figure of speed.
TEST_F(MonitorTest, StopDuringAnyWaitEndsTheLoopLongBeforeTheWaitWould) {
    enum class State { Connected, Schedule, Waiting };
    struct Case {
        const char* name;
        State state;
        const char* waiting_log;  // the loop has reached its wait once this is logged
    };
    const Case cases[] = {
        {"connected tick", State::Connected, nullptr},
        {"reconnection schedule", State::Schedule, "[WS_CLIENT] Monitor activo - reintento en 3s (intento 1/4)..."},
        {"waiting for the backend", State::Waiting, "[WS_CLIENT] Monitor activo - esperando backend"},
    };
    for (const auto& k : cases) {
        auto client = make_client(1.0);  // real seconds: every wait is long
        auto& c = client->core();
        LogCapture logs;
        if (k.state == State::Connected) {
            ASSERT_TRUE(client->connect()) << k.name;
        }
        if (k.state == State::Schedule) c.connection().set_auto_reconnect_allowed(true);
        client->start_monitoring();
        ASSERT_TRUE(wait_until([&] {
            return k.waiting_log ? logs.contains_substring(k.waiting_log) : c.monitor().monitor_loop_running();
        })) << k.name;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // well inside the wait

        const auto t0 = std::chrono::steady_clock::now();
        client->stop_monitoring();
        while (c.monitor().monitor_loop_running() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_LT(took, std::chrono::milliseconds(1000)) << k.name;
        // A stop in the schedule's wait skips its attempt.
        EXPECT_FALSE(logs.contains_substring("Servidor no disponible, saltando")) << k.name;
        EXPECT_FALSE(logs.contains_substring("Intentando reconectar")) << k.name;
        if (k.state == State::Connected) client->disconnect();
    }
}

}  // namespace stelvane
