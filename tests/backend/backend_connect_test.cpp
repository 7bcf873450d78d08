// ctest: TIMEOUT 240
// Connecting the backend client to the real Node socket.io 4.8 server with an
// express /api/me on loopback: token check, endpoint probe, handshake, the
// handler table and the connection events as the overlay sees them.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "backend/backend_test_support.h"
#include "backend/simple_websocket_client.h"
#include "base/log_capture.h"
#include "net/node_peer.h"
#include "net/socketio_client.h"
#include "support/file_environment.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace stelvane {

namespace {

// Each test starts a scripted Node server, builds a client through the fixture and checks one
// connect or loss from four sides: the lines the server prints, the captured log, the calls
// recorded by the view and handlers, and the Qt signals. A connect runs the token check, then the
// probe, then the handshake, and the tables change one server answer to see where that chain
// stops. A server answer has to be acknowledged before the client connects. Signals may arrive
// through the event loop, so tests pump it before comparing them.
STELVANE_FILE_ENVIRONMENT(new BackendTestFolders);

// A line without a type reads as an empty string, so it simply doesn't match instead of throwing.
bool type_is(const Json& j, const char* type) {
    return j.value("type", "") == type;
}

// Holds the recorders a client reports to. Tests create their client as a local, so it is
// destroyed before these members, and the signal lambdas that capture the fixture can't outlive
// it.
class BackendConnectTest : public ::testing::Test {
public:
    void SetUp() override { server = start("realtime/server.js"); }

    // Uses EXPECT because a gtest ASSERT can't be used in a function that returns a value. A
    // server that fails to listen is therefore recorded as a failure, but the test carries on with
    // the peer.
    static std::unique_ptr<NodePeer> start(const std::string& script, std::vector<std::string> args = {}) {
        auto peer = std::make_unique<NodePeer>(script, args);
        EXPECT_GT(peer->wait_listening(), 0);
        return peer;
    }

    // host: the realtime endpoint (default: the server); api: /api/me's base (default: the server).
    std::unique_ptr<SimpleWebSocketClient> make_client(std::optional<std::string> token = std::string("good-token"),
                                                       std::string host = "", std::string api = "",
                                                       int namespace_wait_ms = 20000) {
        // The server, view and handlers are read here, at creation. A test that replaces any of
        // them must do so before calling this, or the client keeps reporting to the old ones.
        BackendClientEnvironment env;
        // The token check has its own base address, so a test can break /api/me while the realtime
        // endpoint stays healthy, or the other way round.
        env.api_host = api.empty() ? server->http_url() : api;
        env.handlers = handlers;
        env.namespace_wait_ms = namespace_wait_ms;
        env.probe_timeout_ms = 3000;
        env.me_timeout_ms = 5000;
        auto c =
            std::make_unique<SimpleWebSocketClient>(token, host.empty() ? server->http_url() : host, view, Json(), env);
        // The client itself is the context object: a signal emitted on another thread is queued to
        // the client's thread and runs only when events are processed there, and destroying the
        // client drops the connection.
        QObject::connect(c.get(), &SimpleWebSocketClient::connection_state_changed, c.get(),
                         [this](bool up) { signals_seen.push_back(up ? "state:true" : "state:false"); });
        QObject::connect(c.get(), &SimpleWebSocketClient::session_invalidated, c.get(), [this](const QString& r) {
            signals_seen.push_back("invalidated");
            reasons.push_back(r.toStdString());
        });
        // The id is dumped as JSON, so a cleared stream shows up as "stream:null" and differs from
        // any quoted id.
        QObject::connect(c.get(), &SimpleWebSocketClient::stream_id_changed, c.get(),
                         [this](const Json& id) { signals_seen.push_back("stream:" + id.dump()); });
        return c;
    }

    // Counts what the server has printed so far, without waiting. A check for an exact count needs
    // an earlier wait or a finished connect to mean anything.
    std::size_t count_type(const char* type) const {
        return server->count([type](const Json& j) { return type_is(j, type); });
    }

