// The backend client's connection events and single reconnection steps
// without a live server: the transient-or-not judgement, connect errors,
// the backend-sent reconnect events, the guards of each step, the manual
// operations and the status snapshot. The realtime host is a closed port.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <atomic>

#include "backend/backend_test_support.h"
#include "backend/simple_websocket_client.h"
#include "base/log_capture.h"
#include "support/captured_output.h"
#include "support/file_environment.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace stelvane {

namespace {

STELVANE_FILE_ENVIRONMENT(new BackendTestFolders);

// The port is read while the server still listens, because QTcpServer reports 0 once it is closed.
// Listening without a port number lets the system pick a free one, so a connect to this URL is
// normally refused at once instead of running into a timeout.
std::string closed_port_url() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    const auto port = s.serverPort();
    s.close();
    return "http://127.0.0.1:" + std::to_string(port);
}

// Builds a client whose API host and realtime host are both the closed port, and records what it
// tells the view, the handlers and Qt. The default member initializers run before the constructor
// body, so the URL, view and handlers exist by the time the environment is filled in.
struct Fixture {
    explicit Fixture(std::optional<std::string> token = std::string("tok"), double time_scale = 1.0) {
        BackendClientEnvironment env;
        env.api_host = dead;
        env.handlers = handlers;
        env.time_scale = time_scale;
        env.probe_timeout_ms = 1000;
        env.me_timeout_ms = 1000;
        // The client asks for the time through this lambda, so a test moves time by assigning to
        // clock. The lambda holds the fixture's address, which is why the fixture has to stay in
        // place while the client lives.
        env.clock = [this] { return clock.load(); };
        client = std::make_unique<SimpleWebSocketClient>(token, dead, view, Json(), env);
        // The client is also the context object, so a signal emitted on another thread is queued
        // to the client's thread and shows up in seen only after events are processed. Tests
        // therefore wait on the size of seen before comparing it.
        QObject::connect(client.get(), &SimpleWebSocketClient::connection_state_changed, client.get(),
                         [this](bool up) { seen.push_back(up ? "state:true" : "state:false"); });
        QObject::connect(client.get(), &SimpleWebSocketClient::connection_failed_after_retries, client.get(),
                         [this] { seen.push_back("retries_exhausted"); });
    }
    BackendClientCore& c() { return client->core(); }
    // Keeps the names of the island events in the order they were logged and drops their payloads,
    // so that a test can compare the whole sequence at once and notice an extra event.
    std::vector<std::string> island() const {
        std::vector<std::string> out;
        for (const auto& call : view->log.of("island")) out.push_back(call.event);
        return out;
    }

    std::string dead = closed_port_url();
    std::atomic<double> clock{1000.0};
    std::shared_ptr<RecordingView> view = std::make_shared<RecordingView>();
    std::shared_ptr<RecordingHandlers> handlers = std::make_shared<RecordingHandlers>();
    std::unique_ptr<SimpleWebSocketClient> client;
    std::vector<std::string> seen;
};

}  // namespace

TEST(BackendReconnection, TransientOrNotTable) {
    struct Case {
        std::optional<std::string> reason;
        std::optional<std::string> last_error;
        bool connected_once;
        bool transient;
    };
    // The reason and the stored error text are both consulted, ignoring case, and a match in
    // either makes the loss transient. A reason of blanks counts as no reason. With neither text
    // to go by, having been connected once decides: the same empty input gives true after a
    // connection and false before one.
    const Case cases[] = {
        {"transport error", std::nullopt, true, true},
        {"Transport Error", std::nullopt, false, true},
        {"transport close", std::nullopt, true, true},
        {"ping timeout", std::nullopt, true, true},
        {"io server disconnect", std::nullopt, true, true},
        {"server disconnect", std::nullopt, true, false},
        {"client disconnect", std::nullopt, true, false},
        {"server disconnect", "[Errno 104] Connection reset by peer", true, true},
        {"client disconnect", "websocket transport error", true, true},
        {"server disconnect", "Ping Timeout", true, true},
        // "io server disconnect" counts only as the reason itself.
        {"server disconnect", "io server disconnect", true, false},
        {std::nullopt, std::nullopt, true, true},
        {"  ", std::nullopt, true, true},
        {std::nullopt, std::nullopt, false, false},
    };
    // A new client per row keeps the flag and error text of one row from deciding the next. Both
    // are stored state and must be set before the call; the reason is the only argument.
    for (const auto& k : cases) {
        SimpleWebSocketClient client;
        client.core().connection().set_has_connected_once(k.connected_once);
        client.core().connection().set_last_error_message(k.last_error);
        EXPECT_EQ(client.core().connection()._should_auto_reconnect(k.reason), k.transient)
            << k.reason.value_or("<none>") << " / " << k.last_error.value_or("<none>");
    }
}

