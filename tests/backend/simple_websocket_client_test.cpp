// The backend client without a network: construction, the island gates and
// the hand-off to the UI thread, the session invalidation rules and the URL
// builders.
#include "backend/simple_websocket_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/cdp/cdp_tool_executor.h"
#include "app/config/config.h"
#include "backend/backend_test_support.h"
#include "backend/backend_urls.h"
#include "backend/client_tool_dispatcher.h"
#include "base/log_capture.h"
#include "support/captured_output.h"
#include "support/file_environment.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace stelvane {

namespace {

STELVANE_FILE_ENVIRONMENT(new BackendTestFolders);

// Both signals go into one list because their relative order is part of what is checked.
struct Emitted {
    std::vector<std::string> order;
    std::vector<QString> reasons;
};

// The client is also the context object of the connections, so a signal emitted on a worker thread
// is queued and runs on the client's own thread. The lists therefore need no lock, but they fill
// only while the event loop runs. The Emitted must stay alive as long as signals can arrive.
void record_signals(SimpleWebSocketClient& c, Emitted& e) {
    QObject::connect(&c, &SimpleWebSocketClient::connection_state_changed, &c,
                     [&e](bool up) { e.order.push_back(up ? "state:true" : "state:false"); });
    QObject::connect(&c, &SimpleWebSocketClient::session_invalidated, &c, [&e](const QString& r) {
        e.order.push_back("invalidated");
        e.reasons.push_back(r);
    });
}

}  // namespace

TEST(SimpleWebSocketClientConstruction, DefaultsFromTheSettings) {
    LogCapture logs;
    SimpleWebSocketClient client;
    auto& c = client.core();
    EXPECT_EQ(c.connection().host(), config().SOCKET_HOST);
    // The host keeps its capital letters here; they are folded only when a URL is built from it.
    EXPECT_EQ(c.connection().host(), "https://Realtime.Example.test");
    EXPECT_FALSE(c.connection().jwt_token());
    EXPECT_FALSE(c.webview_ref());
    // Construction makes no Socket.IO connection and leaves reconnection off until something
    // allows it.
    EXPECT_FALSE(c.sio());
    EXPECT_FALSE(c.connection().connected());
    EXPECT_FALSE(c.connection().auto_reconnect_allowed());
    EXPECT_EQ(c.handler_state()._conversation_sessions_path(), config().CONFIG_DIR + "/conversation_sessions.json");
    // These events still pass while island injections are blocked; the gates table below runs
    // through them one by one.
    EXPECT_EQ(c.handoff()._island_block_allowlist(),
              (std::set<std::string>{"set-compact-idle", "set-offline", "set-reconnect", "set-reconnecting",
                                     "set-language"}));
    const auto cdp = c.desktop_tools().cdp_executor().settings();
    EXPECT_EQ(cdp.host, "127.0.0.1");
    EXPECT_EQ(cdp.port, 9222);
    EXPECT_FALSE(cdp.auto_launch);
    EXPECT_TRUE(cdp.headless);
    EXPECT_EQ(cdp.user_data_dir, config().APP_DATA_DIR + "/cdp_profile");
    EXPECT_FALSE(c.desktop_tools().cdp_executor().managed_port());
    EXPECT_TRUE(c.desktop_tools().tools().has_tool("jina_reader"));
    EXPECT_EQ(BackendClientCore::TRANSPORT_ERROR_RETRY_DELAYS, (std::array<int, 4>{3, 10, 30, 60}));
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[WS_CLIENT] Cliente Socket.IO inicializado"));
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[WS_CLIENT] Host: https://Realtime.Example.test"));

    // An empty host counts as not given and falls back to the configured one, while the token
    // passed beside it is kept.
    SimpleWebSocketClient empty_host(std::string("t"), std::string(""));
    EXPECT_EQ(empty_host.core().connection().host(), config().SOCKET_HOST);
    EXPECT_EQ(empty_host.core().connection().jwt_token(), std::optional<std::string>("t"));
}

