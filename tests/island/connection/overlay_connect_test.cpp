// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 300
// A signed-in island against the real Node socket.io backend: the client made
// from the stored session, the connect sequence after the page loads with its
// 3/10/30/60 s retries (run at a tenth of the time), reconnect requests
// superseding a running sequence, exhaustion into the island's reconnect
// state, the page flags, and a UI thread that keeps turning while a connect
// blocks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QWebEngineView>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <functional>

#include "app/helpers/localization.h"
#include "app/storage/user_storage.h"
#include "backend/backend_client_core.h"
#include "backend/simple_websocket_client.h"
#include "base/log_capture.h"
#include "island/connection/overlay_backend_client.h"
#include "island/connection/overlay_backend_commands.h"
#include "island/connection/overlay_connect_sequence.h"
#include "island/connection/overlay_retry_dialog.h"
#include "island/controller/island_page_flags.h"
#include "island/controller/websocket_console.h"
#include "island/island_null_hosts.h"
#include "island/island_test_support.h"
#include "island/window/island_window_behaviour.h"
#include "net/node_peer.h"
#include "support/backend_token.h"
#include "support/env_guard.h"

namespace stelvane {

namespace island_test {
namespace {

constexpr double kScale = 0.1;  // real seconds per second of the retry schedule

// The program's controller, with the neighbours this room hands on to recorded.
class ConnectRecordingController final : public OverlayController {
public:
    void open_connect(TransparentOverlay&) override { add("open_connect"); }
    void open_preferences(TransparentOverlay&, const std::string& route) override { add("open_preferences " + route); }
    void handle_reconnect_request(TransparentOverlay& overlay) override {
        add("handle_reconnect_request");
        OverlayController::handle_reconnect_request(overlay);
    }
    void show_login_window(TransparentOverlay&) override { add("show_login_window"); }
    bool stream_capture_running(TransparentOverlay&) override { return capture_running; }
    void _stop_capture_and_clear_active(TransparentOverlay&, const std::string& reason, bool stop) override {
        add("stop_capture " + reason + (stop ? " stop" : ""));
        capture_running = false;
    }
    void set_active_stream_id(TransparentOverlay&, const std::string& id) override { add("active_stream_id " + id); }
    void _maybe_auto_open_console(TransparentOverlay&, const std::string& id) override { add("auto_open " + id); }
    void forget_auto_opened_console(TransparentOverlay&) override { add("forget_console"); }
    void quit_application(TransparentOverlay&) override { add("quit_application"); }
    void setup_connection_error_listener(TransparentOverlay& overlay) override {
        ++listener_setups;
        OverlayController::setup_connection_error_listener(overlay);
    }
    bool capture_running = false;
    int listener_setups = 0;

    struct Entry {
        std::string what;
        // Poll scripts sent into the island page when the request arrived.
        std::int64_t polls = 0;
    };
    std::function<std::int64_t()> polls_sent;
    std::vector<Entry> entries;
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Entry& e : entries) out.push_back(e.what);
        return out;
    }

private:
    void add(std::string what) { entries.push_back({std::move(what), polls_sent ? polls_sent() : 0}); }
};

class ConnectRecordingChat final : public NullChatHost {
public:
    void inject_chat_widget_event(IslandHostsHost&, const std::string& event, const Json& payload) override {
        events.push_back({event, payload});
    }
    std::vector<std::pair<std::string, Json>> events;
};

class OverlayConnectTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        env_ = new EnvGuard;
        folder_ = new TempDir;
        token_ = backend_token();
        server_ = new NodePeer("realtime/monitor_server.js", {"--good-token", token_});
        ASSERT_GT(server_->wait_listening(), 0);
        env_->set("APPDATA", folder_->file("roaming"));
        env_->set("LOCALAPPDATA", folder_->file("local"));
        env_->set("STELVANE_SOCKET_HOST", server_->http_url());
        env_->set("STELVANE_API_HOST", server_->http_url());
        ASSERT_TRUE(user_storage().save_user_data({{"jwt", token_}, {"user", {{"id", "user-1"}}}}));
        // The backend is not up yet for the first three attempts.
        command({{"cmd", "refuse-probes"}, {"count", 3}});

        controller_ = std::make_shared<ConnectRecordingController>();
        OverlaySubsystems subsystems;
        subsystems.controller = controller_;
        chat_ = std::make_shared<ConnectRecordingChat>();
        subsystems.chat = chat_;
        OverlayEnvironment env = test_environment(folder_->path());
        env.connect_retry_scale = kScale;
        env.backend_client_environment = [] {
            BackendClientEnvironment client;
            client.probe_timeout_ms = 3000;
            client.me_timeout_ms = 10000;
            client.interview_answer_timeout_ms = 3000;
            return client;
        };
        testing::internal::CaptureStdout();
        overlay_ = new TransparentOverlay(false, env, subsystems);
        install_probe(overlay_->island_web_page());
        overlay_->show();
        ASSERT_TRUE(wait_until([] { return overlay_->page_loaded(); }, PAGE_LOAD_BOUND_MS));
    }
    static void TearDownTestSuite() {
        delete overlay_;
        overlay_ = nullptr;
        delete server_;
        delete folder_;
        delete env_;
    }