// Sends the same disconnect reason twice, with and without a stored error text. By the table
// above, "server disconnect" alone is final, so the two different outcomes come from the stored
// text.
TEST(BackendReconnection, AnErrorTextKeepsLaterLossesTransientUntilReset) {
    Fixture f;
    f.c().connection().set_has_connected_once(true);
    // This text contains "transport error" and stays stored as the last error, which turns the
    // following "server disconnect" into a transient loss: the stream is preserved, injections
    // stay open and the island shows reconnecting.
    f.c().events()._on_connect_error(Json("websocket transport error"));
    f.c().events()._on_disconnect(std::string("server disconnect"));
    EXPECT_TRUE(f.c().connection().auto_reconnect_allowed());
    EXPECT_TRUE(f.c().handler_state().preserve_stream_on_disconnect());
    EXPECT_FALSE(f.c().handoff()._island_block_injections());
    EXPECT_EQ(f.island(), std::vector<std::string>{"set-reconnecting"});

    // The reset also drops the stored error text. The next identical disconnect is then judged by
    // its reason alone, which forbids the automatic schedule, blocks injections and asks the view
    // for its reconnect state with that reason.
    f.c().connection().reset_reconnection_attempts();
    EXPECT_FALSE(f.c().connection().last_error_message());
    f.c().events()._on_disconnect(std::string("server disconnect"));
    EXPECT_FALSE(f.c().connection().auto_reconnect_allowed());
    EXPECT_TRUE(f.c().handoff()._island_block_injections());
    ASSERT_EQ(f.view->log.of("show_reconnect").size(), 1u);
    EXPECT_EQ(f.view->log.of("show_reconnect")[0].event, "server disconnect");
}

TEST(BackendReconnection, ConnectErrorsAreLoggedAtMostOncePerFiveSeconds) {
    Fixture f;
    LogCapture logs;
    for (int i = 0; i < 20; ++i) {
        // The steps run from 1000.0 to 1004.75, so the whole series falls inside the five seconds
        // that began with the first logged error.
        f.clock = 1000.0 + i * 0.25;
        f.c().events()._on_connect_error(Json("xhr poll error " + std::to_string(i)));
    }
    EXPECT_EQ(count_logs(logs, "[WS_CLIENT] Error de conexión Socket.IO: "), 1u);
    EXPECT_TRUE(logs.contains(LogLevel::Error, "[WS_CLIENT] Error de conexión Socket.IO: xhr poll error 0"));
    // Throttling concerns the log only: the stored text is replaced on every error, so it is the
    // twentieth one here although the log shows the first.
    EXPECT_EQ(f.c().connection().last_error_message(), std::optional<std::string>("xhr poll error 19"));
    // Before the first connection a connect error allows the automatic schedule, once logged.
    EXPECT_TRUE(f.c().connection().auto_reconnect_allowed());
    EXPECT_EQ(count_logs(logs, "Habilitando reconexión automática de arranque: connect_error: xhr poll error 0"), 1u);
    // At 1005.5 the last logged error is 5.5 s old, so this one is logged again. The capture still
    // holds the earlier line, hence a total of 2.
    f.clock = 1005.5;
    f.c().events()._on_connect_error(Json("xhr poll error 20"));
    EXPECT_EQ(count_logs(logs, "[WS_CLIENT] Error de conexión Socket.IO: "), 2u);

    // A rejected token is the invalidation's business: not logged here, no schedule.
    Fixture g;
    LogCapture more;
    // The error may also come as an object, whose "message" is then read. A token rejection marks
    // the session as invalidated, and retrying with the same token is not scheduled.
    g.c().events()._on_connect_error(Json{{"message", "invalid token"}});
    EXPECT_TRUE(g.c().connection().session_invalidated_flag());
    EXPECT_FALSE(g.c().connection().auto_reconnect_allowed());
    EXPECT_FALSE(more.contains_substring("Error de conexión Socket.IO"));
}