TEST(SimpleWebSocketClientConstruction, BrowserSettingsAreNormalisedAndDriveTheExecutor) {
    BackendClientEnvironment env;
    auto handlers = std::make_shared<RecordingHandlers>();
    env.handlers = handlers;
    // The browser settings use the names of the web side. showBrowserWindow is the opposite of
    // headless, so true there must arrive as false in the executor.
    SimpleWebSocketClient client(
        std::nullopt, std::nullopt, nullptr,
        Json{{"cdpPort", 9333}, {"allowSystemChromeLaunch", true}, {"showBrowserWindow", true}}, env);
    const Json settings = client.core().handler_state().client_browser_settings();
    EXPECT_EQ(settings["cdpPort"], 9333);
    EXPECT_EQ(settings["enabled"], false);  // filled in by the normaliser
    const auto cdp = client.core().desktop_tools().cdp_executor().settings();
    EXPECT_EQ(cdp.port, 9333);
    EXPECT_TRUE(cdp.auto_launch);
    EXPECT_FALSE(cdp.headless);
    // No OBS settings were passed, yet the record is already complete with its default port, so
    // readers need not handle missing keys.
    EXPECT_EQ(client.core().handler_state().obs_settings()["port"], 4455);
}

TEST(SimpleWebSocketClientHandoff, ViewWithoutChatHostGetsOnlyTheIslandConnection) {
    // Both kinds of view get the island event; the chat event reaches only the one that has a chat
    // host.
    for (bool chat_host : {true, false}) {
        auto view = std::make_shared<RecordingView>(chat_host);
        SimpleWebSocketClient client(std::nullopt, std::nullopt, view);
        client.inject_chat_widget_event("twitch:chat:message", Json{{"text", "hola"}});
        client.inject_island_event("set-online");
        EXPECT_EQ(view->log.of("chat").size(), chat_host ? 1u : 0u);
        ASSERT_EQ(view->log.of("island").size(), 1u);
        if (chat_host) {
            EXPECT_EQ(view->log.of("chat")[0].payload, (Json{{"text", "hola"}}));
        }
    }
    // No view: no connection at all, the slot's warning is never reached.
    LogCapture logs;
    SimpleWebSocketClient lonely;
    lonely.inject_island_event("set-online");
    EXPECT_FALSE(logs.contains_substring("WebView ref no disponible"));
}

TEST(SimpleWebSocketClientHandoff, GatesTable) {
    struct Case {
        bool interview;
        bool blocked;
        const char* event;
        bool passes;
        const char* line;  // printed when dropped
    };
    // Two gates are covered. During an interview only a few events pass, among them those for the
    // interview itself; while blocked, only the allowlist does. The two lists differ:
    // set-reconnect passes the block but not the interview. In the row with both active, the
    // printed line shows that the block is checked first.
    const Case cases[] = {
        {true, false, "update-dashboard-params", false, "[WS_CLIENT] ⏸️ Inyección ignorada durante entrevista: "},
        {true, false, "set-reconnecting", true, nullptr},
        {true, false, "set-language", true, nullptr},
        {true, false, "set-reconnect", false, "[WS_CLIENT] ⏸️ Inyección ignorada durante entrevista: "},
        {true, false, "interview:checkpoint-state", true, nullptr},
        {false, true, "activate-marquee", false, "[WS_CLIENT] ⛔ Inyección bloqueada (modo manual idle): "},
        {false, true, "set-reconnect", true, nullptr},
        {false, true, "set-reconnecting", true, nullptr},
        {false, true, "set-offline", true, nullptr},
        {false, true, "set-compact-idle", true, nullptr},
        {false, true, "set-language", true, nullptr},
        {true, true, "set-online", false, "[WS_CLIENT] ⛔ Inyección bloqueada (modo manual idle): "},
        {false, false, "activate-marquee", true, nullptr},
    };
    for (const auto& c : cases) {
        auto view = std::make_shared<RecordingView>();
        SimpleWebSocketClient client(std::nullopt, std::nullopt, view);
        client.core().handoff().set_interview_flow_active(c.interview);
        client.core().handoff().set_island_block_injections(c.blocked);
        // The call comes from the UI thread, where delivery is direct, so the view's log is
        // complete on return and no event loop has to run.
        const std::string out = stdout_of([&] { client.inject_island_event(c.event, Json{{"n", 1}}); });
        EXPECT_EQ(view->log.of("island").size(), c.passes ? 1u : 0u) << c.event;
        if (c.line) {
            EXPECT_NE(out.find(std::string(c.line) + c.event), std::string::npos) << out;
        } else {
            EXPECT_NE(out.find(std::string("[WS_CLIENT] 🎯 Emitiendo señal para evento: ") + c.event),
                      std::string::npos);
            EXPECT_NE(out.find(std::string("[WS_CLIENT] ✅ Evento ") + c.event + " inyectado exitosamente"),
                      std::string::npos);
            EXPECT_EQ(view->log.of("island")[0].payload, (Json{{"n", 1}}));
        }
    }
}

