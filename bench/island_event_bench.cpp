// Island event road, end to end: a local socket.io 4.8 server emits island
// ticks, our backend client receives them, hands them to the UI thread, the
// island's gated queue delivers them into the shipped page in a real web view.
// Prints the latency from the server's emit to the page's handler (p50, p99 at
// 20 events/s), the sustained delivery rate under a flood, the memory of the
// program and its web engine processes (sum of PSS) and the idle CPU (60 s by
// default) with the island shown. Run under a display (xvfb-run), from the build tree:
//   island_event_bench [PACED_COUNT [FLOOD_RATE [IDLE_SECONDS]]]
// With ISLAND_BENCH_BARE=1 it measures a bare web view instead, as a reference
// for the idle CPU and memory on the same machine. ISLAND_BENCH_THREADS=1 adds
// each idle run's threads (run time and runs a second, from the scheduler);
// ISLAND_BENCH_AWAY_ONLY=1 stops after the first idle run, for quick A/B runs.
// The idle island is the streamer's: live (auto-hide counting down a long
// delay), the figures on show and the chat panel on; each idle line also gives
// the wake-ups a second of the program and its engine processes together.
// Before its own run it runs the web engine's floor (webengine_floor_bench's
// idle bare view, a child on the same cores, for IDLE_SECONDS) and gives each
// idle run's CPU and wake-ups against it; BENCH_FLOOR=0 skips it.
#include <unistd.h>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QQuickWindow>
#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/helpers/chat_widget_config.h"
#include "app/helpers/widget_config.h"
#include "backend/backend_event_handlers.h"
#include "backend/simple_websocket_client.h"
#include "base/json.h"
#include "base/log.h"
#include "base/py_json.h"
#include "bench_support.h"
#include "floor_support.h"
#include "island/connection/island_backend_view.h"
#include "island/controller/island_page_flags.h"
#include "island/hosts/chat_widget_host.h"
#include "island/page/island_web_page.h"
#include "island/transparent_overlay.h"
#include "island/window/island_window_behaviour.h"
#include "shell/island_environment.h"
#include "shell/scene_graph_backend.h"
#include "shell/webengine_flags.h"

using stelvane::TransparentOverlay;

