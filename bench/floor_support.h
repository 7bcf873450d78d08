#pragma once
// What the benchmarks that compare the program with the web engine's floor
// share: the wake-ups of a set of processes (every thread's voluntary and
// involuntary context switches), each thread's run time from the scheduler,
// and the floor program (webengine_floor_bench) run as a child process on the
// same cores, whose figures come back one JSON object a mode.
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/py_json.h"

namespace stelvane {
namespace bench {

// The tasks (threads) of a process, as /proc lists them now.
inline QStringList task_ids(int pid) {
    return QDir("/proc/" + QString::number(pid) + "/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// The memory only this process holds (Private_Clean + Private_Dirty of its
// smaps_rollup), in KiB. Unlike PSS, which shares a library's pages among
// every process that maps them, it does not move when other web engine
// programs on the machine start or end.
inline long private_kib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long sum = 0;
    while (in >> key) {
        long value = 0;
        if ((key == "Private_Clean:" || key == "Private_Dirty:") && in >> value) sum += value;
        std::string rest;
        std::getline(in, rest);
    }
    return sum;
}

inline double tree_private_mib(const std::vector<int>& pids) {
    long sum = 0;
    for (int pid : pids) sum += private_kib(pid);
    return static_cast<double>(sum) / 1024.0;
}

// Run time and runs of one thread, from the scheduler's own account
// (nanoseconds, where the process's tick counts are 10 ms coarse), and its
// voluntary and involuntary context switches: each time it went to sleep or
// was put off the core, that is, a wake-up the machine paid for.
struct ThreadSample {
    int pid = 0, tid = 0;
    std::string name;
    double run_ns = 0;
    long slices = 0;
    long switches = 0;
};

inline std::vector<ThreadSample> thread_samples(const std::vector<int>& pids) {
    std::vector<ThreadSample> out;
    for (int pid : pids) {
        for (const QString& entry : task_ids(pid)) {
            const std::string base = "/proc/" + std::to_string(pid) + "/task/" + entry.toStdString();
            ThreadSample t;
            t.pid = pid;
            t.tid = entry.toInt();
            std::ifstream comm(base + "/comm");
            std::getline(comm, t.name);
            std::ifstream sched(base + "/schedstat");
            double wait_ns = 0;
            if (!(sched >> t.run_ns >> wait_ns >> t.slices)) continue;
            std::ifstream status(base + "/status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                    t.switches += std::atol(line.substr(line.find(':') + 1).c_str());
            }
            out.push_back(t);
        }
    }
    return out;
}

// The context switches between two samples of the same processes, thread by
// thread: a thread that started meanwhile counts from its start, one that
// ended is not counted.
inline long switches_between(const std::vector<ThreadSample>& before, const std::vector<ThreadSample>& after) {
    long sum = 0;
    for (const ThreadSample& a : after) {
        const auto b =
            std::find_if(before.begin(), before.end(), [&](const ThreadSample& t) { return t.tid == a.tid; });
        sum += a.switches - (b != before.end() ? b->switches : 0);
    }
    return sum;
}

// The threads that ran between two samples, busiest first: milliseconds of
// CPU a second, runs a second, and (with `messages`) CPU per message.
inline void print_thread_times(FILE* out, const std::vector<ThreadSample>& before,
                               const std::vector<ThreadSample>& after, double seconds, double messages = 0) {
    struct Row {
        std::string label;
        double ms_per_s;
        double runs_per_s;
    };
    std::vector<Row> rows;
    for (const ThreadSample& a : after) {
        const auto b =
            std::find_if(before.begin(), before.end(), [&](const ThreadSample& t) { return t.tid == a.tid; });
        const double run = a.run_ns - (b != before.end() ? b->run_ns : 0);
        const long slices = a.slices - (b != before.end() ? b->slices : 0);
        if (slices <= 0) continue;
        const std::string who = a.pid == static_cast<int>(getpid()) ? "program" : "engine " + std::to_string(a.pid);
        rows.push_back({who + " " + a.name + (a.tid == a.pid ? " (main)" : ""), run / 1e6 / seconds,
                        static_cast<double>(slices) / seconds});
    }
    std::sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) { return x.ms_per_s > y.ms_per_s; });
    for (const Row& r : rows) {
        std::fprintf(out, "  %-44s %8.2f ms/s  %7.1f runs/s", r.label.c_str(), r.ms_per_s, r.runs_per_s);
        if (messages > 0) std::fprintf(out, "  %7.4f ms/message", r.ms_per_s * seconds / messages);
        std::fprintf(out, "\n");
    }
}

// The engine's switches this process started with (before it added the
// program's), for a child that sets them up itself.
inline std::optional<std::string> startup_chromium_flags() {
    static const std::optional<std::string> flags = [] {
        const char* v = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
        return v ? std::optional<std::string>(v) : std::nullopt;
    }();
    return flags;
}

// Runs the floor program with `arguments` (its --json output) and waits for
// it; returns its figures by mode ("a" to "d"), empty when it failed. Its own
// error output passes through. The child inherits this process's cores, its
// display and its environment (with the engine's switches as this process
// found them, see startup_chromium_flags), so it measures on the same ground.
inline std::map<std::string, Json> run_floor(const QString& program, const QStringList& arguments, FILE* log) {
    std::map<std::string, Json> figures;
    QProcess floor;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const std::optional<std::string> flags = startup_chromium_flags();
    if (flags)
        environment.insert("QTWEBENGINE_CHROMIUM_FLAGS", QString::fromStdString(*flags));
    else
        environment.remove("QTWEBENGINE_CHROMIUM_FLAGS");
    floor.setProcessEnvironment(environment);
    floor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    floor.start(program, QStringList{"--json"} + arguments);
    if (!floor.waitForStarted(10000)) {
        std::fprintf(log, "floor: %s did not start\n", program.toUtf8().constData());
        return figures;
    }
    floor.waitForFinished(-1);
    std::istringstream lines(floor.readAllStandardOutput().toStdString());
    std::string line;
    while (std::getline(lines, line)) {
        const Json v = py_loads(line);
        if (!v.is_discarded() && v.is_object() && v.contains("mode")) figures[v["mode"].get<std::string>()] = v;
    }
    if (floor.exitStatus() != QProcess::NormalExit || floor.exitCode() != 0)
        std::fprintf(log, "floor: ended with status %d\n", floor.exitCode());
    return figures;
}

}  // namespace bench
}  // namespace stelvane
