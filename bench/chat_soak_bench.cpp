// Chat soak, end to end: a local socket.io 4.8 server sends realistic
// "twitch:chat:message" events (emote images served by the same express app)
// at a steady rate, plus a burst every few minutes; our backend client and the
// program's event handlers hand them to the island's chat widget host, the
// chat panel delivers them one script at a time (each carrying what is queued
// when it starts) into the shipped chat page in a real web view. Prints the
// emit -> receive latency (p50, p99) at the steady rate, how long each burst
// took to settle, the PSS sum of the program and its web engine processes at
// start, when the feed first reaches its row cap and at the end, and the
// messages lost: to the delivery queue's bound or to the host's bound on what
// waits for room (each matched by its warning), still queued at the end, and
// otherwise. It also
// prints where the road's time goes: the page round trip of each delivery
// script, the pause before the next one, the page's own time in receive, and
// the CPU time per delivered message of the program and of its web engine
// processes, in all and above what both cost in a quiet spell of 20 s with the
// panel on screen before the run. The engine and the scene graph are set up as the program does;
// the server answers like the backend of a signed-in streamer, so the island
// rests in its idle state, and the panel is pinned on screen.
// Before its own run it runs the web engine's floor (webengine_floor_bench,
// as a child on the same cores) with the same rate and bursts, by default its
// mode b (one script a message, rows put in at most every 100 ms: the same
// road), and prints the CPU per message of ours against the floor's. With the
// memory it prints the chat page's own script heap and document nodes (at the
// row cap, every minute and at the end), so a growth can be told to be the
// page's or the engine's; for that the engine reports its heap exactly
// (--enable-precise-memory-info) and lets the bench collect the page's
// garbage before it reads it (--js-flags=--expose-gc), which costs nothing
// until the bench does. Beside PSS it gives the memory the processes hold
// alone (private), which other web engine programs on the machine do not move,
// and for the program's own process what its C heap holds (live, free in the
// arenas, the rest outside malloc), so a growth there can be placed too.
// Run under a display (xvfb-run), from the build tree:
//   chat_soak_bench [COUNT [RATE [BURST_EVERY_S [BURST_SIZE]]]]
// (defaults 100000 messages at 50/s, a burst of 500 every 300 s). SOAK_CSS, if
// set, is added to the page as a style sheet, and SOAK_JS, if set, is run in
// it once it is ready (a probe of the page's own timings, say), to try a
// change without a rebuild. BENCH_FLOOR_MODES chooses the floor's modes
// (letters of a to d; the ratio is against b), BENCH_FLOOR=0 skips the floor.
// SOAK_THREADS=1 adds the run's threads, with their CPU per message.
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QQuickWindow>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/chat_widget_delivery.h"
#include "app/ui/chat_widget_overlay.h"
#include "backend/program_event_handlers.h"
#include "backend/simple_websocket_client.h"
#include "base/json.h"
#include "base/log.h"
#include "base/py_json.h"
#include "bench_support.h"
#include "floor_support.h"
#include "island/connection/island_backend_view.h"
#include "island/hosts/chat_widget_host.h"
#include "island/transparent_overlay.h"
#include "shell/island_environment.h"
#include "shell/scene_graph_backend.h"
#include "shell/webengine_flags.h"

using stelvane::TransparentOverlay;