protected:
    // Whatever a test left behind (a failure halfway included), the next one
    // starts from a backend that answers and an island that is connected to it.
    void TearDown() override {
        command({{"cmd", "refuse-probes"}, {"count", 0}});
        command({{"cmd", "probe"}, {"status", nullptr}});
        if (!overlay_ || connected()) return;
        OverlayBackendCommands(*overlay_).reconnect_websocket();
        wait_until(connected, 60000);
    }
    static void command(const Json& cmd) {
        const std::size_t from = server_->line_count();
        server_->command(cmd);
        ASSERT_TRUE(server_->wait_for([](const Json& j) { return j.value("type", "") == "ack"; }, 5000, from));
    }
    static std::vector<Json> probes_from(std::size_t from) {
        std::vector<Json> out;
        const auto all = server_->lines();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].value("type", "") == "probe") out.push_back(all[i]);
        return out;
    }
    // Server-clock gap between two observations, in seconds of the schedule.
    static double scheduled_gap(const Json& a, const Json& b) {
        return (b["at"].get<double>() - a["at"].get<double>()) / 1000.0 / kScale;
    }
    static void expect_schedule(const std::vector<Json>& probes, const std::vector<double>& waits) {
        ASSERT_GE(probes.size(), waits.size() + 1);
        for (std::size_t i = 0; i < waits.size(); ++i) {
            const double gap = scheduled_gap(probes[i], probes[i + 1]);
            EXPECT_GE(gap, waits[i] - 0.5) << "wait " << i;
            // The slack covers the 100 ms poll, the refused probe's answer and the
            // next attempt's token check: 1.5 s of real time, which a loaded
            // machine keeps (one was 0.8 s late with 0.6 s allowed).
            EXPECT_LE(gap, waits[i] * 1.15 + 1.5 / kScale) << "wait " << i;
        }
    }
    static bool seen_after(std::size_t from, const std::string& type) {
        const auto all = server_->lines();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].value("type", "") == type) return true;
        return false;
    }
    static bool connected() {
        SimpleWebSocketClient* c = overlay_->ws_client();
        return c && c->core().connection().connected();
    }
    static std::string page_state() {
        const Json state = js_json(overlay_->island_web_page(), "document.getElementById('island').dataset.state");
        return state.is_string() ? state.get<std::string>() : std::string();
    }
    static OverlayConnectSequence& sequence() { return OverlayConnectSequence::of(*overlay_); }

    static inline EnvGuard* env_ = nullptr;
    static inline TempDir* folder_ = nullptr;
    static inline NodePeer* server_ = nullptr;
    static inline std::string token_;
    static inline std::shared_ptr<ConnectRecordingController> controller_;
    static inline std::shared_ptr<ConnectRecordingChat> chat_;
    static inline TransparentOverlay* overlay_ = nullptr;
};