    std::unique_ptr<NodePeer> server;
    std::shared_ptr<RecordingView> view = std::make_shared<RecordingView>();
    std::shared_ptr<RecordingHandlers> handlers = std::make_shared<RecordingHandlers>();
    std::vector<std::string> signals_seen;
    std::vector<std::string> reasons;
};

}  // namespace

// Follows one successful connect through all its steps, then repeats the call to show that an open
// connection short-circuits it.
TEST_F(BackendConnectTest, TokenCheckThenProbeThenHandshake) {
    auto client = make_client();
    LogCapture logs;
    ASSERT_TRUE(client->connect());
    auto& c = client->core();
    EXPECT_TRUE(c.connection().connected());
    EXPECT_TRUE(c.connection().has_connected_once());
    EXPECT_TRUE(c.connection().start_time().has_value());

    ASSERT_TRUE(server->wait_type("connection"));  // its stdout may trail the socket
    const auto lines = server->lines();
    // -1 means not seen, and only the first line of each type is kept, so later repeats can't
    // disturb the order check.
    int me = -1, probe = -1, auth = -1;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
        if (type_is(lines[i], "me") && me < 0) me = i;
        if (type_is(lines[i], "probe") && probe < 0) probe = i;
        if (type_is(lines[i], "auth") && auth < 0) auth = i;
    }
    // The chained comparison also proves presence. Positions 1, 2 and 3 pass; with no probe line,
    // probe stays -1 and probe > me fails. It is an ASSERT because the indices are used on lines
    // right after it.
    ASSERT_TRUE(me >= 0 && probe > me && auth > probe) << me << " " << probe << " " << auth;
    EXPECT_EQ(lines[me]["authorization"], "Bearer good-token");
    EXPECT_EQ(lines[me]["ua"], "StelvaneDesktop/AuthValidation");
    EXPECT_EQ(lines[probe]["ua"], "StelvaneDesktop/SocketIOProbe");
    EXPECT_EQ(lines[probe]["connection"], "close");
    // regex_match must cover the whole URL, so an extra or reordered query parameter fails.
    // Thirteen digits is the width of a present-day Unix time in milliseconds.
    EXPECT_TRUE(std::regex_match(lines[probe]["url"].get<std::string>(),
                                 std::regex(R"(/socket\.io/\?transport=websocket&EIO=4&t=\d{13})")));
    EXPECT_EQ(lines[auth]["auth"], (Json{{"token", "good-token"}}));

    EXPECT_TRUE(logs.contains(LogLevel::Info, "[WS_CLIENT] Conectando a: " + server->http_url()));
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[WS_CLIENT] Conectado exitosamente"));
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[WS_CONNECT] CONNECT Socket ID: " + c.sio()->sid()));
    // The connect event asked for the status and the other start-of-session data.
    EXPECT_TRUE(server->wait_for([](const Json& j) { return j.value("event", "") == "request:status"; }));
    // These three handler calls come from the connect itself, once each. The routing test further
    // down counts them in its total.
    EXPECT_EQ(handlers->log.of("restore_capture").size(), 1u);
    EXPECT_EQ(handlers->log.of("conversation_commands").size(), 1u);
    EXPECT_EQ(handlers->log.of("connect_twitch_chat").size(), 1u);
    EXPECT_EQ(view->log.of("release_idle").size(), 1u);
    // connect() can return before the state signal is delivered, so the loop is pumped until
    // something arrives, and the comparison then rules out a second signal.
    ASSERT_TRUE(wait_until([&] { return !signals_seen.empty(); }));
    EXPECT_EQ(signals_seen, std::vector<std::string>{"state:true"});

    // Already connected: true at once, nothing sent, nothing logged.
    LogCapture quiet;
    const std::size_t before = server->line_count();
    EXPECT_TRUE(client->connect());
    EXPECT_EQ(server->line_count(), before);
    EXPECT_TRUE(quiet.records().empty());
}