namespace stelvane {
namespace {

using bench::page_json;
using bench::percentile;
using bench::pump_for;
using bench::tree_pss_mib;
using bench::wait_for;

class SoakController final : public OverlayController {
public:
    explicit SoakController(std::string host) : host_(std::move(host)) {}
    void initialize_websocket_monitor(TransparentOverlay& overlay) override {
        BackendClientEnvironment env;
        env.api_host = host_;
        env.handlers = make_program_event_handlers();
        std::shared_ptr<BackendView> view = overlay.backend_view();
        overlay.set_ws_client(std::make_unique<SimpleWebSocketClient>(
            std::optional<std::string>("soak-token"), std::optional<std::string>(host_), view, Json(), env));
    }
    void start_ws_connect_sequence(TransparentOverlay& overlay, const std::string&, std::function<void()>,
                                   bool) override {
        std::shared_ptr<BackendClientCore> core = overlay.ws_client()->shared_core();
        std::thread([core] { core->connector().connect(); }).detach();
    }

private:
    std::string host_;
};

// Arrival of each soak message in the page's receive, by the same wall clock as
// the server's stamp, and the page's own time inside receive. The bench asks
// every second for what it has not seen yet, naming how many it already holds:
// the page forgets only those, so an answer lost to a time-out costs nothing
// and the page holds no growing record of its own.
void install_soak_probe(QWebEnginePage* page) {
    QWebEngineScript probe;
    probe.setInjectionPoint(QWebEngineScript::DocumentReady);
    probe.setWorldId(QWebEngineScript::MainWorld);
    const char* css = std::getenv("SOAK_CSS");
    const char* js = std::getenv("SOAK_JS");
    // The extra script is part of the injected source: the page's content
    // security policy would refuse an eval.
    probe.setSourceCode(
        QString("window.__SOAK_CSS=%1;").arg(QString::fromStdString(py_dumps(Json(css ? css : "")))) +
        QString("try{%1\n}catch(x){console.error('SOAK_JS: '+x);}").arg(QString::fromUtf8(js ? js : "")) +
        R"JS(
(function(){
  var ticks=[], dropped=0, busy=0, calls=0, w=window.diduzUhatWidget, receive=w.receive;
  var emitted=new Map(), shown=[], shownDropped=0;
  w.receive=function(n,p){
    var t0=performance.now();
    if(n==='twitch:chat:message'&&p&&p.t&&p.phase==='steady') emitted.set('soak-'+p.seq,p.t);
    var r=receive.apply(this,arguments);
    var t1=performance.now();
    busy+=t1-t0; calls++;
    if(n==='twitch:chat:message'&&p&&p.t){ var at=performance.timeOrigin+t1; ticks.push([p.phase,p.seq,at-p.t,at,p.burst||0]); }
    return r;
  };
  // When a steady message's row enters the feed (drawn on the next frame).
  new MutationObserver(function(records){
    var now=performance.timeOrigin+performance.now();
    records.forEach(function(m){ m.addedNodes.forEach(function(row){
      var id=row.dataset&&row.dataset.messageId, t=id&&emitted.get(id);
      if(t){ emitted.delete(id); shown.push(now-t); }
    }); });
  }).observe(document.getElementById('feed'),{childList:true});
  if(window.__SOAK_CSS){ var st=document.createElement('style'); st.textContent=window.__SOAK_CSS; document.head.appendChild(st); }
  window.__soakTake=function(held,heldShown){
    if(held>dropped){ ticks.splice(0,held-dropped); dropped=held; }
    if(heldShown>shownDropped){ shown.splice(0,heldShown-shownDropped); shownDropped=heldShown; }
    return {from:dropped, ticks:ticks, shownFrom:shownDropped, shown:shown,
            rows:document.getElementById('feed').childElementCount, busyMs:busy, calls:calls};
  };
})();)JS");
    page->scripts().insert(probe);
}

// Times of the delivery road on the native side: from handing a script to the
// page to its completion, and from a completion to the next script; and the
// wall-clock times (ms since the epoch, the clock of the server's stamps) of
// the completions that left the queue empty, which end a burst's backlog.
struct RoadTimes {
    std::vector<double> round_trip_ms, pause_ms, emptied_at_ms;
    std::size_t events = 0, most_events = 0;  // carried by the scripts; the most in one
    QElapsedTimer since_submit, since_complete;
};

double epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

int count_lines_with(const std::string& path, const std::string& text) {
    std::ifstream in(path);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// The program's C heap as glibc sees it, over all its arenas: what is handed
// out, what the arenas hold free, what lives in its own mappings, and how
// many arenas there are (one per thread that allocated, up to glibc's bound).
// A growth of the program's private memory is a growth of live blocks when
// the first grows, of fragmentation when the second does, and outside malloc
// (the engine's own allocators and buffers, say) when neither does: the last
// figure is the program's private memory less all that malloc holds.
std::string malloc_summary() {
    const struct mallinfo2 m = mallinfo2();
    int arenas = 0;
    char* xml = nullptr;
    std::size_t xml_size = 0;
    if (FILE* f = open_memstream(&xml, &xml_size)) {
        malloc_info(0, f);
        std::fclose(f);
        for (const char* at = xml; at && (at = std::strstr(at, "<heap nr=")); ++at) ++arenas;
        std::free(xml);
    }
    const double held_mib = static_cast<double>(m.arena + m.hblkhd) / (1024.0 * 1024.0);
    const double rest_mib = static_cast<double>(bench::private_kib(static_cast<int>(getpid()))) / 1024.0 - held_mib;
    char text[256];
    std::snprintf(text, sizeof text,
                  "malloc in use %.1f MiB, free in its arenas %.1f MiB, mapped alone %.1f MiB, %d arenas; "
                  "the rest of the program's private memory %.1f MiB",
                  static_cast<double>(m.uordblks) / (1024.0 * 1024.0),
                  static_cast<double>(m.fordblks) / (1024.0 * 1024.0),
                  static_cast<double>(m.hblkhd) / (1024.0 * 1024.0), arenas, rest_mib);
    return text;
}

struct Tick {
    std::string phase;
    long seq;
    double latency_ms;
    double at_ms;
    int burst;
};

}  // namespace
}  // namespace stelvane

int main(int argc, char** argv) {
    using namespace stelvane;
    const long count = argc > 1 ? std::atol(argv[1]) : 100000;
    const int rate = argc > 2 ? std::atoi(argv[2]) : 50;
    const int burst_every = argc > 3 ? std::atoi(argv[3]) : 300;
    const int burst_size = argc > 4 ? std::atoi(argv[4]) : 500;
    FILE* results = fdopen(dup(STDOUT_FILENO), "w");
    if (!results || !std::freopen("/dev/null", "w", stdout)) return 1;
    bench::startup_chromium_flags();
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox", 0);
    // The page's heap as it is, not rounded and cached for 20 minutes, and
    // read after a full collection (window.gc), so that what it holds shows
    // rather than where the collector happens to be.
    setenv("QTWEBENGINE_CHROMIUM_FLAGS",
           (std::string(std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) +
            " --enable-precise-memory-info --js-flags=--expose-gc")
               .c_str(),
           1);
    // The engine and the scene graph as the program sets them up.
    _configure_webengine_runtime();
    const QString home = QDir::tempPath() + "/chat-soak-" + QString::number(getpid());
    QDir().mkpath(home);
    setenv("APPDATA", (home + "/roaming").toUtf8().constData(), 1);
    setenv("LOCALAPPDATA", (home + "/local").toUtf8().constData(), 1);
    QApplication app(argc, argv);
    const std::string renderer = choose_scene_graph_backend();
    std::fprintf(results, "OpenGL renderer: %s; web views drawn by the %s scene graph\n",
                 renderer.empty() ? "(not asked)" : renderer.c_str(),
                 QQuickWindow::sceneGraphBackend() == QStringLiteral("software") ? "software" : "OpenGL");
    std::fflush(results);

    // The floor first, while this process has no web engine of its own yet.
    Json floor_b;
    const char* floor_switch = std::getenv("BENCH_FLOOR");
    if (!floor_switch || std::string(floor_switch) != "0") {
        const char* modes = std::getenv("BENCH_FLOOR_MODES");
        const long floor_count = std::min<long>(count, 120L * rate);
        const std::map<std::string, Json> floor =
            bench::run_floor(QString(STELVANE_BINARY_DIR) + "/bench/webengine_floor_bench",
                             {"--modes", modes && *modes ? modes : "b", "--count", QString::number(floor_count),
                              "--rate", QString::number(rate), "--burst-every", QString::number(burst_every),
                              "--burst-size", QString::number(burst_size), "--idle-seconds", "60"},
                             results);
        for (const auto& [mode, f] : floor) {
            if (f.contains("ms_per_message"))
                std::fprintf(results,
                             "floor %s, %ld messages at %d/s: CPU per message %.2f ms (program %.2f, web engine "
                             "processes %.2f)\n",
                             mode.c_str(), f.value("messages", 0L), rate, f.value("ms_per_message", 0.0),
                             f.value("program_ms_per_message", 0.0), f.value("engine_ms_per_message", 0.0));
            else
                std::fprintf(results, "floor %s, idle bare view: %.3f %% of one core, %.1f wake-ups a second\n",
                             mode.c_str(), f.value("cpu_percent", 0.0), f.value("wakeups_per_s", 0.0));
        }
        if (floor.count("b")) floor_b = floor.at("b");
        std::fflush(results);
    }

    bench::BenchPeer server(QString(STELVANE_TEST_FIXTURES) + "/realtime/chat_soak_server.js");
    const int port = server.wait_listening();
    if (port == 0) {
        std::fprintf(stderr, "soak server did not start\n");
        return 1;
    }
    const std::string host = "http://127.0.0.1:" + std::to_string(port);

    // Only warnings reach the log: the queue's truncation lines are counted there.
    const std::string log_path = (home + "/soak.log").toStdString();
    logging_set_level(LogLevel::Warning);
    logging_add_rotating_file(log_path, 200 * 1024 * 1024, 1);

    OverlayEnvironment environment = make_island_environment();
    environment.base_path = [] { return std::string(STELVANE_BINARY_DIR) + "/src"; };
    environment.config_dir = [home] { return (home + "/config").toStdString(); };
    environment.start_token_bridge = [] {};
    ChatWidgetOverlay* panel = nullptr;
    auto chat = std::make_shared<ChatWidgetHost>([&panel](IslandHostsHost& overlay, const std::string& url,
                                                          const Json& settings,
                                                          ChatWidgetCallbacks callbacks) -> ChatWidgetPanel* {
        panel = new ChatWidgetOverlay(url, settings, std::move(callbacks), &overlay.island_window());
        install_soak_probe(panel->page());
        return panel;
    });
    OverlaySubsystems subsystems;
    subsystems.controller = std::make_shared<SoakController>(host);
    subsystems.chat = chat;
    auto overlay = std::make_unique<TransparentOverlay>(false, environment, subsystems);
    overlay->show();
    if (!wait_for([&] { return overlay->page_loaded() && server.said("connection"); }, 30000)) {
        std::fprintf(stderr, "island page or connection not ready\n");
        return 1;
    }
    chat->set_chat_widget_enabled(*overlay, true);
    if (!panel || !wait_for([&] { return panel->native_ready(); }, 30000)) {
        std::fprintf(stderr, "chat page not ready\n");
        return 1;
    }
    // The streamer keeps the panel on screen: pinned, it never slides back
    // into its ear, so the feed is drawn as a viewer of the panel sees it.
    panel->set_pinned(true);
    pump_for(3000);
    // What the program and its engine cost with the panel on screen and no
    // chat at all (the island's timers, the panel's own): the run's CPU is
    // also given above this, as what the messages themselves cost.
    const int quiet_ms = 20000;
    const std::vector<int> quiet_tree = bench::own_tree();
    const double quiet_program_start = bench::cpu_seconds(static_cast<int>(getpid()));
    const double quiet_tree_start = bench::cpu_seconds(quiet_tree);
    pump_for(quiet_ms);
    const double quiet_program = bench::cpu_seconds(static_cast<int>(getpid())) - quiet_program_start;
    const double quiet_engine = bench::cpu_seconds(quiet_tree) - quiet_tree_start - quiet_program;
    const double quiet_program_per_s = quiet_program * 1000.0 / quiet_ms;
    const double quiet_engine_per_s = quiet_engine * 1000.0 / quiet_ms;
    std::fprintf(results, "quiet, no chat for %d s: program %.1f ms of CPU a second, web engine processes %.1f ms\n",
                 quiet_ms / 1000, 1000.0 * quiet_program_per_s, 1000.0 * quiet_engine_per_s);
    auto road = std::make_shared<RoadTimes>();
    ChatWidgetDelivery* delivery = &panel->delivery();
    panel->delivery().set_trace([road, delivery](const char* what, const std::string&, std::size_t events) {
        if (what[0] == 'c' && delivery->queued_count() == 0) road->emptied_at_ms.push_back(epoch_ms());
        if (what[0] == 's') {
            road->events += events;
            road->most_events = std::max(road->most_events, events);
            if (road->since_complete.isValid()) road->pause_ms.push_back(road->since_complete.nsecsElapsed() / 1e6);
            road->since_submit.start();
        } else {
            road->round_trip_ms.push_back(road->since_submit.nsecsElapsed() / 1e6);
            road->since_complete.start();
        }
    });
    const double pss_start = tree_pss_mib();
    std::fprintf(results, "start: PSS %.1f MiB (program and %zu web engine processes)\n", pss_start,
                 bench::own_tree().size() - 1);
    std::fflush(results);

    server.forget_lines();
    const std::string cmd = "{\"cmd\":\"run\",\"count\":" + std::to_string(count) +
                            ",\"rate\":" + std::to_string(rate) + ",\"burstEvery\":" + std::to_string(burst_every) +
                            ",\"burstSize\":" + std::to_string(burst_size) + "}\n";
    const std::vector<int> tree_at_start = bench::own_tree();
    const bool threads = std::getenv("SOAK_THREADS") != nullptr;
    const std::vector<bench::ThreadSample> threads_at_start =
        threads ? bench::thread_samples(tree_at_start) : std::vector<bench::ThreadSample>{};
    const double program_cpu_start = bench::cpu_seconds(static_cast<int>(getpid()));
    const double tree_cpu_start = bench::cpu_seconds(tree_at_start);
    QElapsedTimer run_clock;
    run_clock.start();
    server.write(cmd);

    std::vector<Tick> ticks;
    ticks.reserve(static_cast<std::size_t>(count) + 10000);
    std::vector<double> shown;  // emit -> the row in the feed, steady messages
    double pss_cap = NAN, private_cap = NAN;
    auto private_mib = [] { return bench::tree_private_mib(bench::own_tree()); };
    // Which process holds it: the program (the engine's browser side lives in
    // it) and each engine process (the pages' renderers, the zygotes).
    auto private_by_process = [] {
        std::string out;
        for (int pid : bench::own_tree()) {
            char part[64];
            std::snprintf(part, sizeof part, "%s%s %.1f", out.empty() ? "" : ", ",
                          pid == static_cast<int>(getpid()) ? "program" : ("engine " + std::to_string(pid)).c_str(),
                          static_cast<double>(bench::private_kib(pid)) / 1024.0);
            out += part;
        }
        return out + " MiB";
    };
    std::string private_at_cap;
    // The page's own script heap and document, beside the processes' PSS.
    auto page_memory = [&] {
        const Json m =
            page_json(panel->page(),
                      "(window.gc&&window.gc(),{heap:performance.memory?performance.memory.usedJSHeapSize:-1,"
                      "nodes:document.getElementsByTagName('*').length})");
        char text[128];
        if (!m.is_object()) return std::string("page did not answer");
        std::snprintf(text, sizeof text, "page script heap %.2f MiB after a collection, %ld document nodes",
                      m.value("heap", -1.0) / (1024.0 * 1024.0), m.value("nodes", 0L));
        return std::string(text);
    };
    std::string page_at_cap;
    std::string malloc_at_cap;
    QElapsedTimer clock;
    clock.start();
    qint64 next_report = 60000;
    Json page_counters;
    auto take = [&] {
        const Json taken = page_json(panel->page(), "window.__soakTake(" + QString::number(ticks.size()) + "," +
                                                        QString::number(shown.size()) + ")");
        if (!taken.is_object()) return;
        page_counters = taken;
        long shown_index = taken.value("shownFrom", 0L);
        for (const Json& v : taken["shown"])
            if (shown_index++ >= static_cast<long>(shown.size())) shown.push_back(v.get<double>());
        const long from = taken.value("from", 0L);
        long index = from;
        for (const Json& t : taken["ticks"]) {
            if (index++ < static_cast<long>(ticks.size())) continue;
            ticks.push_back(
                {t[0].get<std::string>(), t[1].get<long>(), t[2].get<double>(), t[3].get<double>(), t[4].get<int>()});
        }
        if (std::isnan(pss_cap) && taken.value("rows", 0) >= 500) {
            pss_cap = tree_pss_mib();
            private_cap = private_mib();
            private_at_cap = private_by_process();
            page_at_cap = page_memory();
            malloc_at_cap = malloc_summary();
            std::fprintf(results, "row cap reached after %.0f s: PSS %.1f MiB, private %.1f MiB, %s\n",
                         clock.elapsed() / 1000.0, pss_cap, private_cap, page_at_cap.c_str());
            std::fflush(results);
        }
    };
    const qint64 budget_ms = static_cast<qint64>(count) * 1000 / rate + 120000;
    while (!server.said("ran") && clock.elapsed() < budget_ms) {
        pump_for(1000);
        take();
        if (clock.elapsed() >= next_report) {
            next_report += 60000;
            std::fprintf(results, "  %.0f s: %zu delivered, PSS %.1f MiB, private %.1f MiB, %s; program %.1f MiB, %s\n",
                         clock.elapsed() / 1000.0, ticks.size(), tree_pss_mib(), private_mib(), page_memory().c_str(),
                         static_cast<double>(bench::private_kib(static_cast<int>(getpid()))) / 1024.0,
                         malloc_summary().c_str());
            std::fflush(results);
        }
    }
    // The queue may need a while to drain after the last burst (400 at the page's pace).
    wait_for(
        [&] {
            return chat->_held_chat_widget_events() == 0 && !panel->delivery().in_flight() &&
                   panel->delivery().queued_count() == 0;
        },
        120000);
    const std::size_t still_queued = panel->delivery().queued_count() + chat->_held_chat_widget_events();
    pump_for(2000);
    take();
    const double pss_end = tree_pss_mib();
    const double private_end = private_mib();
    const std::string private_at_end = private_by_process();
    const std::string page_at_end = page_memory();
    const std::string malloc_at_end = malloc_summary();
    const std::vector<bench::ThreadSample> threads_at_end =
        threads ? bench::thread_samples(tree_at_start) : std::vector<bench::ThreadSample>{};
    const double program_cpu = bench::cpu_seconds(static_cast<int>(getpid())) - program_cpu_start;
    const double engine_cpu = bench::cpu_seconds(tree_at_start) - tree_cpu_start - program_cpu;
    const double run_s = static_cast<double>(run_clock.elapsed()) / 1000.0;

    long sent = 0;
    std::map<int, double> burst_start;
    for (const Json& l : server.lines()) {
        if (l.value("type", "") == "ran") sent = l.value("sent", 0L);
        if (l.value("type", "") == "burst") burst_start[l["index"].get<int>()] = l["t"].get<double>();
    }
    std::map<int, double> burst_end;
    std::map<int, int> burst_seen;
    std::set<long> seen;
    for (const Tick& t : ticks) {
        seen.insert(t.seq);
        if (t.phase == "burst") {
            burst_end[t.burst] = std::max(burst_end[t.burst], t.at_ms);
            ++burst_seen[t.burst];
        }
    }
    // A burst's backlog lasts until the queue first runs empty after the
    // burst's last message reached the page: the steady messages that arrived
    // meanwhile wait behind what is left of it.
    std::map<int, double> backlog_end;
    for (const auto& [k, start] : burst_start) {
        const double from = burst_end.count(k) ? burst_end[k] : start;
        auto it = std::lower_bound(road->emptied_at_ms.begin(), road->emptied_at_ms.end(), from);
        backlog_end[k] = it == road->emptied_at_ms.end() ? INFINITY : *it;
    }
    // Steady messages; those of them emitted while no burst was draining; and
    // those emitted while no burst's backlog was in the queue.
    std::vector<double> steady, steady_calm, steady_clear;
    for (const Tick& t : ticks) {
        if (t.phase != "steady") continue;
        steady.push_back(t.latency_ms);
        const double emitted = t.at_ms - t.latency_ms;
        bool draining = false, backlog = false;
        for (const auto& [k, start] : burst_start) {
            draining |= emitted >= start && emitted <= (burst_end.count(k) ? burst_end[k] : start) + 1000;
            backlog |= emitted >= start && emitted <= backlog_end[k];
        }
        if (!draining) steady_calm.push_back(t.latency_ms);
        if (!backlog) steady_clear.push_back(t.latency_ms);
    }
    std::fprintf(results, "steady %ld messages at %d/s: latency p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", count, rate,
                 percentile(steady, 0.5), percentile(steady, 0.99), percentile(steady, 1.0));
    std::fprintf(results, "  emit -> row in the feed (%zu messages): p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                 shown.size(), percentile(shown, 0.5), percentile(shown, 0.99), percentile(shown, 1.0));
    std::fprintf(results, "  outside burst drains (%zu messages): p50 %.2f ms, p99 %.2f ms\n", steady_calm.size(),
                 percentile(steady_calm, 0.5), percentile(steady_calm, 0.99));
    std::fprintf(results, "  outside burst backlogs (%zu messages): p50 %.2f ms, p99 %.2f ms\n", steady_clear.size(),
                 percentile(steady_clear, 0.5), percentile(steady_clear, 0.99));
    for (const auto& [k, start] : burst_start) {
        const double drain = burst_end.count(k) ? (burst_end[k] - start) / 1000.0 : NAN;
        std::fprintf(results, "burst %d of %d: %d delivered, settled after %.2f s, backlog cleared after %.2f s\n", k,
                     burst_size, burst_seen[k], drain, (backlog_end[k] - start) / 1000.0);
    }
    // The queue's bound, and the host's bound on what waits for room on the road.
    const int cap_warnings = count_lines_with(log_path, "[CHAT_WIDGET] Cola JS truncada por exceso de eventos") +
                             count_lines_with(log_path, "[CHAT_WIDGET] Eventos retenidos truncados por exceso");
    const long lost = sent - static_cast<long>(seen.size());
    // A warning may also stand for a visibility or language event the bound dropped.
    const long unexplained = std::max(0L, lost - cap_warnings - static_cast<long>(still_queued));
    std::fprintf(results,
                 "lost: %ld of %ld sent; queue-bound warnings %d; still queued at the end %zu; lost without a "
                 "warning %ld\n",
                 lost, sent, cap_warnings, still_queued, unexplained);
    const double busy_ms = page_counters.value("busyMs", 0.0);
    const int calls = std::max(1, page_counters.value("calls", 1));
    std::fprintf(
        results,
        "road: %zu scripts (%.2f events each, at most %zu), page round trip p50 %.2f ms, p99 %.2f ms; "
        "completion to next script p50 %.2f ms, p99 %.2f ms; page time in receive %.2f ms per event\n",
        road->round_trip_ms.size(),
        static_cast<double>(road->events) / std::max<double>(1.0, static_cast<double>(road->round_trip_ms.size())),
        road->most_events, percentile(road->round_trip_ms, 0.5), percentile(road->round_trip_ms, 0.99),
        percentile(road->pause_ms, 0.5), percentile(road->pause_ms, 0.99), busy_ms / calls);
    const double delivered = std::max<double>(1.0, static_cast<double>(seen.size()));
    std::fprintf(results, "CPU per delivered message: program %.2f ms, web engine processes %.2f ms\n",
                 1000.0 * program_cpu / delivered, 1000.0 * engine_cpu / delivered);
    std::fprintf(results,
                 "  above the quiet cost over the run's %.0f s: program %.2f ms, web engine processes %.2f ms\n", run_s,
                 1000.0 * (program_cpu - quiet_program_per_s * run_s) / delivered,
                 1000.0 * (engine_cpu - quiet_engine_per_s * run_s) / delivered);
    if (!floor_b.is_null()) {
        const double ours = 1000.0 * (program_cpu + engine_cpu) / delivered;
        const double floor_ms = floor_b.value("ms_per_message", NAN);
        std::fprintf(results,
                     "ours / floor b (the same road): CPU per message %.2f / %.2f ms = %.2fx (program %.2f / %.2f, "
                     "web engine processes %.2f / %.2f)\n",
                     ours, floor_ms, ours / floor_ms, 1000.0 * program_cpu / delivered,
                     floor_b.value("program_ms_per_message", NAN), 1000.0 * engine_cpu / delivered,
                     floor_b.value("engine_ms_per_message", NAN));
    }
    if (threads) {
        std::fprintf(results, "threads over the run (%zu messages):\n", seen.size());
        bench::print_thread_times(results, threads_at_start, threads_at_end, run_s, delivered);
    }
    std::fprintf(results, "memory: PSS start %.1f MiB, at row cap %.1f MiB, end %.1f MiB (growth after cap %.1f %%)\n",
                 pss_start, pss_cap, pss_end, 100.0 * (pss_end - pss_cap) / pss_cap);
    std::fprintf(results, "  private memory: at row cap %.1f MiB, end %.1f MiB (growth after cap %.1f %%)\n",
                 private_cap, private_end, 100.0 * (private_end - private_cap) / private_cap);
    std::fprintf(results, "  private memory by process: at row cap %s; at the end %s\n", private_at_cap.c_str(),
                 private_at_end.c_str());
    std::fprintf(results, "  the page at the row cap: %s; at the end: %s\n", page_at_cap.c_str(), page_at_end.c_str());
    std::fprintf(results, "  the program's C heap at the row cap: %s; at the end: %s\n", malloc_at_cap.c_str(),
                 malloc_at_end.c_str());
    // A page under study may keep its own timings in window.__soakProfile.
    const Json profile = page_json(panel->page(), "window.__soakProfile||null");
    if (!profile.is_null()) std::fprintf(results, "page profile: %s\n", py_dumps(profile).c_str());
    std::fflush(results);

    server.finish();
    chat->set_chat_widget_enabled(*overlay, false);
    overlay.reset();
    logging_reset();
    QDir(home).removeRecursively();
    return 0;
}