// Runs first: the overlay was made by the suite's set-up.
TEST_F(OverlayConnectTest, AfterThePageLoadsTheIslandConnectsOnTheRetrySchedule) {
    // Standard output is taken back before anything is asserted: a failure
    // reported while it is captured would never be seen.
    const bool up = wait_until([] { return connected() && !overlay_->_ws_connect_sequence_active; }, 30000);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(up) << out;
    ASSERT_NE(overlay_->ws_client(), nullptr);
    EXPECT_EQ(overlay_->ws_client()->core().connection().jwt_token(), token_);
    // Three refused probes, then the one that got through: waits of 3, 10 and 30 s between.
    expect_schedule(probes_from(0), {3, 10, 30});
    EXPECT_EQ(probes_from(0).size(), 4u);
    for (const char* line :
         {"[WS_MONITOR] ✅ JWT válido hasta ", "[WEBVIEW] ⚠️ Intento 1 fallido, reintentando en 3s...",
          "[WEBVIEW] ⚠️ Intento 2 fallido, reintentando en 10s...",
          "[WEBVIEW] ⚠️ Intento 3 fallido, reintentando en 30s...",
          "[WEBVIEW] ✅ Conexión inicial WebSocket exitosa (intento 4)"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_FALSE(overlay_->_ws_connect_sequence_active);
    EXPECT_TRUE(wait_until([] { return overlay_->ws_client()->core().monitor().monitoring(); }));
}

TEST_F(OverlayConnectTest, AReconnectRequestSupersedesTheRunningSequenceAndExhaustionShowsReconnect) {
    ASSERT_TRUE(wait_until(connected, 30000));
    command({{"cmd", "refuse-probes"}, {"count", 1000}});
    const std::size_t from = server_->line_count();
    testing::internal::CaptureStdout();
    OverlayBackendCommands(*overlay_).reconnect_websocket();
    // The tray's sequence fails twice and waits its 10 s for the third attempt
    // (its second probe alone is not enough: the failure may not be handled yet,
    // and a superseded attempt's result is dropped).
    const bool tray_waits = wait_until([&] { return sequence().failed_attempts() >= 2; }, 20000);
    const std::uint64_t before = sequence().generation();
    if (tray_waits) overlay_->subsystems().controller->handle_reconnect_request(*overlay_);
    const bool superseded = sequence().generation() > before;
    const bool island_runs = overlay_->_ws_connect_sequence_active;
    const bool exhausted =
        tray_waits &&
        wait_until([&] { return probes_from(from).size() >= 7 && !overlay_->_ws_connect_sequence_active; }, 60000);
    const bool reconnect_shown = exhausted && wait_until([] { return page_state() == "reconnect"; }, 5000);
    // Longer than any wait the old sequence had left.
    if (exhausted) process_events_for(static_cast<int>(60 * kScale * 1000));
    // Standard output is taken back before anything is asserted.
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(tray_waits) << out;
    EXPECT_TRUE(superseded);
    EXPECT_TRUE(island_runs);
    ASSERT_TRUE(exhausted) << probes_from(from).size() << " probes, sequence active "
                           << overlay_->_ws_connect_sequence_active << "\n"
                           << out;
    EXPECT_TRUE(reconnect_shown) << out;
    const std::vector<Json> probes = probes_from(from);
    // Two of the tray's sequence, five of the island's own: nothing of the superseded one ran later.
    ASSERT_EQ(probes.size(), 7u) << out;
    expect_schedule(std::vector<Json>(probes.begin() + 2, probes.end()), {3, 10, 30, 60});
    EXPECT_NE(out.find("[WEBVIEW] ⏹️ Secuencia WS cancelada: reconexión desde tray"), std::string::npos);
    EXPECT_NE(out.find("[WEBVIEW] ⏹️ Secuencia WS cancelada: reconexión manual desde la isla"), std::string::npos);
    EXPECT_NE(out.find("[WEBVIEW] ⚠️ Reconexión manual desde la isla agotó los reintentos configurados"),
              std::string::npos);
    EXPECT_EQ(out.find("Reconexión desde tray agotó"), std::string::npos) << out;
    EXPECT_TRUE(overlay_->event_queue().idle_forced());
    EXPECT_FALSE(overlay_->_ws_connect_sequence_active);
    EXPECT_FALSE(connected());

    // The page's own retry button: the request releases the forced idle and connects.
    command({{"cmd", "refuse-probes"}, {"count", 0}});
    js(overlay_->island_web_page(), "document.getElementById('island-action').click()");
    ASSERT_TRUE(wait_until(connected, 15000));
    EXPECT_FALSE(overlay_->event_queue().idle_forced());
}

TEST_F(OverlayConnectTest, TheUiThreadKeepsTurningWhileAConnectBlocksForFiveSeconds) {
    ASSERT_TRUE(wait_until(connected, 30000));
    command({{"cmd", "me"}, {"delay", 5000}});
    std::vector<qint64> ticks;
    QElapsedTimer clock;
    clock.start();
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ticks.push_back(clock.elapsed()); });
    timer.start(50);
    const std::size_t from = server_->line_count();
    OverlayBackendCommands(*overlay_).reconnect_websocket();
    const qint64 returned_after = clock.elapsed();
    ASSERT_TRUE(wait_until(connected, 20000));
    const qint64 took = clock.elapsed();
    timer.stop();
    command({{"cmd", "me"}, {"delay", 0}});

    EXPECT_LT(returned_after, 200);  // the command only starts the sequence
    ASSERT_TRUE(server_->wait_type("me", 1000, from));
    EXPECT_GE(took, 5000);
    ASSERT_GE(ticks.size(), 2u);
    qint64 worst = ticks.front();
    for (std::size_t i = 1; i < ticks.size(); ++i) worst = std::max(worst, ticks[i] - ticks[i - 1]);
    // A connect on the UI thread would hold it for the whole 5 s; a loaded
    // machine (four tests on two busy cores) pauses it for a few hundred ms.
    EXPECT_LT(worst, 2000) << "longest pause of the UI thread in ms";
    EXPECT_GE(ticks.size(), static_cast<std::size_t>(took / 50 / 4));
}