TEST_F(BackendConnectTest, NoTokenSendsNothing) {
    // An absent token and an empty one must behave alike: a warning, no request at all, and
    // auto-reconnect not allowed.
    for (auto token : {std::optional<std::string>(), std::optional<std::string>("")}) {
        auto client = make_client(token);
        LogCapture logs;
        EXPECT_FALSE(client->connect());
        EXPECT_TRUE(logs.contains(LogLevel::Warning, "[WS_CLIENT] No hay JWT disponible"));
        EXPECT_FALSE(client->core().connection().auto_reconnect_allowed());
    }
    EXPECT_EQ(server->line_count(), 1u);  // only "listening"
}

// Only 401 and 403 end the session. With 500, 404 or an unexpected 204 the client warns and still
// goes on to connect. The logged body is trimmed, so " boom \n" becomes "boom", and an empty one
// is written as "sin cuerpo".
TEST_F(BackendConnectTest, TokenCheckAnswersTable) {
    struct Case {
        int status;
        const char* body;
        bool connects;
        const char* warning;
        const char* reason;  // invalidation reason, or nullptr
    };
    const Case cases[] = {
        {401, "token expired", false, "[WS_CLIENT] Validación JWT /api/me -> 401: token expired",
         "backend rechazó JWT (401): token expired)"},
        {403, "", false, "[WS_CLIENT] Validación JWT /api/me -> 403: sin cuerpo",
         "backend rechazó JWT (403): sin cuerpo)"},
        {500, " boom \n", true, "[WS_CLIENT] Validación JWT /api/me -> 500: boom", nullptr},
        {404, "", true, "[WS_CLIENT] Validación JWT /api/me -> 404: sin cuerpo", nullptr},
        {204, "", true, "[WS_CLIENT] Validación inesperada /api/me -> HTTP 204", nullptr},
    };
    for (const auto& c : cases) {
        // A fresh server per row starts with no printed lines, so the zero counts below belong to
        // this row alone.
        server = start("realtime/server.js");
        signals_seen.clear();
        reasons.clear();
        // The acknowledgement must be in before connect() starts. Otherwise the token check could
        // still get the stock answer.
        server->command({{"cmd", "me"}, {"status", c.status}, {"body", c.body}});
        ASSERT_TRUE(server->wait_type("ack"));
        auto client = make_client();
        LogCapture logs;
        EXPECT_EQ(client->connect(), c.connects) << c.status;
        EXPECT_TRUE(logs.contains(LogLevel::Warning, c.warning)) << c.status << "\n" << logs.dump();
        EXPECT_EQ(client->core().connection().session_invalidated_flag(), c.reason != nullptr) << c.status;
        if (c.reason) {
            // A rejected token stops the chain at its first step, so neither the probe nor the
            // handshake reaches the server.
            EXPECT_EQ(count_type("probe"), 0u) << c.status;
            EXPECT_EQ(count_type("auth"), 0u) << c.status;
            ASSERT_TRUE(wait_until([&] { return signals_seen.size() >= 2; })) << c.status;
            EXPECT_EQ(signals_seen, (std::vector<std::string>{"state:false", "invalidated"})) << c.status;
            EXPECT_EQ(reasons, std::vector<std::string>{c.reason}) << c.status;
            // Rejected again while still invalidated: false, silently.
            LogCapture again;
            EXPECT_FALSE(client->connect());
            EXPECT_FALSE(again.contains_substring("Sesión inválida detectada"));
            // Gives a queued duplicate time to arrive. Without this pump the count would still be
            // 2 even if the second attempt had signalled again.
            process_events_for(50);
            EXPECT_EQ(signals_seen.size(), 2u);
        }
    }
}

TEST_F(BackendConnectTest, UnreachableApiLetsTheProbeDecide) {
    // Starting a server and killing it yields a well-formed loopback address that nothing answers
    // on any more.
    auto dead = start("realtime/server.js");
    const std::string dead_url = dead->http_url();
    dead->kill_now();
    // The empty host falls back to the live server, so only the token check fails. Being unable to
    // ask is not a rejection, and connect() still succeeds.
    auto client = make_client(std::string("good-token"), "", dead_url);
    LogCapture logs;
    EXPECT_TRUE(client->connect());
    EXPECT_TRUE(logs.contains_substring("[WS_CLIENT] No se pudo validar JWT contra backend: "));
}