TEST(SimpleWebSocketClientHandoff, SetOfflineEndsTheInterview) {
    auto view = std::make_shared<RecordingView>();
    SimpleWebSocketClient client(std::nullopt, std::nullopt, view);
    client.core().handoff().set_interview_flow_active(true);
    // The event passes the interview gate and clears the flag on its way. The dashboard update
    // after it, which the table shows being dropped during an interview, then goes through.
    client.inject_island_event("set-offline");
    EXPECT_FALSE(client.core().handoff()._interview_flow_active());
    client.inject_island_event("update-dashboard-params", Json{{"viewers", 3}});
    auto island = view->log.of("island");
    ASSERT_EQ(island.size(), 2u);
    EXPECT_EQ(island[0].event, "set-offline");
    EXPECT_EQ(island[1].event, "update-dashboard-params");
}

TEST(SimpleWebSocketClientHandoff, WorkerThreadPushesArriveQueuedAndInOrder) {
    auto view = std::make_shared<RecordingView>();
    SimpleWebSocketClient client(std::nullopt, std::nullopt, view);
    // The worker only queues its events. It is joined before the event loop runs, so the view's
    // log must still be empty at that point, and the wait then has to bring in 50 island events
    // and 1 chat event.
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) client.inject_island_event("e" + std::to_string(i), Json(i));
        client.inject_chat_widget_event("twitch:chat:message", Json("x"));
    });
    worker.join();
    EXPECT_EQ(view->log.size(), 0u);  // nothing before the UI thread's event loop runs
    ASSERT_TRUE(wait_until([&] { return view->log.size() == 51; }));
    auto island = view->log.of("island");
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(island[i].event, "e" + std::to_string(i));
        EXPECT_TRUE(island[i].on_ui_thread);
    }
    EXPECT_TRUE(view->log.of("chat")[0].on_ui_thread);

    // On the UI thread the overlay has it before inject_island_event returns.
    client.inject_island_event("now");
    EXPECT_EQ(view->log.of("island").back().event, "now");
}

TEST(SimpleWebSocketClientHandoff, DetachedViewDropsWithAWarning) {
    auto view = std::make_shared<RecordingView>();
    SimpleWebSocketClient client(std::nullopt, std::nullopt, view);
    // The view was present at construction, so the signal is connected, and only the reference
    // goes away. That is the difference from a client built without a view, which has no
    // connection and so logs no warning.
    client.set_webview_ref(nullptr);
    LogCapture logs;
    client.inject_island_event("set-online");
    EXPECT_TRUE(logs.contains(LogLevel::Warning, "[WS_CLIENT] WebView ref no disponible para set-online"));
    EXPECT_EQ(view->log.size(), 0u);
}

TEST(SimpleWebSocketClientHandoff, ShowBackendReconnect) {
    // With a view: the overlay's own operation, on the calling thread.
    auto view = std::make_shared<RecordingView>();
    SimpleWebSocketClient client(std::nullopt, std::nullopt, view);
    // Called from a worker on purpose: the overlay's operation is expected to run right there, not
    // to be queued for the UI thread.
    std::thread([&] { client.core().handoff()._show_island_backend_reconnect("transport error"); }).join();
    ASSERT_EQ(view->log.of("show_reconnect").size(), 1u);
    EXPECT_EQ(view->log.of("show_reconnect")[0].event, "transport error");
    EXPECT_FALSE(view->log.of("show_reconnect")[0].on_ui_thread);
    EXPECT_TRUE(client.core().handoff()._reconnect_ui_shown());
    // Running the event loop for a moment shows that no set-reconnect was queued in addition to
    // the direct call.
    process_events_for(50);
    EXPECT_TRUE(view->log.of("island").empty());

    // A failing overlay call, or no view at all: "set-reconnect" instead.
    view->throw_on_reconnect = true;
    client.core().handoff()._show_island_backend_reconnect("x");
    ASSERT_EQ(view->log.of("island").size(), 1u);
    EXPECT_EQ(view->log.of("island")[0].event, "set-reconnect");

    SimpleWebSocketClient bare;
    std::vector<std::string> got;
    // Without a view nobody listens to the signal, so the test connects its own slot to see the
    // fallback event.
    QObject::connect(&bare, &SimpleWebSocketClient::island_event_signal, &bare,
                     [&](const QString& e, const Json&) { got.push_back(e.toStdString()); });
    bare.core().handoff()._show_island_backend_reconnect();
    EXPECT_TRUE(bare.core().handoff()._reconnect_ui_shown());
    EXPECT_EQ(got, std::vector<std::string>{"set-reconnect"});
}