TEST_F(OverlayConnectTest, PageFlagsReachTheOverlayOneTickApartAndAReloadKeepsOnePoll) {
    ASSERT_TRUE(wait_until(connected, 30000));
    QWebEngineView* view = overlay_->web_view();
    const int setups_before = controller_->listener_setups;
    for (int i = 0; i < 2; ++i) {
        bool loaded = false;
        QMetaObject::Connection c = QObject::connect(view, &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
        view->reload();
        ASSERT_TRUE(wait_until([&] { return loaded; }, 30000));
        QObject::disconnect(c);
    }
    // The listener follows each load after 600 ms, later on a loaded machine;
    // a raise before the last load's listener would be cleared by it.
    ASSERT_TRUE(wait_until([&] { return controller_->listener_setups >= setups_before + 2; }, 30000));
    // One poll timer, running or resting (it rests once the page reports and nothing is raised).
    int polls = 0;
    for (QTimer* t : overlay_->findChildren<QTimer*>())
        if (t->interval() == IslandPageFlagPoll::POLL_INTERVAL_MS && !t->isSingleShot()) ++polls;
    EXPECT_EQ(polls, 1);

    IslandPageFlagPoll& poll = IslandPageFlagPoll::of(*overlay_);
    controller_->entries.clear();
    controller_->polls_sent = [&poll] { return poll.polls_sent(); };
    const std::int64_t before = poll.polls_sent();
    js(overlay_->island_web_page(),
       "window.dispatchEvent(new CustomEvent('open-connect'));"
       "window.dispatchEvent(new CustomEvent('connection-error-reconnect-click',{detail:{from:'test'}}));"
       "for(var i=0;i<3;i++) window.dispatchEvent(new CustomEvent('open-preferences'));");
    // The reconnect's own disconnect reaches the neighbours too; only the page's requests count here.
    auto requests = [] {
        std::vector<ConnectRecordingController::Entry> out;
        for (const auto& e : controller_->entries)
            if (e.what.rfind("handle_", 0) == 0 || e.what.rfind("open_", 0) == 0) out.push_back(e);
        return out;
    };
    ASSERT_TRUE(wait_until([&] { return requests().size() >= 3; }, 10000));
    process_events_for(1500);
    const auto e = requests();
    std::vector<std::string> names;
    for (const auto& r : e) names.push_back(r.what);
    ASSERT_EQ(names,
              (std::vector<std::string>{"handle_reconnect_request", "open_preferences /preferences", "open_connect"}));
    // One flag per poll script: the k-th request needs the k-th poll since the raises at least. (A
    // poll sent just before the raises may still find the first, so the count starts at `before`.)
    // Counted in scripts, not in milliseconds: a loaded renderer can hand two results back together.
    for (std::size_t i = 0; i < e.size(); ++i)
        EXPECT_GE(e[i].polls, before + static_cast<std::int64_t>(i)) << "one flag per tick, request " << i;
    controller_->polls_sent = nullptr;
    ASSERT_TRUE(wait_until(connected, 15000));
}

TEST_F(OverlayConnectTest, QuietTicksSendNoScriptOnceThePageReportsItsFlagsAndEveryRaiseIsStillRead) {
    ASSERT_TRUE(wait_until(connected, 30000));
    QWebEnginePage* page = overlay_->island_web_page();
    IslandPageFlagPoll& poll = IslandPageFlagPoll::of(*overlay_);
    auto opened = [](const std::string& what) {
        int n = 0;
        for (const auto& e : controller_->entries) n += e.what == what ? 1 : 0;
        return n;
    };
    auto scripts_over = [&](int ms) {
        const std::int64_t from = poll.polls_sent();
        process_events_for(ms);
        return poll.polls_sent() - from;
    };
    ASSERT_TRUE(wait_until([&] { return poll.page_reports_flags(); }, 10000));
    process_events_for(1600);  // the poll that found nothing has come back
    EXPECT_EQ(scripts_over(2600), 0) << "quiet ticks";
    // With nothing to read the poll rests (an idle island wakes nobody once a second);
    // the raises below start it again.
    EXPECT_FALSE(poll.polling());

    // Page code writing a flag itself (no event) is read at the next tick, by one script, and the
    // tick after it finds nothing, so the ticks rest again.
    controller_->entries.clear();
    js(page, "window.openConnectRequested = true;");
    ASSERT_TRUE(wait_until([&] { return opened("open_connect") == 1; }, 2500));
    process_events_for(1600);
    EXPECT_EQ(scripts_over(2600), 0) << "quiet again";
    // Two raised together still come one tick apart.
    js(page, "window.dispatchEvent(new CustomEvent('open-preferences')); window.openConnectRequested = true;");
    ASSERT_TRUE(wait_until([&] { return opened("open_connect") == 2; }, 4000));
    EXPECT_EQ(opened("open_preferences /preferences"), 1);

    // A page whose bridge cannot take the reports: every tick polls, as without the bridge, and
    // raises are read all the same.
    js(page,
       "window.__savedNotes=[window.stelvaneNative.pageFlagRaised, window.stelvaneNative.pageFlagsReported];"
       "window.stelvaneNative.pageFlagRaised=undefined; window.stelvaneNative.pageFlagsReported=undefined;");
    poll.setup_connection_error_listener();
    EXPECT_FALSE(poll.page_reports_flags());
    EXPECT_GE(scripts_over(2600), 2) << "every tick polls";
    js(page, "window.dispatchEvent(new CustomEvent('open-connect'));");
    ASSERT_TRUE(wait_until([&] { return opened("open_connect") == 3; }, 2500));
    EXPECT_FALSE(poll.page_reports_flags());

    // The bridge back and the listener set up again: the page reports its flags again.
    js(page,
       "window.stelvaneNative.pageFlagRaised=window.__savedNotes[0];"
       "window.stelvaneNative.pageFlagsReported=window.__savedNotes[1];");
    poll.setup_connection_error_listener();
    ASSERT_TRUE(wait_until([&] { return poll.page_reports_flags(); }, 5000));
    process_events_for(1600);
    EXPECT_EQ(scripts_over(2600), 0);
}

TEST_F(OverlayConnectTest, EveryPageFlagTickSharesTheWakeUpOfAPointerTick) {
    ASSERT_TRUE(wait_until(connected, 30000));
    QTimer* mouse = overlay_->timers().mouse.data();
    ASSERT_NE(mouse, nullptr);
    // The pointer tick runs while the pointer moves (it stops once the pointer
    // rests): a test pointer source keeps it running here.
    auto* window = dynamic_cast<IslandWindowBehaviour*>(&overlay_->window_behaviour());
    ASSERT_NE(window, nullptr);
    window->set_cursor_source([] { return QPoint(-100, -100); });
    struct Restore {
        IslandWindowBehaviour* window;
        ~Restore() { window->set_cursor_source(nullptr); }
    } restore{window};
    // The poll ticks only while the page does not report its flags (a page
    // whose bridge cannot take the reports).
    QWebEnginePage* page = overlay_->island_web_page();
    js(page,
       "window.__savedReported=window.stelvaneNative.pageFlagsReported;"
       "window.stelvaneNative.pageFlagsReported=undefined;");
    IslandPageFlagPoll& poll = IslandPageFlagPoll::of(*overlay_);
    using Clock = std::chrono::steady_clock;
    // Set up again at each phase of the second: whichever half the start falls in, the
    // ticks come to share the pointer check's wake-ups within a few ticks.
    for (int start_ms : {400, 900}) {
        SCOPED_TRACE(start_ms);
        const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
        process_events_for(static_cast<int>((start_ms + 1000 - now_ms.count() % 1000) % 1000));
        poll.setup_connection_error_listener();
        QTimer* flags = overlay_->timers().reconnect.data();
        ASSERT_NE(flags, nullptr);
        EXPECT_EQ(flags->interval(), IslandPageFlagPoll::POLL_INTERVAL_MS);
        process_events_for(3500);  // settling
        std::vector<Clock::time_point> pointer_ticks, flag_ticks;
        QMetaObject::Connection a =
            QObject::connect(mouse, &QTimer::timeout, [&] { pointer_ticks.push_back(Clock::now()); });
        QMetaObject::Connection b =
            QObject::connect(flags, &QTimer::timeout, [&] { flag_ticks.push_back(Clock::now()); });
        process_events_for(4200);
        QObject::disconnect(a);
        QObject::disconnect(b);
        ASSERT_GE(flag_ticks.size(), 3u);
        // A tick of its own would be 100 ms or more from the nearest pointer tick; a shared
        // wake-up runs both within the same turn of the event loop, which a loaded machine
        // can stretch to tens of milliseconds. One stray tick is let through for a stalled
        // loop.
        std::size_t shared = 0;
        for (const auto& f : flag_ticks) {
            for (const auto& p : pointer_ticks) {
                if (std::chrono::abs(f - p) < std::chrono::milliseconds(50)) {
                    ++shared;
                    break;
                }
            }
        }
        EXPECT_GE(shared + 1, flag_ticks.size());
    }
    js(page, "window.stelvaneNative.pageFlagsReported=window.__savedReported;");
    poll.setup_connection_error_listener();
}

TEST_F(OverlayConnectTest, SequenceEdgesWithoutAClientWithNoDelaysAndWithAnInvalidSession) {
    ASSERT_TRUE(wait_until(connected, 30000));
    OverlayConnectSequence& s = sequence();
    int exhausted = 0;
    auto count_exhaustion = [&] { ++exhausted; };
    testing::internal::CaptureStdout();

    // A second start while one runs is refused, and the first goes on to its end.
    command({{"cmd", "refuse-probes"}, {"count", 1000}});
    overlay_->ws_client()->disconnect();
    s.set_retry_delays(std::vector<double>{0.9, 1.5});  // whole seconds: waits of 0 and 1 s
    ASSERT_TRUE(s._start_ws_connect_sequence("A", count_exhaustion));
    EXPECT_FALSE(s._start_ws_connect_sequence("B", count_exhaustion));
    ASSERT_TRUE(wait_until([&] { return exhausted == 1; }, 10000));
    EXPECT_FALSE(overlay_->_ws_connect_sequence_active);

    // An empty schedule: one attempt, then the exhaustion handler.
    s.set_retry_delays(std::vector<double>{});
    std::size_t from = server_->line_count();
    ASSERT_TRUE(s._start_ws_connect_sequence("C", count_exhaustion));
    ASSERT_TRUE(wait_until([&] { return exhausted == 2; }, 10000));
    EXPECT_EQ(probes_from(from).size(), 1u);

    // The session marked invalid while the sequence waits: no further attempt, no exhaustion.
    s.set_retry_delays(std::vector<double>{3});
    from = server_->line_count();
    ASSERT_TRUE(s._start_ws_connect_sequence("D", count_exhaustion));
    ASSERT_TRUE(wait_until([&] { return probes_from(from).size() == 1; }, 10000));
    overlay_->ws_client()->core().connection().set_session_invalidated_flag(true);
    ASSERT_TRUE(wait_until([] { return !overlay_->_ws_connect_sequence_active; }, 10000));
    process_events_for(300);
    EXPECT_EQ(probes_from(from).size(), 1u);
    EXPECT_EQ(exhausted, 2);
    overlay_->ws_client()->core().connection().set_session_invalidated_flag(false);

    // Aborting while an attempt is in flight: its result is never delivered.
    command({{"cmd", "me"}, {"delay", 800}});
    ASSERT_TRUE(s._start_ws_connect_sequence("E", count_exhaustion));
    s._abort_ws_connect_sequence();
    process_events_for(1500);
    EXPECT_FALSE(overlay_->_ws_connect_sequence_active);
    EXPECT_EQ(exhausted, 2);
    command({{"cmd", "me"}, {"delay", 0}});

    // Without a client: refused, and neither the flag nor the generation moves.
    overlay_->set_ws_client(nullptr);
    const std::uint64_t generation = s.generation();
    EXPECT_FALSE(s._start_ws_connect_sequence("F", count_exhaustion));
    EXPECT_EQ(s.generation(), generation);
    EXPECT_FALSE(overlay_->_ws_connect_sequence_active);
    const std::string out = testing::internal::GetCapturedStdout();
    for (const char* line : {"[WEBVIEW] ⏭️ Ya hay una secuencia de conexión activa: B",
                             "[WEBVIEW] ⚠️ Intento 1 fallido, reintentando en 0s...",
                             "[WEBVIEW] ⚠️ Intento 2 fallido, reintentando en 1s...", "[WEBVIEW] ⚠️ A agotó",
                             "[WEBVIEW] ⚠️ C agotó", "[WEBVIEW] 🔐 D cancelada: sesión inválida",
                             "[WEBVIEW] ❌ No hay cliente WS para iniciar secuencia: F"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(out.find("Secuencia WS cancelada: \n"), std::string::npos);  // an empty reason prints nothing

    // The island asking to reconnect without a client makes a new one and does not connect it.
    s.set_retry_delays(std::nullopt);
    command({{"cmd", "refuse-probes"}, {"count", 0}});
    from = server_->line_count();
    overlay_->subsystems().controller->handle_reconnect_request(*overlay_);
    ASSERT_NE(overlay_->ws_client(), nullptr);
    process_events_for(300);
    EXPECT_FALSE(connected());
    EXPECT_TRUE(probes_from(from).empty());
    overlay_->subsystems().controller->handle_reconnect_request(*overlay_);
    ASSERT_TRUE(wait_until(connected, 15000));
}

TEST_F(OverlayConnectTest, StreamIdsReachTheChatTrimmedAndTheNeighboursAsTheyCame) {
    ASSERT_TRUE(wait_until(connected, 30000));
    controller_->entries.clear();
    chat_->events.clear();
    SimpleWebSocketClient* client = overlay_->ws_client();
    emit client->stream_id_changed(Json(" s-1 "));
    emit client->stream_id_changed(Json());
    EXPECT_EQ(controller_->names(),
              (std::vector<std::string>{"active_stream_id  s-1 ", "auto_open  s-1 ",
                                        "stop_capture backend_stream_id_cleared stop", "forget_console"}));
    ASSERT_EQ(chat_->events.size(), 2u);
    EXPECT_EQ(chat_->events[0].first, "chat:widget:stream");
    EXPECT_EQ(chat_->events[0].second, Json({{"streamId", "s-1"}}));
    EXPECT_EQ(chat_->events[1].second, Json({{"streamId", ""}}));
}

TEST_F(OverlayConnectTest, ConfigureStreamSendsItsRequestAndKeepsOneWatchdog) {
    ASSERT_TRUE(wait_until(connected, 30000));
    SimpleWebSocketClient* client = overlay_->ws_client();
    OverlayBackendClient& backend = OverlayBackendClient::of(*overlay_);
    const std::size_t from = server_->line_count();
    client->core().handler_state().set_current_stream_id(std::nullopt);
    backend._trigger_configure_stream();  // no stream: nothing is sent
    client->core().handler_state().set_current_stream_id("s-9");
    backend._trigger_configure_stream();
    backend._trigger_configure_stream();
    auto requests = [&] {
        std::vector<Json> out;
        const auto all = server_->lines();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].value("event", "") == "channel:configure-request") out.push_back(all[i]);
        return out;
    };
    ASSERT_TRUE(wait_until([&] { return requests().size() == 2; }, 10000));
    EXPECT_EQ(requests()[0]["args"], Json::array({{{"streamId", "s-9"}}}));
    process_events_for(100);  // the replaced watchdog is deleted later
    int running = 0;
    for (QTimer* t : client->findChildren<QTimer*>("_category_config_watchdog")) running += t->isActive() ? 1 : 0;
    EXPECT_EQ(running, 1);
    client->core().handler_state().set_current_stream_id(std::nullopt);
}

TEST_F(OverlayConnectTest, ManualDisconnectStopsCaptureClearsTheStreamAndStaysOffline) {
    ASSERT_TRUE(wait_until(connected, 30000));
    SimpleWebSocketClient* client = overlay_->ws_client();
    client->core().handler_state().set_current_stream_id("s-5");
    controller_->capture_running = true;
    controller_->entries.clear();
    chat_->events.clear();
    js(overlay_->island_web_page(), "window.__events=[];");
    const std::size_t from = server_->line_count();
    OverlayBackendCommands(*overlay_).disconnect_backend();
    const std::vector<std::string> names = controller_->names();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "stop_capture backend_disconnect_manual stop");
    EXPECT_TRUE(client->core().handler_state().manual_stream_detached());
    EXPECT_FALSE(client->core().handler_state().current_stream_id().has_value());
    ASSERT_FALSE(chat_->events.empty());
    EXPECT_EQ(chat_->events[0].second, Json({{"streamId", ""}}));
    ASSERT_TRUE(wait_until([&] { return seen_after(from, "disconnect"); }, 10000));
    // The island shows offline, then compact idle.
    auto offline_then_idle = [] {
        const Json events = js_json(overlay_->island_web_page(), "window.__events.map(function(e){return e[0];})");
        for (std::size_t i = 0; i + 1 < events.size(); ++i)
            if (events[i] == "set-offline" && events[i + 1] == "set-compact-idle") return true;
        return false;
    };
    EXPECT_TRUE(wait_until(offline_then_idle, 10000));
    // No automatic reconnection follows.
    process_events_for(1500);
    EXPECT_FALSE(connected());
    EXPECT_FALSE(client->core().monitor().monitoring());
    EXPECT_FALSE(seen_after(from, "probe"));
    OverlayBackendCommands(*overlay_).reconnect_backend();
    ASSERT_TRUE(wait_until(connected, 15000));
    client->core().handler_state().set_manual_stream_detached(false);
}