// Status 400 alone doesn't make an endpoint count as up: the stock engine.io error passes, while a
// plain "Bad request" or a JSON body with a different error fails. A 200 passes even with an empty
// body.
TEST_F(BackendConnectTest, ProbeAnswersTable) {
    struct Case {
        int status;  // 0: the stock engine.io answer (400 with its JSON error)
        const char* body;
        bool up;
        const char* log;
    };
    const Case cases[] = {
        {0, "", true, nullptr},
        {200, "", true, nullptr},
        {204, "", false, "[WS_CLIENT] Probe Socket.IO devolvió HTTP 204: "},
        {404, "", false, "[WS_CLIENT] Error verificando Socket.IO en "},
        {503, "", false, "[WS_CLIENT] Error verificando Socket.IO en "},
        {400, "Bad request", false, "[WS_CLIENT] Error verificando Socket.IO en "},
        {400, R"({"error":"nope"})", false, "[WS_CLIENT] Error verificando Socket.IO en "},
    };
    for (const auto& c : cases) {
        server = start("realtime/server.js");
        // Status 0 leaves the server's own probe answer in place, so no command is sent and there
        // is no acknowledgement to wait for.
        if (c.status) {
            server->command({{"cmd", "probe"}, {"status", c.status}, {"body", c.body}});
            ASSERT_TRUE(server->wait_type("ack"));
        }
        auto client = make_client();
        LogCapture logs;
        EXPECT_EQ(client->connect(), c.up) << c.status << " " << c.body;
        if (c.up) {
            EXPECT_TRUE(server->wait_type("auth")) << c.status;
            continue;
        }
        EXPECT_EQ(count_type("auth"), 0u) << c.status;
        EXPECT_TRUE(logs.contains_substring(c.log)) << c.status << "\n" << logs.dump();
        // The std::string makes this compare text; two const char pointers would be compared by
        // address. The 204 row has its own message and skips the trace check.
        if (c.log == std::string("[WS_CLIENT] Error verificando Socket.IO en ")) {
            // An answered failure is logged as a raised one is: with its trace on the next line.
            bool traced = false;
            // Level, opening text and trace must all be found in the same record. Separate checks
            // could be satisfied by unrelated log lines.
            for (const auto& r : logs.records())
                traced |= r.level == LogLevel::Error && r.message.rfind(c.log, 0) == 0 &&
                          r.message.find("\nhttp_request: ") != std::string::npos;
            EXPECT_TRUE(traced) << c.status << "\n" << logs.dump();
        }
        EXPECT_TRUE(logs.contains(LogLevel::Error, "[WS_CLIENT] Servidor no disponible en " + server->http_url()));
        EXPECT_TRUE(logs.contains(LogLevel::Info,
                                  "[WS_CLIENT] Habilitando reconexión automática de arranque: "
                                  "endpoint Socket.IO todavía no disponible"));
        EXPECT_TRUE(client->core().connection().auto_reconnect_allowed());
        // The first failure already allowed auto-reconnect, so a second one fails just the same
        // but doesn't announce it again.
        LogCapture second;
        EXPECT_FALSE(client->connect());
        EXPECT_FALSE(second.contains_substring("Habilitando reconexión automática"));
    }
    // The warning names the probe URL with its time stamp.
    server = start("realtime/server.js");
    server->command({{"cmd", "probe"}, {"status", 204}});
    ASSERT_TRUE(server->wait_type("ack"));
    auto client = make_client();
    LogCapture logs;
    EXPECT_FALSE(client->connect());
    // The expected text stops at "t=" because the stamp that follows changes with each probe.
    const std::string prefix = "[WS_CLIENT] Probe Socket.IO devolvió HTTP 204: " + server->http_url() +
                               "/socket.io/?transport=websocket&EIO=4&t=";
    EXPECT_TRUE(logs.contains_substring(prefix)) << logs.dump();
}