namespace stelvane {
namespace {

using bench::cpu_seconds;
using bench::page_json;
using bench::percentile;
using bench::program_tree;
using bench::pss_kib;
using bench::wait_for;

// What the real handlers will do with these two events: the first backend
// state ends the island's bootstrap, a figures update goes to the island.
class BenchHandlers final : public BackendEventHandlers {
public:
    void _on_status(BackendClientCore& c, const Json&) override { c.handoff().inject_island_event("set-online"); }
    void _on_update_stream_params(BackendClientCore& c, const Json& p) override {
        c.handoff().inject_island_event("update-stream-params", p);
    }
    void _on_nba(BackendClientCore&, const Json&) override {}
    void _on_conversation_event(BackendClientCore&, const std::string&, const Json&) override {}
    void _on_chat_widget_event(BackendClientCore&, const std::string&, const Json&) override {}
    void _on_twitch_reauth_completed(BackendClientCore&, const Json&) override {}
    void _on_twitch_reauth_required(BackendClientCore&, const Json&) override {}
    void _on_engagement_response(BackendClientCore&, const Json&) override {}
    void _on_engagement_update(BackendClientCore&, const Json&) override {}
    void _on_engagement_error(BackendClientCore&, const Json&) override {}
    void _on_stream_active(BackendClientCore&, const Json&) override {}
    void _on_stream_inactive(BackendClientCore&, const Json&) override {}
    void _on_stream_error(BackendClientCore&, const Json&) override {}
    void _on_remote_capture_state(BackendClientCore&, const Json&) override {}
    void _on_interview_open(BackendClientCore&, const Json&) override {}
    void _on_interview_round(BackendClientCore&, const Json&) override {}
    void _on_interview_complete(BackendClientCore&, const Json&) override {}
    void _on_interview_error(BackendClientCore&, const Json&) override {}
    void _restore_capture_state_after_connect(BackendClientCore&) override {}
    void request_conversation_commands(BackendClientCore&) override {}
    void connect_twitch_chat(BackendClientCore&) override {}
    void clear_stream_activation_pending(BackendClientCore&, const std::string&) override {}
    void _push_island_dashboard(BackendClientCore&, bool) override {}
    void _reset_conversation_chat_for_stream(BackendClientCore&, const std::optional<std::string>&) override {}
    void sync_viewers_for_stream(BackendClientCore&, const std::string&) override {}
    void clear_nba_display_queue(BackendClientCore&) override {}
};

class BenchController final : public stelvane::OverlayController {
public:
    explicit BenchController(std::string host) : host_(std::move(host)) {}
    void initialize_websocket_monitor(TransparentOverlay& overlay) override {
        BackendClientEnvironment env;
        env.api_host = host_;
        env.handlers = std::make_shared<BenchHandlers>();
        std::shared_ptr<BackendView> view = overlay.backend_view();
        overlay.set_ws_client(std::make_unique<SimpleWebSocketClient>(
            std::optional<std::string>("bench-token"), std::optional<std::string>(host_), view, Json(), env));
    }
    void start_ws_connect_sequence(TransparentOverlay& overlay, const std::string&, std::function<void()>,
                                   bool) override {
        std::shared_ptr<BackendClientCore> core = overlay.ws_client()->shared_core();
        std::thread([core] { core->connector().connect(); }).detach();
    }

private:
    std::string host_;
};

// Arrival times in the page's handler, by the same wall clock as the server's stamp.
void install_latency_probe(QWebEnginePage* page) {
    QWebEngineScript probe;
    probe.setInjectionPoint(QWebEngineScript::DocumentReady);
    probe.setWorldId(QWebEngineScript::MainWorld);
    probe.setSourceCode(R"JS(
(function(){
  window.__ticks=[];
  var fire=window.fireIslandEvent;
  window.fireIslandEvent=function(n,p){
    if(n==='update-stream-params'&&p&&p.t){ var at=performance.timeOrigin+performance.now(); window.__ticks.push([p.phase,p.seq,at-p.t,at]); }
    return fire.apply(this,arguments);
  };
})();)JS");
    page->scripts().insert(probe);
}

}  // namespace
}  // namespace stelvane