TEST_F(OverlayConnectTest, TheRetryDialogRetriesReturnsAfterExhaustionAndClosesQuietlyOnConnection) {
    ASSERT_TRUE(wait_until(connected, 30000));
    command({{"cmd", "refuse-probes"}, {"count", 1000}});
    overlay_->ws_client()->disconnect();
    controller_->entries.clear();
    OverlayRetryDialog& retry = OverlayRetryDialog::of(*overlay_);
    retry._show_websocket_retry_dialog();
    ASSERT_NE(retry.dialog(), nullptr);
    const auto text = [&] { return retry.dialog() ? retry.dialog()->text().toStdString() : std::string(); };
    EXPECT_EQ(text(), tr("dialog.ws_retry_question", {{"message", tr("dialog.ws_retry_reconnect")}}));
    EXPECT_FALSE(retry.dialog()->isModal());

    const std::size_t from = server_->line_count();
    retry.dialog()->button(QMessageBox::Retry)->click();
    // "Reconexión manual" fails five times and brings the dialog back with the initial text.
    ASSERT_TRUE(wait_until([&] { return retry.dialog() != nullptr; }, 30000));
    EXPECT_EQ(text(), tr("dialog.ws_retry_question", {{"message", tr("dialog.ws_retry_initial")}}));
    EXPECT_EQ(probes_from(from).size(), 5u);

    // The connection coming back closes it: no retry, no quit.
    command({{"cmd", "refuse-probes"}, {"count", 0}});
    OverlayBackendCommands(*overlay_).reconnect_websocket();
    ASSERT_TRUE(wait_until(connected, 15000));
    ASSERT_TRUE(wait_until([&] { return retry.dialog() == nullptr; }, 5000));
    process_events_for(200);
    EXPECT_TRUE(controller_->entries.empty());

    // Close quits the application.
    retry._show_websocket_retry_dialog();
    ASSERT_NE(retry.dialog(), nullptr);
    retry.dialog()->button(QMessageBox::Close)->click();
    ASSERT_TRUE(wait_until([] { return !controller_->entries.empty(); }, 5000));
    EXPECT_EQ(controller_->names(), std::vector<std::string>{"quit_application"});
}