TEST(SimpleWebSocketClientHandoff, CatchAllPrintsTwoColouredLines) {
    SimpleWebSocketClient client;
    const std::string out = stdout_of([&] { client.core().handoff()._on_any_event("brand:new", Json{{"a", 1}}); });
    // The escape codes set a green background and black text and reset at the end of each line, so
    // the colours do not spill over. The data is printed with single quotes, in the style of a
    // Python dictionary and not as JSON.
    EXPECT_EQ(out,
              "\x1b[42m\x1b[30m[DEBUG] 🔍 EVENTO RECIBIDO: brand:new\x1b[0m\n"
              "\x1b[42m\x1b[30m[DEBUG] Data: {'a': 1}\x1b[0m\n");
}

TEST(SimpleWebSocketClientHandoff, RequestStatusWhileDisconnectedDoesNothing) {
    SimpleWebSocketClient client;
    LogCapture logs;
    client.request_status();
    EXPECT_TRUE(logs.records().empty());
}

TEST(SimpleWebSocketClientHandoff, CoreOutlivingTheQtObjectDeliversNothing) {
    auto view = std::make_shared<RecordingView>();
    auto client = std::make_unique<SimpleWebSocketClient>(std::nullopt, std::nullopt, view);
    // A second owner keeps the core alive after the Qt object is gone, as a background thread that
    // is still finishing would.
    auto core = client->shared_core();
    std::thread worker([core] { core->handoff().inject_island_event("late", Json(1)); });
    worker.join();
    // The worker has already been joined, so its event is waiting in the queue. Destroying the
    // receiver before the loop runs makes Qt discard it.
    client.reset();  // the queued hand-off dies with the Qt object
    process_events_for(50);
    core->handoff().inject_island_event("later");
    // The signal has no one to reach any more, but the session is still marked invalid in the
    // core's own state.
    core->connector()._invalidate_session("gone");
    process_events_for(50);
    EXPECT_TRUE(view->log.of("island").empty());
    EXPECT_TRUE(core->connection().session_invalidated_flag());
}

TEST(SimpleWebSocketClientSession, InvalidationOnceAndInOrder) {
    SimpleWebSocketClient client;
    Emitted e;
    record_signals(client, e);
    auto& c = client.core();
    // Set by hand so that the invalidation has something to undo: without them the flags checked
    // below would be false from the start.
    c.connection().set_auto_reconnect_allowed(true);
    c.connection().set_connected(true);
    {
        // A running monitor, inside its first wait of the reconnection schedule.
        LogCapture started;
        c.monitor().start_monitoring();
        // Waiting for this line makes sure that the monitor is already in its three-second wait
        // when the session is invalidated. The capture ends with the block, so these lines do not
        // enter the count of log records below.
        ASSERT_TRUE(wait_until([&] { return started.contains_substring("reintento en 3s (intento 1/4)"); }));
    }
    LogCapture logs;
    // The first call comes from a worker thread, so its signals are queued. The second finds the
    // session already invalid and changes nothing, so the first reason stays.
    std::thread([&] { c.connector()._invalidate_session("backend rechazó JWT (401): no)"); }).join();
    c.connector()._invalidate_session("second");
    ASSERT_TRUE(wait_until([&] { return e.order.size() >= 2; }));
    // Gives a repeated signal time to show up before the exact list is compared.
    process_events_for(30);
    EXPECT_EQ(e.order, (std::vector<std::string>{"state:false", "invalidated"}));
    EXPECT_EQ(e.reasons, std::vector<QString>{"backend rechazó JWT (401): no)"});
    EXPECT_TRUE(c.connection().session_invalidated_flag());
    EXPECT_FALSE(c.connection().auto_reconnect_allowed());
    EXPECT_FALSE(c.connection().connected());
    EXPECT_FALSE(c.monitor().monitoring());
    // The monitor has to end its wait early, not just have its flag cleared, so the loop itself is
    // watched as well.
    EXPECT_TRUE(wait_until([&] { return !c.monitor().monitor_loop_running(); }));
    EXPECT_EQ(c.connection().last_error_message(), std::optional<std::string>("backend rechazó JWT (401): no)"));
    EXPECT_EQ(logs.records().size(), 1u);
    EXPECT_TRUE(
        logs.contains(LogLevel::Warning, "[WS_CLIENT] Sesión inválida detectada: backend rechazó JWT (401): no)"));
}