int main(int argc, char** argv) {
    using namespace stelvane;
    const int paced = argc > 1 ? std::atoi(argv[1]) : 400;
    const int flood_rate = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int idle_seconds = argc > 3 ? std::atoi(argv[3]) : 60;
    // The program's own progress lines would bury the figures: they go to /dev/null.
    FILE* results = fdopen(dup(STDOUT_FILENO), "w");
    if (!results || !std::freopen("/dev/null", "w", stdout)) return 1;
    bench::startup_chromium_flags();
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox", 0);
    // The engine and the scene graph as the program sets them up.
    _configure_webengine_runtime();
    const QString home = QDir::tempPath() + "/island-bench-" + QString::number(getpid());
    QDir().mkpath(home);
    setenv("APPDATA", (home + "/roaming").toUtf8().constData(), 1);
    setenv("LOCALAPPDATA", (home + "/local").toUtf8().constData(), 1);
    QApplication app(argc, argv);
    const std::string renderer = choose_scene_graph_backend();
    std::fprintf(results, "OpenGL renderer: %s; web views drawn by the %s scene graph\n",
                 renderer.empty() ? "(not asked)" : renderer.c_str(),
                 QQuickWindow::sceneGraphBackend() == QStringLiteral("software") ? "software" : "OpenGL");

    if (std::getenv("ISLAND_BENCH_BARE")) {
        // Reference: a bare web view on a small page, nothing of the program's.
        QWebEngineView bare;
        bare.setHtml("<html><body style='background:#222;color:#eee'>bare</body></html>");
        bare.resize(1100, 400);
        bare.show();
        QEventLoop settle;
        QTimer::singleShot(5000, &settle, &QEventLoop::quit);
        settle.exec();
        const std::vector<int> tree = program_tree(static_cast<int>(getpid()));
        double before = 0, after = 0;
        for (int pid : tree) before += cpu_seconds(pid);
        QEventLoop idle_loop;
        QTimer::singleShot(idle_seconds * 1000, &idle_loop, &QEventLoop::quit);
        idle_loop.exec();
        for (int pid : program_tree(static_cast<int>(getpid()))) after += cpu_seconds(pid);
        long pss = 0;
        for (int pid : program_tree(static_cast<int>(getpid()))) pss += pss_kib(pid);
        std::fprintf(results, "bare web view: idle CPU %.2f %% of one core, PSS %.1f MiB\n",
                     100.0 * (after - before) / idle_seconds, pss / 1024.0);
        return 0;
    }
    // The floor first, while this process has no web engine of its own yet.
    Json floor_d;
    const char* floor_switch = std::getenv("BENCH_FLOOR");
    if (!floor_switch || std::string(floor_switch) != "0") {
        const auto floor = bench::run_floor(QString(STELVANE_BINARY_DIR) + "/bench/webengine_floor_bench",
                                            {"--modes", "d", "--idle-seconds", QString::number(idle_seconds)}, results);
        if (floor.count("d")) {
            floor_d = floor.at("d");
            std::fprintf(results, "floor d, idle bare view over %.0f s: %.3f %% of one core, %.1f wake-ups a second\n",
                         floor_d.value("seconds", 0.0), floor_d.value("cpu_percent", 0.0),
                         floor_d.value("wakeups_per_s", 0.0));
            std::fflush(results);
        }
    }
    bench::BenchPeer server(QString(STELVANE_TEST_FIXTURES) + "/realtime/island_bench_server.js");
    const int port = server.wait_listening();
    if (port == 0) {
        std::fprintf(stderr, "bench server did not start\n");
        return 1;
    }
    const std::string host = "http://127.0.0.1:" + std::to_string(port);

    stelvane::OverlayEnvironment environment = stelvane::make_island_environment();
    // ISLAND_BENCH_BASE_PATH: another folder holding dynamic_island_static, to compare two versions of the page.
    const char* base_override = std::getenv("ISLAND_BENCH_BASE_PATH");
    const std::string base_path =
        base_override && *base_override ? std::string(base_override) : std::string(STELVANE_BINARY_DIR) + "/src";
    environment.base_path = [base_path] { return base_path; };
    environment.config_dir = [home] { return (home + "/config").toStdString(); };
    environment.start_token_bridge = [] {};
    // The streamer's island: auto-hide on (a delay longer than the run, so it
    // counts down and never slides) and the chat panel shown.
    const std::string config_dir = (home + "/config").toStdString();
    save_widget_config([config_dir] { return config_dir; }, Json{{"autoHideDelaySeconds", 3600}});
    save_chat_widget_config(config_dir, Json{{"enabled", true}});
    stelvane::OverlaySubsystems subsystems;
    subsystems.controller = std::make_shared<BenchController>(host);
    // Live with its capture running, as far as the island's window is concerned.
    auto behaviour = std::make_shared<IslandWindowBehaviour>();
    behaviour->set_stream_live_source([] { return true; });
    subsystems.window = behaviour;
    logging_set_level(LogLevel::Warning);

    auto overlay = std::make_unique<TransparentOverlay>(false, environment, subsystems);
    QWebEnginePage* page = overlay->island_web_page();
    install_latency_probe(page);
    overlay->show();
    if (!wait_for([&] { return overlay->page_loaded() && server.said("connection"); }, 30000)) {
        std::fprintf(stderr, "island page or connection not ready\n");
        return 1;
    }
    server.write("{\"cmd\":\"status\"}\n");
    if (!wait_for([&] { return page_json(page, "document.getElementById('island').dataset.state") == "online"; },
                  15000)) {
        std::fprintf(stderr, "island did not go online\n");
        return 1;
    }
    overlay->inject_island_event("set-compact");
    behaviour->_sync_auto_hide_live_state(*overlay);
    auto* chat = dynamic_cast<ChatWidgetHost*>(overlay->subsystems().chat.get());
    if (!chat || !wait_for(
                     [&] {
                         ChatWidgetPanel* panel = chat->chat_widget();
                         return panel && panel->panel_window()->isVisible() && panel->page() &&
                                page_json(panel->page(), "document.readyState") == "complete";
                     },
                     30000)) {
        std::fprintf(stderr, "chat panel not shown\n");
        return 1;
    }

    auto run_phase = [&](const std::string& phase, int count, int rate) {
        server.forget_lines();
        const std::string cmd = "{\"cmd\":\"run\",\"phase\":\"" + phase + "\",\"count\":" + std::to_string(count) +
                                ",\"rate\":" + std::to_string(rate) + "}\n";
        server.write(cmd);
        wait_for([&] { return server.said("ran"); }, count * 1000 / rate + 30000);
        // Let the queue drain.
        wait_for(
            [&] { return !overlay->event_queue().delivery_in_flight() && overlay->event_queue().queued_count() == 0; },
            10000);
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    };

    run_phase("warm", 40, 20);
    run_phase("paced", paced, 20);
    const int flood = 1000;
    run_phase("flood", flood, flood_rate);

    const Json ticks = page_json(page, "window.__ticks");
    std::vector<double> latencies;
    int flood_seen = 0;
    double flood_first = 0, flood_last = 0;
    for (const Json& t : ticks) {
        const std::string phase = t[0];
        if (phase == "paced") latencies.push_back(t[2].get<double>());
        if (phase != "flood") continue;
        const double at = t[3].get<double>();
        if (flood_seen++ == 0) flood_first = at;
        flood_last = at;
    }
    const double delivered_rate = flood_seen > 1 ? (flood_seen - 1) / ((flood_last - flood_first) / 1000.0) : 0.0;

    std::fprintf(results, "paced %d events at 20/s: delivered %zu, latency p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                 paced, latencies.size(), percentile(latencies, 0.50), percentile(latencies, 0.99),
                 percentile(latencies, 1.0));
    std::fprintf(results,
                 "flood %d events at %d/s: delivered %d at %.1f events/s sustained (the queue bound drops the rest)\n",
                 flood, flood_rate, flood_seen, delivered_rate);

    const std::vector<int> tree = program_tree(static_cast<int>(getpid()));
    long pss = 0;
    for (int pid : tree) pss += pss_kib(pid);
    std::fprintf(results, "memory: PSS of the program and %zu web engine processes: %.1f MiB\n", tree.size() - 1,
                 pss / 1024.0);

    // Idle: nothing arrives, the event loop sleeps between the island's own
    // timers, as the program's does. Once with the pointer away from the island
    // and once resting on the pill, where the click-through hit test asks the
    // page five times a second what lies under the pointer.
    const bool threads = std::getenv("ISLAND_BENCH_THREADS") != nullptr;
    auto measure_idle = [&](const char* where) {
        const std::vector<int> before_tree = program_tree(static_cast<int>(getpid()));
        const std::vector<bench::ThreadSample> threads_before = bench::thread_samples(before_tree);
        const double program_before = cpu_seconds(static_cast<int>(getpid()));
        const double tree_before = cpu_seconds(before_tree);
        const std::vector<bench::ThreadSample> switches_before = bench::thread_samples(before_tree);
        IslandPageFlagPoll* flag_poll = IslandPageFlagPoll::find(*overlay);
        const std::int64_t polls_before = flag_poll ? flag_poll->polls_sent() : 0;
        QElapsedTimer idle;
        idle.start();
        bench::pump_for(idle_seconds * 1000);
        const double seconds = static_cast<double>(idle.elapsed()) / 1000.0;
        const std::vector<bench::ThreadSample> threads_after = bench::thread_samples(before_tree);
        const double wakes =
            static_cast<double>(bench::switches_between(switches_before, bench::thread_samples(before_tree))) / seconds;
        if (threads) {
            bench::print_thread_times(results, threads_before, threads_after, seconds);
            std::fprintf(results, "  page-flag poll scripts sent: %lld\n",
                         static_cast<long long>(flag_poll ? flag_poll->polls_sent() - polls_before : 0));
        }
        const double program_share = 100.0 * (cpu_seconds(static_cast<int>(getpid())) - program_before) / seconds;
        const double tree_share = 100.0 * (cpu_seconds(before_tree) - tree_before) / seconds;
        std::fprintf(results,
                     "idle CPU over %.0f s with the island shown, pointer %s: %.2f %% of one core (program %.2f %%, "
                     "web engine processes %.2f %%), %.1f wake-ups/s\n",
                     seconds, where, tree_share, program_share, tree_share - program_share, wakes);
        if (!floor_d.is_null())
            std::fprintf(results,
                         "  ours / floor d (idle bare view): CPU %.3f / %.3f %% = %.1fx, wake-ups %.1f / %.1f a "
                         "second = %.1fx\n",
                         tree_share, floor_d.value("cpu_percent", NAN), tree_share / floor_d.value("cpu_percent", NAN),
                         wakes, floor_d.value("wakeups_per_s", NAN), wakes / floor_d.value("wakeups_per_s", NAN));
        std::fflush(results);
    };
    const QRect frame = overlay->geometry();
    QCursor::setPos(frame.left() + frame.width() + 200, frame.bottom() + 200);
    bench::pump_for(2000);
    measure_idle("away from the island");
    if (std::getenv("ISLAND_BENCH_AWAY_ONLY")) {
        server.finish();
        overlay.reset();
        QDir(home).removeRecursively();
        return 0;
    }
    const QRect pill = overlay->geometry();
    QCursor::setPos(pill.center().x(), pill.top() + 20);
    bench::pump_for(2000);
    measure_idle("resting on the island");
    QCursor::setPos(frame.left() + frame.width() + 200, frame.bottom() + 200);
    bench::pump_for(2000);
    if (std::getenv("ISLAND_BENCH_SPLIT")) {
        // What each poll costs on its own: one stopped at a time.
        const std::pair<QTimer*, const char*> polls[] = {
            {overlay->timers().mouse, "away, pointer check stopped"},
            {overlay->timers().reconnect, "away, page-flag poll stopped"},
        };
        for (const auto& [timer, label] : polls) {
            if (!timer) continue;
            timer->stop();
            bench::pump_for(2000);
            measure_idle(label);
            timer->start();
        }
    }
    // Waiting for the backend: the status dot pulses for as long as the island waits.
    overlay->inject_island_event("set-reconnecting");
    if (wait_for([&] { return page_json(page, "document.getElementById('island').dataset.state") == "connecting"; },
                 10000)) {
        bench::pump_for(2000);
        measure_idle("away, island waiting to reconnect");
    }
    overlay->inject_island_event("set-online");
    wait_for([&] { return page_json(page, "document.getElementById('island').dataset.state") == "online"; }, 10000);
    // For the breakdown: the same idle island without its two polls (the
    // pointer check five times a second and the page-flag poll once a second).
    for (QTimer* timer : {overlay->timers().mouse.data(), overlay->timers().reconnect.data()})
        if (timer) timer->stop();
    bench::pump_for(2000);
    measure_idle("away, both polls stopped");

    std::fflush(results);
    server.finish();
    overlay.reset();
    QDir(home).removeRecursively();
    return 0;
}