TEST_F(OverlayConnectTest, TheConsoleReadsCommandsFromAPipeAndShowsAndDrivesTheConnection) {
    ASSERT_TRUE(wait_until(connected, 30000));
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
    setup_console_commands(*overlay_, in[0], out[1]);
    std::string seen;
    auto wait_text = [&](const std::string& text) {
        return wait_until(
            [&] {
                char chunk[4096];
                ssize_t n;
                while ((n = read(out[0], chunk, sizeof chunk)) > 0) seen.append(chunk, static_cast<std::size_t>(n));
                return seen.find(text) != std::string::npos;
            },
            15000);
    };
    auto send = [&](const std::string& line) {
        ASSERT_EQ(write(in[1], line.data(), line.size()), ssize_t(line.size()));
    };

    ASSERT_TRUE(wait_text("ws> "));
    EXPECT_NE(seen.find("\n🔌 Consola de Monitoreo WebSocket\nEscribe \"help\" para ver comandos disponibles.\n\n"),
              std::string::npos);
    send("status\n");
    ASSERT_TRUE(wait_text("   🌐 Servidor: " + server_->http_url() + "\n"));
    EXPECT_NE(seen.find("   📡 Conectado: 🟢 Sí\n"), std::string::npos) << seen;

    const std::size_t from = server_->line_count();
    send("reconnect ahora mismo\n");  // words after the command are ignored
    // The UI thread must turn meanwhile: the command runs there.
    ASSERT_TRUE(wait_until([&] { return seen_after(from, "disconnect") && seen_after(from, "connection"); }, 15000));
    ASSERT_TRUE(wait_until(connected, 15000));

    send("bogus\n");
    ASSERT_TRUE(wait_text("*** Comando desconocido: bogus\n"));
    send("help reconnect\n");
    ASSERT_TRUE(wait_text("Reconectar WebSocket\n"));
    send("stop\n");
    ASSERT_TRUE(wait_until([] { return !overlay_->ws_client()->core().monitor().monitoring(); }, 10000));
    send("start\n");
    ASSERT_TRUE(wait_until([] { return overlay_->ws_client()->core().monitor().monitoring(); }, 10000));
    send("quit ya\n");
    ASSERT_TRUE(wait_text("👋 Saliendo de la consola...\n"));
    process_events_for(200);
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
}