TEST(BackendReconnection, BackendSentReconnectEvents) {
    Fixture f;
    LogCapture logs;
    // Each of these values is the opposite of what a successful reconnect must leave behind, so
    // the checks below can't pass merely on a client's initial state.
    f.c().handoff().set_island_block_injections(true);
    f.c().connection().set_auto_reconnect_allowed(true);
    f.c().connection().set_reconnect_attempts(3);
    f.c().events()._on_reconnect(Json(3));
    EXPECT_TRUE(f.c().connection().connected());
    EXPECT_EQ(f.c().connection().reconnect_attempts(), 0);
    EXPECT_FALSE(f.c().connection().auto_reconnect_allowed());
    EXPECT_FALSE(f.c().handoff()._island_block_injections());
    EXPECT_EQ(f.view->log.of("release_idle").size(), 1u);
    // The event's argument supplies the attempt number in the text, not the client's own counter,
    // which is already back at 0. There is no socket here, so the id at the end is empty.
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[WS_CLIENT] Reconectado exitosamente (intento #3) Nuevo Socket ID: "));

    f.c().events()._on_reconnect_attempt(Json(2));
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[WS_CLIENT] Intentando reconectar... (intento #2)"));
    // The whole island sequence is this one event, which shows that the successful reconnect
    // before it pushed no island event of its own.
    EXPECT_EQ(f.island(), std::vector<std::string>{"set-reconnecting"});

    f.c().events()._on_reconnect_error(Json("timeout"));
    EXPECT_TRUE(logs.contains(LogLevel::Error, "[WS_CLIENT] Error en reconexión: timeout"));
    EXPECT_EQ(f.c().connection().last_error_message(), std::optional<std::string>("timeout"));
    // A text that means a rejected token takes the invalidation path instead of being logged as a
    // reconnect error, just as it does for connect errors.
    f.c().events()._on_reconnect_error(Json("Unauthorized"));
    EXPECT_TRUE(f.c().connection().session_invalidated_flag());
    EXPECT_FALSE(logs.contains_substring("Error en reconexión: Unauthorized"));
}

TEST(BackendReconnection, ReconnectFailedAsksForTheRetryPromptOnce) {
    Fixture f;
    LogCapture logs;
    f.c().events()._on_reconnect_failed();
    f.c().events()._on_reconnect_failed();
    // Two calls give three signals: a state change for each, but the exhausted signal for the
    // first alone. The extra 30 ms of event processing would let a surplus fourth signal arrive
    // before the exact comparison.
    ASSERT_TRUE(wait_until([&] { return f.seen.size() >= 3; }));
    process_events_for(30);
    EXPECT_EQ(f.seen, (std::vector<std::string>{"state:false", "retries_exhausted", "state:false"}));
    EXPECT_TRUE(f.c().handoff()._island_block_injections());
    // The guard covers the exhausted signal only. The view's reconnect state and the log line are
    // repeated on the second call.
    EXPECT_EQ(f.view->log.of("show_reconnect").size(), 2u);
    EXPECT_EQ(f.view->log.of("show_reconnect")[0].event, "reconnect_failed");
    EXPECT_EQ(f.handlers->log.of("clear_activation").at(0).event, "reconnect_failed");
    EXPECT_EQ(count_logs(logs, "[WS_CLIENT] Reconexión fallida - se han agotado todos los intentos."), 2u);
    // The retry prompt resets the guard.
    f.c().connection().set_failure_dialog_emitted(false);
    f.c().events()._on_reconnect_failed();
    // With the guard cleared, this call adds a state change and the exhausted signal again, taking
    // the total from 3 to 5.
    ASSERT_TRUE(wait_until([&] { return f.seen.size() >= 5; }));
    EXPECT_EQ(f.seen.back(), "retries_exhausted");
}

TEST(BackendReconnection, AttemptGuardsAndAFailedProbe) {
    Fixture f;
    LogCapture logs;
    // A new client has the automatic schedule switched off, so the step returns before it counts
    // an attempt.
    EXPECT_FALSE(f.c().reconnection()._attempt_reconnection());
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[WS_CLIENT] Reconexión automática deshabilitada para esta desconexión"));
    EXPECT_EQ(f.c().connection().reconnect_attempts(), 0);

    f.c().connection().set_auto_reconnect_allowed(true);
    // The schedule is now allowed and the step gets as far as the probe, which the closed port
    // refuses. Two calls raise the counter from 0 to 2.
    EXPECT_FALSE(f.c().reconnection()._attempt_reconnection());
    EXPECT_FALSE(f.c().reconnection()._attempt_reconnection());
    // A failed probe counts as an attempt but pushes nothing to the island.
    EXPECT_EQ(f.c().connection().reconnect_attempts(), 2);
    EXPECT_EQ(count_logs(logs, "[WS_CLIENT] Servidor no disponible, saltando reconexión"), 2u);
    EXPECT_TRUE(f.island().empty());
    EXPECT_FALSE(logs.contains_substring("Intentando reconectar"));
}

TEST(BackendReconnection, WaitForTheBackendGuards) {
    struct Case {
        const char* name;
        std::function<void(BackendClientCore&)> set_up;
    };
    // Each row breaks one condition on a client that would otherwise go on to probe. The callback
    // runs after has_connected_once is set, so the last row can take it back.
    const Case cases[] = {
        {"connected", [](BackendClientCore& c) { c.connection().set_connected(true); }},
        {"session invalidated", [](BackendClientCore& c) { c.connection().set_session_invalidated_flag(true); }},
        {"no token", [](BackendClientCore& c) { c.connection().set_jwt_token(std::string()); }},
        {"never connected", [](BackendClientCore& c) { c.connection().set_has_connected_once(false); }},
    };
    for (const auto& k : cases) {
        Fixture f;
        f.c().connection().set_has_connected_once(true);
        k.set_up(f.c());
        // Capturing starts after the set-up, so the records belong to the guarded call alone. A
        // probe of the closed port logs an error, as the end of this test shows, so an empty log
        // means that no probe was made.
        LogCapture logs;
        EXPECT_FALSE(f.c().reconnection()._try_reconnect_when_backend_available()) << k.name;
        EXPECT_TRUE(logs.records().empty()) << k.name << ": probed\n" << logs.dump();
    }
    // Connected once and the endpoint still down: only the probe's own error.
    Fixture f;
    f.c().connection().set_has_connected_once(true);
    LogCapture logs;
    EXPECT_FALSE(f.c().reconnection()._try_reconnect_when_backend_available());
    EXPECT_TRUE(logs.contains_substring("[WS_CLIENT] Error verificando Socket.IO en " + f.dead));
    EXPECT_FALSE(logs.contains_substring("Backend disponible de nuevo"));
    // A single failed step does not ask the view for its reconnect state; in the next test the
    // monitor does that.
    EXPECT_TRUE(f.view->log.of("show_reconnect").empty());
}

TEST(BackendReconnection, WaitingMonitorLeavesTheReconnectStateToARunningConnectSequence) {
    Fixture f(std::string("tok"), 0.005);  // 10 s waits of 50 ms
    f.c().connection().set_has_connected_once(true);
    // Set before the monitor starts, so that even its first pass finds a connect sequence running.
    f.view->connect_sequence_active = true;
    LogCapture logs;
    f.client->start_monitoring();
    // This line is logged on each waiting pass, so the tests count it to know how many passes have
    // gone by.
    const std::string waiting = "[WS_CLIENT] Monitor activo - esperando backend (" + f.dead + ") o reconexión manual";
    ASSERT_TRUE(wait_until([&] { return count_logs(logs, waiting) >= 3; }));
    EXPECT_TRUE(f.view->log.of("show_reconnect").empty());
    // It still probes on every pass.
    EXPECT_GE(count_logs(logs, "[WS_CLIENT] Error verificando Socket.IO en "), 3u);

    f.view->connect_sequence_active = false;
    ASSERT_TRUE(wait_until([&] { return !f.view->log.of("show_reconnect").empty(); }));
    // The count is taken after the reconnect state has appeared, and three further passes are
    // awaited. A monitor that asked on every pass would have logged more than one request by then.
    const std::size_t passes = count_logs(logs, waiting);
    ASSERT_TRUE(wait_until([&] { return count_logs(logs, waiting) >= passes + 3; }));
    // Once per loss.
    ASSERT_EQ(f.view->log.of("show_reconnect").size(), 1u);
    EXPECT_EQ(f.view->log.of("show_reconnect")[0].event, "monitor_disconnected");
    f.client->stop_monitoring();
}

TEST(BackendReconnection, ManualOperations) {
    {
        Fixture f;
        LogCapture logs;
        f.c().reconnection().force_reconnect();
        EXPECT_TRUE(logs.contains(LogLevel::Warning, "[WS_CLIENT] No hay cliente Socket.IO para reconectar"));
    }
    {
        Fixture f;
        f.c().connection().set_reconnect_attempts(3);
        f.c().connection().set_last_error_message("x");
        // These two messages are read from standard output rather than from the log capture. The
        // counter and error text are given values first, so that their reset can be seen.
        const std::string out = stdout_of([&] { f.c().reconnection().force_reconnect_from_error(); });
        EXPECT_NE(out.find("[WS_CLIENT] 🔄 Usuario solicitó reconexión desde estado de error"), std::string::npos);
        EXPECT_NE(out.find("[WS_CLIENT] 🔄 Intentos de reconexión reiniciados"), std::string::npos);
        EXPECT_EQ(f.c().connection().reconnect_attempts(), 0);
        EXPECT_FALSE(f.c().connection().last_error_message());
        EXPECT_EQ(f.island(), std::vector<std::string>{"set-reconnecting"});
        EXPECT_FALSE(f.c().monitor().monitoring());  // the connect failed: no monitor
    }
    // The delay is picked by the attempt count; 0 picks the longest.
    const std::pair<int, int> delays[] = {{0, 120}, {1, 30}, {2, 60}, {3, 120}, {7, 120}};
    for (const auto& [attempts, delay] : delays) {
        // At this scale the longest delay of 120 s takes 12 ms, while the log text still names the
        // unscaled seconds.
        Fixture f(std::string("tok"), 0.0001);
        f.c().connection().set_reconnect_attempts(attempts);
        LogCapture logs;
        f.c().reconnection()._reconnect_with_delay();
        EXPECT_TRUE(logs.contains(LogLevel::Info,
                                  "[WS_CLIENT] Esperando " + std::to_string(delay) + "s antes de reconectar..."))
            << attempts;
        // The host is probed after the wait, and this warning shows that the delay ran to its end
        // before the step gave up.
        EXPECT_TRUE(logs.contains(LogLevel::Warning, "[WS_CLIENT] Servidor sigue no disponible, saltando reconexión"));
    }
}

TEST(BackendReconnection, StatusWithoutTokenOrSocket) {
    Fixture f(std::nullopt);
    const Json status = f.c().events().get_status();
    std::vector<std::string> keys;
    for (auto it = status.begin(); it != status.end(); ++it) keys.push_back(it.key());
    // Iteration follows the order in which the keys were inserted, so this comparison fixes the
    // order of the snapshot's fields as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"connected", "socket_id", "uptime", "reconnect_attempts", "nba_count",
                                              "last_heartbeat", "host", "jwt_preview"}));
    EXPECT_EQ(status["socket_id"], "N/A");
    EXPECT_EQ(status["jwt_preview"], "None");
    EXPECT_EQ(status["uptime"], 0);
    EXPECT_TRUE(status["last_heartbeat"].is_null());
    EXPECT_EQ(status["host"], f.dead);
    // A token that is present but as short as "tok" shows none of its characters, and remains
    // distinct from the "None" of no token.
    EXPECT_EQ(Fixture().c().events().get_status()["jwt_preview"], "...");
}

}  // namespace stelvane