TEST(SimpleWebSocketClientSession, RejectionMarkersTable) {
    struct Case {
        const char* error;
        bool rejects;
    };
    // The texts that reject speak of tokens, signatures, authorisation or a refused namespace, in
    // any mix of capitals. A refused connection or a blank text says nothing about the token, so
    // the session must survive it and the client can go on trying.
    const Case cases[] = {
        {"One or more namespaces failed to connect: /", true},
        {"{'message': 'invalid token'}", true},
        {"JWT expired", true},
        {"401 UNAUTHORIZED", true},
        {"Signature is invalid", true},
        {"auth rejected", true},
        {"Authentication failed", true},
        {"Connection refused", false},
        {"", false},
        {"   ", false},
    };
    for (const auto& c : cases) {
        // A new client for each row, because the invalid flag stays set and would carry over into
        // the next one.
        SimpleWebSocketClient client;
        EXPECT_EQ(client.core().connector()._maybe_invalidate_session_from_ws_error(c.error, "connect_error"),
                  c.rejects)
            << c.error;
        EXPECT_EQ(client.core().connection().session_invalidated_flag(), c.rejects) << c.error;
        if (c.rejects) {
            EXPECT_EQ(client.core().connection().last_error_message().value(),
                      std::string("backend rechazó JWT en WebSocket (connect_error): ") + c.error + ")");
        }
    }
}

TEST(SimpleWebSocketClientSession, StartupAutoReconnectSwitch) {
    SimpleWebSocketClient client;
    auto& c = client.core();
    LogCapture logs;
    c.connection()._enable_startup_autoreconnect("endpoint Socket.IO todavía no disponible");
    // The repeated call finds the switch already on and logs nothing, so a probe that fails many
    // times during start-up does not fill the log.
    c.connection()._enable_startup_autoreconnect("endpoint Socket.IO todavía no disponible");
    EXPECT_TRUE(c.connection().auto_reconnect_allowed());
    EXPECT_EQ(logs.records().size(), 1u);
    EXPECT_TRUE(logs.contains(LogLevel::Info,
                              "[WS_CLIENT] Habilitando reconexión automática de arranque: endpoint "
                              "Socket.IO todavía no disponible"));
    // The switch is for start-up only. Having connected once, or having lost the session, each is
    // enough to keep it off.
    for (int variant = 0; variant < 2; ++variant) {
        SimpleWebSocketClient other;
        if (variant == 0)
            other.core().connection().set_has_connected_once(true);
        else
            other.core().connection().set_session_invalidated_flag(true);
        other.core().connection()._enable_startup_autoreconnect("x");
        EXPECT_FALSE(other.core().connection().auto_reconnect_allowed());
    }
}

TEST(BackendUrls, SocketHttpBaseTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"wss://H.example", "https://h.example"},
        {"wss://h:443", "https://h"},
        {"https://h:8443/socket", "https://h:8443"},
        {"ws://h", "http://h"},
        {"ws://h:443", "http://h:443"},
        {"http://h:80", "http://h"},
        {"http://user:pw@h:3000/p?q#f", "http://h:3000"},
        {"http://", "http://localhost"},
        {"http://[::1]:3000", "http://[::1]:3000"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(backend_socket_http_base_url(in), out) << in;
    EXPECT_EQ(backend_api_base_url("https://api.example.test//"), "https://api.example.test");
    EXPECT_EQ(backend_socketio_probe_url("http://h", 1700000000123),
              "http://h/socket.io/?transport=websocket&EIO=4&t=1700000000123");

    SimpleWebSocketClient client;
    EXPECT_EQ(client.core().connector()._build_api_base_url() + "/api/me", "https://api.example.test/api/me");
    const std::string a = client.core().connector()._build_socketio_probe_url();
    // The last parameter is the time in milliseconds, so a short pause is enough to make the two
    // URLs differ.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    const std::string b = client.core().connector()._build_socketio_probe_url();
    EXPECT_EQ(a.rfind("https://realtime.example.test/socket.io/?transport=websocket&EIO=4&t=", 0), 0u) << a;
    EXPECT_NE(a, b);
}

