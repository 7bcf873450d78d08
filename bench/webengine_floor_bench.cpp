// The web engine's floor: what a minimal Qt WebEngine program costs for the
// same work as the program's chat panel and idle island, with the program's
// own Chromium switches and scene graph (set up by the same code). It shows a
// plain feed of at most 500 rows in a view of the chat panel's default size,
// fed chat messages by a page function receive(batch), three ways:
//   a  one script per message, its rows put in the document at once;
//   b  one script per message, rows put in at most every 100 ms (a row after
//      a quiet spell at once), the chat panel's road;
//   c  one script every 100 ms carrying what arrived meanwhile;
// and d, a bare view on a static page left idle. Each script is a zero-delay
// timer calling receive and asks for its completion, as the program's
// delivery scripts do. For a to c it
// prints the CPU time per message of this process and of its web engine
// processes, from /proc, the memory they hold alone at the start and at the
// end, and for every mode the CPU share of one core and the wake-ups a second
// (context switches of every thread of those processes).
// Before a run the feed is filled to its cap, so what is measured is the
// steady state with rows leaving as others come.
// Run under a display (xvfb-run), from the build tree:
//   webengine_floor_bench [--json] [--modes abcd] [--count N] [--rate R]
//                         [--burst-every S --burst-size B] [--idle-seconds S]
// (defaults: modes abcd, 6,000 messages at 100 a second, no bursts, 60 s idle).
// --json prints one JSON object a mode instead of the text lines, for the
// benchmarks that run this one beside their own run. FLOOR_BENCH_THREADS=1
// adds each run's threads.
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QQuickWindow>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/py_json.h"
#include "bench_support.h"
#include "floor_support.h"
#include "shell/scene_graph_backend.h"
#include "shell/webengine_flags.h"

namespace stelvane {
namespace {

using bench::cpu_seconds;
using bench::page_json;
using bench::pump_for;
using bench::wait_for;

// The feed keeps its newest rows at the bottom with plain flex layout, so
// adding a row never has the script read a layout (no scrolling to the end).
const char* const FEED_PAGE = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><style>
html,body{margin:0;height:100%;background:#17131d;color:#ece8f4;font:14px/1.35 sans-serif}
#feed{height:100%;box-sizing:border-box;padding:6px 10px;display:flex;flex-direction:column;
  justify-content:flex-end;overflow:hidden}
.row{padding:3px 0;overflow-wrap:anywhere}
.name{font-weight:600}
</style></head><body><div id="feed"></div><script>
(function(){
  var feed=document.getElementById('feed'), MAX=500, spell=false, waiting=[], last=-1e9, timer=0, received=0;
  function row(m){
    var r=document.createElement('div'); r.className='row';
    var n=document.createElement('span'); n.className='name'; n.style.color=m.color||'#b197fc'; n.textContent=m.name;
    r.appendChild(n); r.appendChild(document.createTextNode(': '+m.text));
    return r;
  }
  function put(list){
    var f=document.createDocumentFragment();
    for(var i=0;i<list.length;i++) f.appendChild(row(list[i]));
    feed.appendChild(f);
    var extra=feed.childElementCount-MAX;
    while(extra-->0) feed.firstElementChild.remove();
    last=performance.now();
  }
  function flush(){ timer=0; var l=waiting; waiting=[]; put(l); }
  window.receive=function(batch){
    received+=batch.length;
    if(!spell){ put(batch); return; }
    for(var i=0;i<batch.length;i++) waiting.push(batch[i]);
    if(timer) return;
    var wait=last+100-performance.now();
    if(wait<=0) flush(); else timer=setTimeout(flush,wait);
  };
  window.floorSetSpell=function(on){ spell=on; };
  window.floorState=function(){ return {received:received, waiting:waiting.length, rows:feed.childElementCount}; };
})();
</script></body></html>)HTML";

const char* const STATIC_PAGE =
    "<!doctype html><html><body style='background:#222;color:#eee;font:14px sans-serif'>bare</body></html>";

struct Options {
    bool json = false;
    std::string modes = "abcd";
    long count = 6000;
    int rate = 100;
    int burst_every = 0;
    int burst_size = 0;
    int idle_seconds = 60;
};

// A message of the size and shape the panel's rows show: a name, its colour, a line of text.
std::string message_json(long seq) {
    static const char* const texts[] = {"holaaa, llegué justo",
                                        "esa jugada fue increíble",
                                        "¿qué nivel es este?",
                                        "GG",
                                        "no puede ser jajaja",
                                        "saludos desde Montevideo",
                                        "first time here, love the stream",
                                        "¿cuándo es el próximo directo?",
                                        "@nocheretro mirá el mapa",
                                        "alguien más escucha el eco?"};
    static const char* const colours[] = {"#ff5f6d", "#1e90ff", "#00ff7f", "#daa520", "", "#ff69b4"};
    Json m;
    m["name"] = "viewer_" + std::to_string(seq % 300);
    m["color"] = colours[seq % 6];
    m["text"] = texts[(seq * 7) % 10];
    m["seq"] = seq;
    PyDumpOptions options;
    options.ensure_ascii = false;
    return py_dumps(m, options);
}

QString receive_script(const std::vector<std::string>& batch) {
    std::string s = "setTimeout(function(){receive([";
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i) s += ',';
        s += batch[i];
    }
    s += "]);},0);";
    return QString::fromStdString(s);
}

