// Chat soak, end to end: a local socket.io 4.8 server sends realistic
// "twitch:chat:message" events (emote images served by the same express app)
// at a steady rate, plus a burst every few minutes; our backend client and the
// program's event handlers hand them to the island's chat widget host, the
// chat panel delivers them one script at a time into the shipped chat page in
// a real web view. Prints the emit -> receive latency (p50, p99) at the steady
// rate, how long each burst took to settle, the PSS sum of the program and its
// web engine processes at start, when the feed first reaches its row cap and
// at the end, and the messages lost: to the delivery queue's bound (each
// matched by its warning) and otherwise. Run under a display (xvfb-run), from
// the build tree:
//   chat_soak_bench [COUNT [RATE [BURST_EVERY_S [BURST_SIZE]]]]
// (defaults 100000 messages at 50/s, a burst of 500 every 300 s).
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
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
#include "island/chat_widget_host.h"
#include "island/island_backend_view.h"
#include "island/transparent_overlay.h"
#include "shell/island_environment.h"

using stelvane::TransparentOverlay;

namespace stelvane {
namespace {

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

bool wait_for(const std::function<bool()>& condition, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void pump_for(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

Json page_json(QWebEnginePage* page, const QString& expression) {
    auto result = std::make_shared<std::optional<QString>>();
    page->runJavaScript("JSON.stringify(" + expression + ")", QWebEngineScript::MainWorld,
                        [result](const QVariant& v) { *result = v.toString(); });
    if (!wait_for([&] { return result->has_value(); }, 10000)) return Json();
    Json parsed = py_loads((*result)->toStdString());
    return parsed.is_discarded() ? Json() : parsed;
}

// Arrival of each soak message in the page's receive, by the same wall clock as
// the server's stamp; the bench takes (and clears) them every second, so the
// page holds no growing record of its own.
void install_soak_probe(QWebEnginePage* page) {
    QWebEngineScript probe;
    probe.setInjectionPoint(QWebEngineScript::DocumentReady);
    probe.setWorldId(QWebEngineScript::MainWorld);
    probe.setSourceCode(R"JS(
(function(){
  var ticks=[], w=window.diduzUhatWidget, receive=w.receive;
  w.receive=function(n,p){
    var r=receive.apply(this,arguments);
    if(n==='twitch:chat:message'&&p&&p.t){ var at=performance.timeOrigin+performance.now(); ticks.push([p.phase,p.seq,at-p.t,at,p.burst||0]); }
    return r;
  };
  window.__soakTake=function(){ var t=ticks; ticks=[]; return {ticks:t, rows:document.getElementById('feed').childElementCount}; };
})();)JS");
    page->scripts().insert(probe);
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(std::ceil(q * v.size())) - 1);
    return v[i];
}

// The process and every web engine process below it.
std::vector<int> program_tree(int root) {
    std::vector<int> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
            bool numeric = false;
            const int pid = entry.toInt(&numeric);
            if (!numeric) continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            const std::size_t close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 2));
            std::string state;
            int ppid = 0;
            rest >> state >> ppid;
            const std::string comm = line.substr(line.find('(') + 1, close - line.find('(') - 1);
            if (ppid == tree[i] && comm.rfind("QtWebEngine", 0) == 0) tree.push_back(pid);
        }
    }
    return tree;
}

long pss_kib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "Pss:") {
            in >> value;
            return value;
        }
        std::string skip;
        std::getline(in, skip);
    }
    return 0;
}

double program_pss_mib() {
    long pss = 0;
    for (int pid : program_tree(static_cast<int>(getpid()))) pss += pss_kib(pid);
    return pss / 1024.0;
}