TEST(SimpleWebSocketClientEvents, TransientLossTable) {
    struct Case {
        const char* reason;  // nullptr: none
        const char* last_error;
        bool connected_once;
        bool transient;
    };
    // A marker of a lost network in either the reason or the last error makes the loss transient,
    // even beside a plain \"server disconnect\". That plain text is compared as a whole, since
    // \"io server disconnect\" contains it and yet counts as transient. With no reason, or a blank
    // one, the answer depends on whether the client was ever connected.
    const Case cases[] = {
        {"transport error", nullptr, true, true},
        {"server disconnect", nullptr, true, false},
        {"client disconnect", nullptr, true, false},
        {"server disconnect", "Transport error: socket closed", true, true},
        {"server disconnect", "Connection reset by peer", true, true},
        {"client disconnect", "ping timeout", true, true},
        {"io server disconnect", nullptr, true, true},
        {"x", "io server disconnect", true, false},  // that marker counts in the reason only
        {nullptr, nullptr, true, true},
        {"  ", nullptr, true, true},
        {nullptr, nullptr, false, false},
    };
    for (const auto& c : cases) {
        SimpleWebSocketClient client;
        auto& core = client.core();
        core.connection().set_has_connected_once(c.connected_once);
        if (c.last_error) core.connection().set_last_error_message(std::string(c.last_error));
        // Keeps a missing reason apart from a blank one on the way in; both have to give the same
        // answer.
        const auto reason = c.reason ? std::optional<std::string>(c.reason) : std::nullopt;
        EXPECT_EQ(core.connection()._should_auto_reconnect(reason), c.transient) << (c.reason ? c.reason : "(none)");
    }
}

TEST(SimpleWebSocketClientEvents, StatusSnapshot) {
    SimpleWebSocketClient client;
    const Json status = client.core().events().get_status();
    // Comparing the dumped text also fixes the order of the keys, which a comparison of values
    // would not.
    EXPECT_EQ(status.dump(), R"({"connected":false,"socket_id":"N/A","uptime":0,"reconnect_attempts":0,"nba_count":0,)"
                             R"("last_heartbeat":null,"host":"https://Realtime.Example.test","jwt_preview":"None"})");

    BackendClientEnvironment env;
    env.clock = [] { return 1000.0; };
    SimpleWebSocketClient timed(std::string("t"), std::string("http://h"), nullptr, Json(), env);
    // With the clock fixed at 1000 the uptime is 1000 - 958.6 = 41.4, cut to 41 whole seconds.
    timed.core().connection().set_start_time(958.6);
    for (int card = 0; card < 3; ++card) timed.core().connection().count_nba();
    const Json s = timed.core().events().get_status();
    EXPECT_EQ(s["uptime"], 41);
    EXPECT_EQ(s["nba_count"], 3);
    // A token too short to shorten is not shown at all, so the preview never gives away a whole
    // token.
    EXPECT_EQ(s["jwt_preview"], "...");
}

TEST(SimpleWebSocketClientEvents, ConnectErrorsAreLoggedAtMostEveryFiveSeconds) {
    double now = 100.0;
    BackendClientEnvironment env;
    // The lambda reads the test's own variable, so time moves only when the test moves it and
    // nothing has to sleep.
    env.clock = [&now] { return now; };
    SimpleWebSocketClient client(std::nullopt, std::nullopt, nullptr, Json(), env);
    LogCapture logs;
    // Twenty errors 0.2 seconds apart run from 100.0 to 103.8, all within five seconds of the
    // first, so only that one is logged.
    for (int i = 0; i < 20; ++i) {
        client.core().events()._on_connect_error(Json("xhr poll error " + std::to_string(i)));
        now += 0.2;
    }
    EXPECT_EQ(count_logs_where(logs,
                               [](const CapturedRecord& r) {
                                   return r.message.rfind("[WS_CLIENT] Error de conexión Socket.IO: ", 0) == 0;
                               }),
              1u);
    // The limit applies to the log alone: the stored message is that of the latest error, and
    // reconnection is allowed all the same.
    EXPECT_EQ(client.core().connection().last_error_message(), std::optional<std::string>("xhr poll error 19"));
    EXPECT_TRUE(client.core().connection().auto_reconnect_allowed());
    // The clock stands at 104 after the loop, so this error comes at 109, nine seconds after the
    // one that was logged, and is logged again.
    now += 5.0;
    client.core().events()._on_connect_error(Json("later"));
    EXPECT_TRUE(logs.contains(LogLevel::Error, "[WS_CLIENT] Error de conexión Socket.IO: later"));
}

}  // namespace stelvane