// A failed probe turns auto-reconnect on only for a client that has never connected. After a first
// connection the flag keeps whatever value it had.
TEST_F(BackendConnectTest, FailedProbeAfterAFirstConnectionLeavesAutoReconnectAlone) {
    auto client = make_client();
    ASSERT_TRUE(client->connect());
    server->command({{"cmd", "disconnect"}});
    // The loss must be noticed first, because connect() on a client that still counts as connected
    // returns true without probing.
    ASSERT_TRUE(wait_until([&] { return !client->core().connection().connected(); }));
    server->command({{"cmd", "probe"}, {"status", 503}});
    ASSERT_TRUE(server->wait_type("ack"));
    // Set to false explicitly, since a failed probe that wrongly switched it on would go unnoticed
    // if it were already true.
    client->core().connection().set_auto_reconnect_allowed(false);
    EXPECT_FALSE(client->connect());
    EXPECT_FALSE(client->core().connection().auto_reconnect_allowed());
}

// This token gets past the HTTP check and is refused only when the namespace is joined. The
// outcome matches a 401: session invalidated, auto-reconnect off, one reason, and no ordinary
// connection error in the log.
TEST_F(BackendConnectTest, RefusedNamespaceInvalidatesTheSession) {
    auto client = make_client(std::string("stale-token"));
    LogCapture logs;
    EXPECT_FALSE(client->connect());
    EXPECT_TRUE(client->core().connection().session_invalidated_flag());
    EXPECT_FALSE(client->core().connection().auto_reconnect_allowed());
    ASSERT_TRUE(wait_until([&] { return signals_seen.size() >= 2; }));
    // Pumps a little longer after the two expected signals, so that a second invalidation would
    // show up in the comparison.
    process_events_for(50);
    EXPECT_EQ(signals_seen, (std::vector<std::string>{"state:false", "invalidated"}));
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(reasons[0], "backend rechazó JWT en WebSocket (connect_error): {'message': 'invalid token'})");
    EXPECT_FALSE(logs.contains_substring("[WS_CLIENT] Error de conexión"));
    EXPECT_FALSE(logs.contains_substring("Habilitando reconexión automática"));
}

// Silence is not a refusal. When the namespace answer doesn't come, the session stays valid,
// auto-reconnect is allowed and no signal is sent, unlike the refused case above.
TEST_F(BackendConnectTest, UnconfirmedNamespaceIsAnOrdinaryHandshakeFailure) {
    auto fake = start("realtime/raw_ws_server.js", {"--mode", "silent-namespace"});
    // The token check goes to the normal server and only the realtime endpoint is the silent one.
    // The 500 ms wait replaces the default 20000 ms, which this test would otherwise sit through.
    auto client = make_client(std::string("good-token"), fake->http_url(), server->http_url(), 500);
    LogCapture logs;
    EXPECT_FALSE(client->connect());
    EXPECT_FALSE(client->core().connection().session_invalidated_flag());
    EXPECT_TRUE(client->core().connection().auto_reconnect_allowed());
    EXPECT_TRUE(logs.contains(LogLevel::Info,
                              "[WS_CLIENT] Habilitando reconexión automática de arranque: handshake "
                              "Socket.IO falló: One or more namespaces failed to connect: "));
    EXPECT_TRUE(
        logs.contains(LogLevel::Error, "[WS_CLIENT] Error de conexión: One or more namespaces failed to connect: "));
    process_events_for(100);
    EXPECT_TRUE(signals_seen.empty());
}