int count_lines_with(const std::string& path, const std::string& text) {
    std::ifstream in(path);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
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
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox", 0);
    const QString home = QDir::tempPath() + "/chat-soak-" + QString::number(getpid());
    QDir().mkpath(home);
    setenv("APPDATA", (home + "/roaming").toUtf8().constData(), 1);
    setenv("LOCALAPPDATA", (home + "/local").toUtf8().constData(), 1);
    QApplication app(argc, argv);

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start("node", {QString(STELVANE_TEST_FIXTURES) + "/realtime/chat_soak_server.js"});
    std::vector<Json> server_lines;
    auto read_server = [&] {
        while (server.canReadLine()) {
            Json line = py_loads(server.readLine().trimmed().toStdString());
            if (!line.is_discarded()) server_lines.push_back(line);
        }
    };
    auto server_said = [&](const std::string& type) {
        read_server();
        for (const Json& l : server_lines)
            if (l.value("type", "") == type) return true;
        return false;
    };
    QObject::connect(&server, &QProcess::readyReadStandardOutput, read_server);
    if (!server.waitForStarted(10000) || !wait_for([&] { return server_said("listening"); }, 15000)) {
        std::fprintf(stderr, "soak server did not start\n");
        return 1;
    }
    int port = 0;
    for (const Json& l : server_lines)
        if (l.value("type", "") == "listening") port = l["port"];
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
    auto chat = std::make_shared<ChatWidgetHost>([&panel](TransparentOverlay& overlay, const std::string& url,
                                                          const Json& settings,
                                                          ChatWidgetCallbacks callbacks) -> ChatWidgetPanel* {
        panel = new ChatWidgetOverlay(url, settings, std::move(callbacks), &overlay);
        install_soak_probe(panel->page());
        return panel;
    });
    OverlaySubsystems subsystems;
    subsystems.controller = std::make_shared<SoakController>(host);
    subsystems.chat = chat;
    auto overlay = std::make_unique<TransparentOverlay>(false, environment, subsystems);
    overlay->show();
    if (!wait_for([&] { return overlay->page_loaded() && server_said("connection"); }, 30000)) {
        std::fprintf(stderr, "island page or connection not ready\n");
        return 1;
    }
    chat->set_chat_widget_enabled(*overlay, true);
    if (!panel || !wait_for([&] { return panel->native_ready(); }, 30000)) {
        std::fprintf(stderr, "chat page not ready\n");
        return 1;
    }
    pump_for(3000);
    const double pss_start = program_pss_mib();
    std::fprintf(results, "start: PSS %.1f MiB (program and %zu web engine processes)\n", pss_start,
                 program_tree(static_cast<int>(getpid())).size() - 1);
    std::fflush(results);

    server_lines.clear();
    const std::string cmd = "{\"cmd\":\"run\",\"count\":" + std::to_string(count) +
                            ",\"rate\":" + std::to_string(rate) + ",\"burstEvery\":" + std::to_string(burst_every) +
                            ",\"burstSize\":" + std::to_string(burst_size) + "}\n";
    server.write(cmd.c_str());

    std::vector<Tick> ticks;
    ticks.reserve(static_cast<std::size_t>(count) + 10000);
    double pss_cap = NAN;
    QElapsedTimer clock;
    clock.start();
    qint64 next_report = 60000;
    auto take = [&] {
        const Json taken = page_json(panel->page(), "window.__soakTake()");
        if (!taken.is_object()) return;
        for (const Json& t : taken["ticks"])
            ticks.push_back(
                {t[0].get<std::string>(), t[1].get<long>(), t[2].get<double>(), t[3].get<double>(), t[4].get<int>()});
        if (std::isnan(pss_cap) && taken.value("rows", 0) >= 500) {
            pss_cap = program_pss_mib();
            std::fprintf(results, "row cap reached after %.0f s: PSS %.1f MiB\n", clock.elapsed() / 1000.0, pss_cap);
            std::fflush(results);
        }
    };
    const qint64 budget_ms = static_cast<qint64>(count) * 1000 / rate + 120000;
    while (!server_said("ran") && clock.elapsed() < budget_ms) {
        pump_for(1000);
        take();
        if (clock.elapsed() >= next_report) {
            next_report += 60000;
            std::fprintf(results, "  %.0f s: %zu delivered, PSS %.1f MiB\n", clock.elapsed() / 1000.0, ticks.size(),
                         program_pss_mib());
            std::fflush(results);
        }
    }
    wait_for([&] { return !panel->delivery().in_flight() && panel->delivery().queued_count() == 0; }, 30000);
    pump_for(2000);
    take();
    const double pss_end = program_pss_mib();

    long sent = 0;
    std::map<int, double> burst_start;
    for (const Json& l : server_lines) {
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
    // Steady messages, and those of them emitted while no burst was draining.
    std::vector<double> steady, steady_calm;
    for (const Tick& t : ticks) {
        if (t.phase != "steady") continue;
        steady.push_back(t.latency_ms);
        const double emitted = t.at_ms - t.latency_ms;
        bool draining = false;
        for (const auto& [k, start] : burst_start)
            draining |= emitted >= start && emitted <= (burst_end.count(k) ? burst_end[k] : start) + 1000;
        if (!draining) steady_calm.push_back(t.latency_ms);
    }
    std::fprintf(results, "steady %ld messages at %d/s: latency p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", count, rate,
                 percentile(steady, 0.5), percentile(steady, 0.99), percentile(steady, 1.0));
    std::fprintf(results, "  outside burst drains (%zu messages): p50 %.2f ms, p99 %.2f ms\n", steady_calm.size(),
                 percentile(steady_calm, 0.5), percentile(steady_calm, 0.99));
    for (const auto& [k, start] : burst_start) {
        const double drain = burst_end.count(k) ? (burst_end[k] - start) / 1000.0 : NAN;
        std::fprintf(results, "burst %d of %d: %d delivered, settled after %.2f s\n", k, burst_size, burst_seen[k],
                     drain);
    }
    const int cap_warnings = count_lines_with(log_path, "[CHAT_WIDGET] Cola JS truncada por exceso de eventos");
    const long lost = sent - static_cast<long>(seen.size());
    // A warning may also stand for a visibility or language event the bound dropped.
    std::fprintf(results, "lost: %ld of %ld sent; queue-bound warnings %d; lost without a warning %ld\n", lost, sent,
                 cap_warnings, std::max(0L, lost - cap_warnings));
    std::fprintf(results, "memory: PSS start %.1f MiB, at row cap %.1f MiB, end %.1f MiB (growth after cap %.1f %%)\n",
                 pss_start, pss_cap, pss_end, 100.0 * (pss_end - pss_cap) / pss_cap);
    std::fflush(results);

    server.write("{\"cmd\":\"exit\"}\n");
    server.waitForFinished(5000);
    chat->set_chat_widget_enabled(*overlay, false);
    overlay.reset();
    logging_reset();
    QDir(home).removeRecursively();
    return 0;
}