struct Figures {
    double seconds = 0;
    double program_cpu = 0, engine_cpu = 0;  // seconds
    long switches = 0;
    long messages = 0;
    double private_start_mib = 0, private_end_mib = 0;  // the memory the processes hold alone
};

// Run time of the threads that ran between two samples, in seconds; `program`
// is set to this process's share.
double run_seconds(const std::vector<bench::ThreadSample>& before, const std::vector<bench::ThreadSample>& after,
                   double* program) {
    double all = 0;
    *program = 0;
    for (const bench::ThreadSample& a : after) {
        const auto b =
            std::find_if(before.begin(), before.end(), [&](const bench::ThreadSample& t) { return t.tid == a.tid; });
        const double run = (a.run_ns - (b != before.end() ? b->run_ns : 0)) / 1e9;
        all += run;
        if (a.pid == static_cast<int>(getpid())) *program += run;
    }
    return all;
}

// Samples the view's processes around `body` (which returns how many messages
// it delivered). The CPU time is the processes' own account, which keeps the
// time of threads that ended meanwhile; with no messages (the idle view) it is
// the scheduler's account of each thread, in nanoseconds, where the
// processes' 10 ms ticks would round a tiny share to nothing or to a tick.
template <typename Body>
Figures measure(const Body& body, bool threads, FILE* out) {
    const std::vector<int> tree = bench::own_tree();
    const std::vector<bench::ThreadSample> before = bench::thread_samples(tree);
    const double program_start = cpu_seconds(static_cast<int>(getpid()));
    const double tree_start = cpu_seconds(tree);
    const double private_start = bench::tree_private_mib(tree);
    QElapsedTimer clock;
    clock.start();
    Figures f;
    f.messages = body();
    f.seconds = static_cast<double>(clock.elapsed()) / 1000.0;
    f.program_cpu = cpu_seconds(static_cast<int>(getpid())) - program_start;
    f.engine_cpu = cpu_seconds(tree) - tree_start - f.program_cpu;
    const std::vector<bench::ThreadSample> after = bench::thread_samples(tree);
    f.private_start_mib = private_start;
    f.private_end_mib = bench::tree_private_mib(tree);
    f.switches = bench::switches_between(before, after);
    if (f.messages == 0) {
        const double all = run_seconds(before, after, &f.program_cpu);
        f.engine_cpu = all - f.program_cpu;
    }
    if (threads) bench::print_thread_times(out, before, after, f.seconds, static_cast<double>(f.messages));
    return f;
}

bool load(QWebEngineView& view, const char* html) {
    bool loaded = false, ok = false;
    QMetaObject::Connection c = QObject::connect(view.page(), &QWebEnginePage::loadFinished, [&](bool success) {
        loaded = true;
        ok = success;
    });
    view.setHtml(QString::fromUtf8(html), QUrl("http://floor.invalid/"));
    wait_for([&] { return loaded; }, 30000);
    QObject::disconnect(c);
    return ok;
}