TEST_F(BackendConnectTest, TwoConnectsNeverOverlap) {
    // The 1500 ms delay holds the first connect inside its token check long enough for the second
    // thread to arrive while it is still running.
    server->command({{"cmd", "me"}, {"status", 200}, {"body", "{}"}, {"delay", 1500}});
    ASSERT_TRUE(server->wait_type("ack"));
    auto client = make_client();
    LogCapture logs;
    std::atomic<int> wins{0}, losses{0};
    std::vector<std::thread> threads;
    // The conditional picks one of the two atomics by reference, so the increment lands on the
    // shared counter whichever thread finishes first.
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] { (client->connect() ? wins : losses)++; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wins, 1);
    EXPECT_EQ(losses, 1);
    ASSERT_TRUE(server->wait_type("connection"));
    // Leaves time for a second attempt's lines to arrive before the exact counts. The losing call
    // returns false without sending even a token check.
    process_events_for(100);
    EXPECT_EQ(count_type("me"), 1u);
    EXPECT_EQ(count_type("connection"), 1u);
    EXPECT_TRUE(logs.contains(LogLevel::Warning, "[WS_CLIENT] Ya hay una conexión en curso; se descarta este intento"));
}

// Checks that each event reaches its handler once, and that a reconnect doesn't register the table
// a second time.
TEST_F(BackendConnectTest, HandlerTableRoutesEachEventOnce) {
    auto client = make_client();
    ASSERT_TRUE(client->connect());
    auto sio = client->core().sio();
    EXPECT_EQ(sio->handler_count(), 63u);
    const Json p = {{"streamId", "s-1"}, {"n", 1}};
    for (const char* e : {"twitch:chat:message", "conversation:history", "stream:active", "stream:inactive",
                          "nba:received", "tool:execute", "preferences:updated", "interview:open",
                          "update-stream-params", "chat:link:preview:error", "brand:new:event"})
        server->command({{"cmd", "emit"}, {"event", e}, {"args", Json::array({p})}});
    // Sent last, so once the heartbeat is noted the client has already been given the events
    // before it.
    server->command({{"cmd", "emit"}, {"event", "heartbeat"}});
    ASSERT_TRUE(
        wait_until([&] { return handlers->log.size() >= 11 && client->core().connection().last_heartbeat(); }, 10000))
        << handlers->log.size();
    std::vector<std::pair<std::string, std::string>> routed;
    for (const auto& c : handlers->log.calls()) {
        // The distinctive payload separates the emitted events from the calls made on connect.
        // Eleven events are sent but eight are expected: tool:execute, preferences:updated and
        // brand:new:event must not show up here.
        if (c.payload == p) routed.emplace_back(c.what, c.event);
        EXPECT_FALSE(c.on_ui_thread) << c.what;  // handlers run on the receive thread
    }
    // Order matters as well as content. Where one handler serves several events, as
    // _on_chat_widget_event does, the event name is recorded too; the others record an empty one.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"_on_chat_widget_event", "twitch:chat:message"},
        {"_on_conversation_event", "conversation:history"},
        {"_on_stream_active", ""},
        {"_on_stream_inactive", ""},
        {"_on_nba", ""},
        {"_on_interview_open", ""},
        {"_on_update_stream_params", ""},
        {"_on_chat_widget_event", "chat:link:preview:error"},
    };
    EXPECT_EQ(routed, expected);

    // A loss and a new connect reuse the same Socket.IO client and its table.
    server->command({{"cmd", "disconnect"}});
    ASSERT_TRUE(wait_until([&] { return !client->core().connection().connected(); }));
    ASSERT_TRUE(client->connect());
    EXPECT_EQ(client->core().sio(), sio);
    EXPECT_EQ(sio->handler_count(), 63u);
    // The second connect makes its own handler calls, so the log is emptied before the next event
    // is sent.
    handlers->log.clear();
    server->command({{"cmd", "emit"}, {"event", "stream:error"}, {"args", Json::array({p})}});
    ASSERT_TRUE(wait_until([&] { return handlers->log.of("_on_stream_error").size() == 1; }));
    // The wait above ends at the first call. This pause lets a duplicate registration show itself
    // as a second one.
    process_events_for(100);
    EXPECT_EQ(handlers->log.of("_on_stream_error").size(), 1u);
}