// Late in the file: a slow machine may still load the page the killed
// renderer's reload brings back while the next test runs, and that load must
// not meet a connect sequence a test is timing.
TEST_F(OverlayConnectTest, AfterTheRendererIsReplacedTheIslandShowsItsTrueStateAgainFromItsFirstEvents) {
    ASSERT_TRUE(wait_until([] { return connected() && !overlay_->_ws_connect_sequence_active; }, 30000));
    // What the backend last said: online, compact.
    overlay_->inject_island_event("set-online");
    overlay_->inject_island_event("set-compact");
    ASSERT_TRUE(wait_until([] { return page_state() == "online"; }, 10000));
    for (int round = 0; round < 2; ++round) {
        LogCapture logs;
        const qint64 pid = overlay_->island_web_page()->renderProcessPid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        ASSERT_TRUE(
            wait_until([&] { return logs.contains(LogLevel::Info, "Island webview cargada correctamente"); }, 30000))
            << logs.dump();
        ASSERT_TRUE(wait_until([] { return page_state() == "online"; }, 15000)) << page_state();
        // The true state went into the new document with its load's own
        // events, before the first of them was delivered: it waits neither
        // for the connect sequence's thread nor for the backend.
        const std::vector<CapturedRecord> records = logs.records();
        std::size_t load = records.size(), replay = records.size(), delivered = records.size();
        for (std::size_t i = 0; i < records.size(); ++i) {
            const std::string& m = records[i].message;
            if (load == records.size() && m == "Island webview cargada correctamente") load = i;
            if (load < i && replay == records.size() && m.rfind("[ISLAND] Estado repetido", 0) == 0) replay = i;
            if (load < i && delivered == records.size() && m.rfind("[ISLAND] ✅ Evento inyectado", 0) == 0)
                delivered = i;
        }
        EXPECT_LT(replay, delivered) << "round " << round << logs.dump();
        // The fresh document announced "connecting" while the client stayed connected.
        EXPECT_TRUE(logs.contains_substring("Evento recibido: set-reconnecting"));
        EXPECT_TRUE(connected());
        // The backend is asked for the current state as well.
        EXPECT_TRUE(wait_until([&] { return logs.contains_substring("[WS_SENDING] Enviado: request:status"); }, 5000));
        // And the island stays on it: nothing announces a connect that is not happening.
        EXPECT_TRUE(wait_until([] { return !overlay_->_ws_connect_sequence_active; }, 10000));
        EXPECT_EQ(page_state(), "online");
    }
}