// Feeds `o.count` steady messages at `o.rate` a second (plus the bursts) into
// the page, the mode's way, and waits until the page has put all of them in.
long feed(QWebEnginePage* page, char mode, const Options& o) {
    std::vector<std::string> gathered;  // mode c: what arrived since the last script
    long sent = 0, total = 0, seq = 1000000;
    // Every script asks for its completion, as the program's delivery does
    // (it starts the next script on it): the answer is part of the road.
    auto submitted = std::make_shared<long>(0), completed = std::make_shared<long>(0);
    auto submit = [&](const QString& script) {
        ++*submitted;
        page->runJavaScript(script, QWebEngineScript::MainWorld, [completed](const QVariant&) { ++*completed; });
    };
    int bursts = 0;
    auto arrive = [&](long n) {
        for (long i = 0; i < n; ++i) {
            std::string m = message_json(seq++);
            ++total;
            if (mode == 'c') {
                gathered.push_back(std::move(m));
            } else {
                submit(receive_script({m}));
            }
        }
    };
    QElapsedTimer clock;
    clock.start();
    QTimer every_100ms;
    if (mode == 'c') {
        QObject::connect(&every_100ms, &QTimer::timeout, [&] {
            if (gathered.empty()) return;
            submit(receive_script(gathered));
            gathered.clear();
        });
        every_100ms.start(100);
    }
    QTimer tick;
    tick.setSingleShot(true);
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 elapsed = clock.elapsed();
        while (o.burst_every > 0 && elapsed >= (bursts + 1) * 1000LL * o.burst_every && sent < o.count) {
            ++bursts;
            arrive(o.burst_size);
        }
        const long due = std::min<long>(o.count, elapsed * o.rate / 1000 + 1);
        if (due > sent) {
            arrive(due - sent);
            sent = due;
        }
        if (sent < o.count) tick.start(static_cast<int>(std::max<qint64>(0, sent * 1000LL / o.rate - elapsed)));
    });
    tick.start(0);
    const qint64 budget = o.count * 1000LL / o.rate + 60000;
    wait_for([&] { return sent >= o.count; }, static_cast<int>(budget), 50);
    if (mode == 'c') wait_for([&] { return gathered.empty(); }, 1000, 20);
    every_100ms.stop();
    wait_for(
        [&] {
            const Json s = page_json(page, "floorState()");
            return *completed >= *submitted && s.is_object() && s.value("received", 0L) >= total &&
                   s.value("waiting", 1) == 0;
        },
        30000, 200);
    return total;
}

void report(FILE* out, const Options& o, char mode, const Figures& f) {
    const double n = f.messages > 0 ? static_cast<double>(f.messages) : 1.0;
    const double cpu_share = 100.0 * (f.program_cpu + f.engine_cpu) / f.seconds;
    const double wakes = static_cast<double>(f.switches) / f.seconds;
    if (o.json) {
        Json j;
        j["mode"] = std::string(1, mode);
        j["seconds"] = f.seconds;
        j["messages"] = f.messages;
        j["program_cpu_s"] = f.program_cpu;
        j["engine_cpu_s"] = f.engine_cpu;
        j["cpu_percent"] = cpu_share;
        j["wakeups_per_s"] = wakes;
        j["private_start_mib"] = f.private_start_mib;
        j["private_end_mib"] = f.private_end_mib;
        if (f.messages > 0) {
            j["program_ms_per_message"] = 1000.0 * f.program_cpu / n;
            j["engine_ms_per_message"] = 1000.0 * f.engine_cpu / n;
            j["ms_per_message"] = 1000.0 * (f.program_cpu + f.engine_cpu) / n;
        }
        std::fprintf(out, "%s\n", py_dumps(j).c_str());
    } else if (mode == 'd') {
        std::fprintf(out,
                     "d  bare view, static page, idle %.0f s: %.3f %% of one core (program %.3f %%, web engine "
                     "processes %.3f %%), %.1f wake-ups a second\n",
                     f.seconds, cpu_share, 100.0 * f.program_cpu / f.seconds, 100.0 * f.engine_cpu / f.seconds, wakes);
    } else {
        static const char* const what[] = {"one script a message, rows at once",
                                           "one script a message, rows at most every 100 ms",
                                           "one script every 100 ms"};
        std::fprintf(out,
                     "%c  %s, %ld messages in %.0f s: CPU per message %.3f ms (program %.3f, web engine processes "
                     "%.3f); %.1f %% of one core, %.1f wake-ups a second\n",
                     mode, what[mode - 'a'], f.messages, f.seconds, 1000.0 * (f.program_cpu + f.engine_cpu) / n,
                     1000.0 * f.program_cpu / n, 1000.0 * f.engine_cpu / n, cpu_share, wakes);
        std::fprintf(out,
                     "   private memory of the program and its web engine processes: %.1f MiB at the start, %.1f MiB "
                     "at the end\n",
                     f.private_start_mib, f.private_end_mib);
    }
    std::fflush(out);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--json") {
            o.json = true;
            continue;
        }
        if (a == "--modes")
            o.modes = v;
        else if (a == "--count")
            o.count = std::max(1L, std::atol(v));
        else if (a == "--rate")
            o.rate = std::max(1, std::atoi(v));
        else if (a == "--burst-every")
            o.burst_every = std::max(0, std::atoi(v));
        else if (a == "--burst-size")
            o.burst_size = std::max(0, std::atoi(v));
        else if (a == "--idle-seconds")
            o.idle_seconds = std::max(1, std::atoi(v));
        else
            std::fprintf(stderr, "webengine_floor_bench: unknown argument %s\n", a.c_str());
        ++i;
    }
    return o;
}

}  // namespace
}  // namespace stelvane