// Compares a deliberate disconnect by the server with a connection that breaks. The broken one
// keeps the stream and shows reconnecting; the deliberate one clears the stream, blocks injections
// on the island and offers a manual reconnect.
TEST_F(BackendConnectTest, LossesAsTheOverlaySeesThem) {
    struct Case {
        const char* name;
        bool transient;
        const char* reason;
    };
    for (const Case& c :
         {Case{"server disconnect", false, "server disconnect"}, Case{"server killed", true, "transport error"}}) {
        server = start("realtime/server.js");
        // New recorders for each row, created before the client that will hold them, so calls from
        // the previous row can't be counted.
        view = std::make_shared<RecordingView>();
        handlers = std::make_shared<RecordingHandlers>();
        signals_seen.clear();
        auto client = make_client();
        ASSERT_TRUE(client->connect()) << c.name;
        // Gives the loss something to keep or clear. Setting it here emits no stream signal, which
        // is why the lists below hold none for "s-9".
        client->core().handler_state().set_current_stream_id("s-9");
        if (c.transient)
            server->kill_now();
        else
            server->command({{"cmd", "disconnect"}});
        ASSERT_TRUE(wait_until([&] { return !view->log.of("chat").empty(); })) << c.name;
        auto chat = view->log.of("chat")[0];
        EXPECT_EQ(chat.event, "twitch:chat:status");
        EXPECT_EQ(chat.payload, (Json{{"connected", false}, {"reason", c.reason}})) << c.name;
        EXPECT_EQ(client->core().handler_state().preserve_stream_on_disconnect(), c.transient) << c.name;
        EXPECT_EQ(client->core().connection().auto_reconnect_allowed(), c.transient) << c.name;
        EXPECT_EQ(client->core().handoff()._island_block_injections(), !c.transient) << c.name;
        // The view call waited for above can come before the queued signals, so they are delivered
        // here before the lists are compared.
        process_events_for(100);
        if (c.transient) {
            EXPECT_EQ(client->core().handler_state().current_stream_id(), std::optional<std::string>("s-9"));
            ASSERT_EQ(view->log.of("island").size(), 1u);
            EXPECT_EQ(view->log.of("island")[0].event, "set-reconnecting");
            EXPECT_EQ(signals_seen, (std::vector<std::string>{"state:true", "state:false"}));
        } else {
            EXPECT_FALSE(client->core().handler_state().current_stream_id());
            ASSERT_EQ(view->log.of("show_reconnect").size(), 1u);
            EXPECT_EQ(view->log.of("show_reconnect")[0].event, "server disconnect");
            EXPECT_EQ(handlers->log.of("clear_activation").at(0).event, "disconnect_not_transient");
            EXPECT_EQ(signals_seen, (std::vector<std::string>{"state:true", "state:false", "stream:null"}));
        }
    }
}

// A disconnect asked for by the client is finished when the call returns: connection down,
// monitoring stopped, cards cleared and the view told.
TEST_F(BackendConnectTest, OwnDisconnectRunsTheHandlerOnTheCallingThread) {
    auto client = make_client();
    ASSERT_TRUE(client->connect());
    // Monitoring has to be running first, or finding it stopped afterwards would prove nothing.
    client->start_monitoring();
    LogCapture logs;
    client->core().events().disconnect();
    EXPECT_FALSE(client->core().connection().connected());
    EXPECT_FALSE(client->core().monitor().monitoring());
    EXPECT_EQ(handlers->log.of("clear_cards").size(), 1u);
    // The disconnect handler already ran here, before disconnect() returned.
    ASSERT_EQ(view->log.of("chat").size(), 1u);
    EXPECT_EQ(view->log.of("chat")[0].payload["reason"], "client disconnect");
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[WS_DISCONNECT] DISCONNECT (motivo: client disconnect)"));
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[WS_CLIENT] Desconectado"));
    auto gone = server->wait_type("disconnect");
    // Each side has its own name for the same event: the client reports "client disconnect", the
    // server "client namespace disconnect". The server's text shows that it received a proper
    // goodbye and not just a closed socket.
    ASSERT_TRUE(gone);
    EXPECT_EQ((*gone)["reason"], "client namespace disconnect");
}

}  // namespace stelvane