TEST_F(OverlayConnectTest, TheInterviewLeavesTheIslandInItsTrueStateWhetherTheBackendAnswersOrNot) {
    ASSERT_TRUE(wait_until([] { return connected() && !overlay_->_ws_connect_sequence_active; }, 30000));
    SimpleWebSocketClient& client = *overlay_->ws_client();
    auto& handoff = client.core().handoff();
    const auto page = [](const char* script) { return js_json(overlay_->island_web_page(), script); };
    // Figures flow when one pushed now reaches the page.
    int viewers = 500;
    const auto figures_flow = [&] {
        ++viewers;
        overlay_->inject_island_event("update-stream-params", {{"viewers", viewers}});
        const std::string shown = std::to_string(viewers);
        return wait_until([&] { return page("document.getElementById('viewer-count').textContent") == shown; }, 10000);
    };
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Json>> answers;  // what the backend sends after the start
    };
    const Case cases[] = {
        {"answered",
         {{"interview:open", {{"surveyId", "sv-1"}, {"rounds", Json::array({{{"question", "¿Qué?"}}})}}},
          {"interview:complete", {{"skipped", true}}}}},
        {"never answered", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        overlay_->inject_island_event("set-online");
        overlay_->inject_island_event("set-compact");
        ASSERT_TRUE(wait_until([] { return page_state() == "online"; }, 10000)) << page_state();
        ASSERT_TRUE(figures_flow());

        const std::size_t from = server_->line_count();
        ASSERT_TRUE(client.core().interview()._start_interview_wizard("gear"));
        ASSERT_TRUE(server_->wait_for(
            [](const Json& j) { return j.value("type", "") == "event" && j.value("event", "") == "interview:start"; },
            10000, from));
        // The survey is being prepared over a live link: the loader, not "connecting".
        ASSERT_TRUE(
            wait_until([&] { return page("document.getElementById('ai-loader').hidden") == Json(false); }, 10000));
        EXPECT_EQ(page_state(), "online");
        for (const auto& [event, payload] : c.answers) {
            command({{"cmd", "emit"}, {"event", event}, {"args", Json::array({payload})}});
            if (event == "interview:open") {
                ASSERT_TRUE(wait_until(
                    [&] { return page("document.getElementById('interview').hidden") == Json(false); }, 10000));
            }
        }
        // Over, or given up on: the flag is off, the island is in its state
        // for the link it has, and the stream's figures reach it again.
        ASSERT_TRUE(wait_until([&] { return !handoff._interview_flow_active(); }, 20000));
        ASSERT_TRUE(
            wait_until([&] { return page("document.getElementById('interview').hidden") == Json(true); }, 10000));
        ASSERT_TRUE(wait_until([] { return page_state() != "connecting" && !page_state().empty(); }, 10000));
        EXPECT_TRUE(page_state() == "online" || page_state() == "compact-idle") << page_state();
        EXPECT_TRUE(figures_flow());
        EXPECT_NE(page_state(), "connecting");
        EXPECT_TRUE(connected());
    }
}

TEST_F(OverlayConnectTest, AnExpiredStoredTokenClearsTheSessionAndAsksForTheWelcomeIsland) {
    const Json claims = {{"exp", static_cast<double>(std::time(nullptr) - 1)}};
    const std::string expired = "eyJhbGciOiJIUzI1NiJ9." + unpadded_base64url(claims.dump()) + ".x";
    ASSERT_TRUE(user_storage().save_user_data({{"jwt", expired}}));
    overlay_->set_ws_client(nullptr);
    controller_->entries.clear();
    testing::internal::CaptureStdout();
    overlay_->subsystems().controller->initialize_websocket_monitor(*overlay_);
    EXPECT_EQ(overlay_->ws_client(), nullptr);
    EXPECT_FALSE(user_storage().user_exists());
    EXPECT_TRUE(controller_->entries.empty());  // only after 100 ms
    ASSERT_TRUE(wait_until([] { return !controller_->entries.empty(); }, 2000));
    EXPECT_EQ(controller_->names(), std::vector<std::string>{"show_login_window"});

    // No stored session at all: no client and no welcome island.
    overlay_->subsystems().controller->initialize_websocket_monitor(*overlay_);
    process_events_for(300);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(overlay_->ws_client(), nullptr);
    EXPECT_EQ(controller_->entries.size(), 1u);
    EXPECT_NE(out.find("[WS_MONITOR] ⚠️ JWT expirado el "), std::string::npos) << out;
    EXPECT_NE(out.find("[WS_MONITOR] Borrando sesión y mostrando login..."), std::string::npos);
    EXPECT_NE(out.find("[WS_MONITOR] ⚠️ No hay JWT disponible, monitor deshabilitado"), std::string::npos);
}

}  // namespace
}  // namespace island_test

}  // namespace stelvane