int main(int argc, char** argv) {
    using namespace stelvane;
    const Options o = parse(argc, argv);
    FILE* results = fdopen(dup(STDOUT_FILENO), "w");
    if (!results || !std::freopen("/dev/null", "w", stdout)) return 1;
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox", 0);
    // The engine and the scene graph as the program sets them up.
    _configure_webengine_runtime();
    QApplication app(argc, argv);
    const std::string renderer = choose_scene_graph_backend();
    if (!o.json)
        std::fprintf(results, "OpenGL renderer: %s; web views drawn by the %s scene graph\n",
                     renderer.empty() ? "(not asked)" : renderer.c_str(),
                     QQuickWindow::sceneGraphBackend() == QStringLiteral("software") ? "software" : "OpenGL");
    const bool threads = std::getenv("FLOOR_BENCH_THREADS") != nullptr;

    QWebEngineView view;
    view.resize(412, 780);  // the chat panel's default size
    view.show();
    int failures = 0;
    for (const char mode : o.modes) {
        if (mode < 'a' || mode > 'd') continue;
        if (mode == 'd') {
            view.resize(1100, 400);
            if (!load(view, STATIC_PAGE)) {
                std::fprintf(stderr, "floor: the static page did not load\n");
                ++failures;
                continue;
            }
            // Past the engine's own work after a load (its thread pools'
            // tasks, the first paints), which a streamer's idle view is too.
            pump_for(10000);
            const Figures f = measure(
                [&] {
                    pump_for(o.idle_seconds * 1000);
                    return 0L;
                },
                threads, results);
            report(results, o, mode, f);
            view.resize(412, 780);
            continue;
        }
        if (!load(view, FEED_PAGE)) {
            std::fprintf(stderr, "floor: the feed page did not load\n");
            ++failures;
            continue;
        }
        QWebEnginePage* page = view.page();
        page_json(page, mode == 'b' ? "floorSetSpell(true)" : "floorSetSpell(false)");
        // The feed at its cap before the run.
        std::vector<std::string> fill;
        for (long i = 0; i < 500; ++i) fill.push_back(message_json(i));
        page->runJavaScript(receive_script(fill));
        if (!wait_for([&] { return page_json(page, "floorState().rows") == 500; }, 30000, 100)) {
            std::fprintf(stderr, "floor: the feed did not fill\n");
            ++failures;
            continue;
        }
        pump_for(3000);
        const Figures f = measure([&] { return feed(page, mode, o); }, threads, results);
        report(results, o, mode, f);
    }
    return failures == 0 ? 0 : 1;
}
