#pragma once
// Helpers shared by the benchmarks that drive a real web view: waiting on the
// Qt event loop without spinning, reading a page value, percentiles, and the
// memory and CPU time of this process and its web engine processes.
//
// The waits sleep in a nested event loop and look at their condition every
// few milliseconds: a loop that spun on processEvents() would keep a core
// busy and compete with the renderer and the compositor for it, so the figures
// would measure the benchmark instead of the program.
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/py_json.h"

namespace stelvane {
namespace bench {

// Runs the event loop until `condition` holds (true) or `timeout_ms` passed (false).
inline bool wait_for(const std::function<bool()>& condition, int timeout_ms, int check_every_ms = 5) {
    if (condition()) return true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    QEventLoop loop;
    bool met = false;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition()) {
            met = true;
            loop.quit();
        } else if (std::chrono::steady_clock::now() > end) {
            loop.quit();
        }
    });
    check.start(check_every_ms);
    loop.exec();
    return met;
}

// Runs the event loop for `ms` milliseconds.
inline void pump_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The JSON value of a page expression, or null when the page did not answer in time.
inline Json page_json(QWebEnginePage* page, const QString& expression, int timeout_ms = 10000) {
    auto result = std::make_shared<std::optional<QString>>();
    page->runJavaScript("JSON.stringify(" + expression + ")", QWebEngineScript::MainWorld,
                        [result](const QVariant& v) { *result = v.toString(); });
    if (!wait_for([&] { return result->has_value(); }, timeout_ms, 1)) return Json();
    Json parsed = py_loads((*result)->toStdString());
    return parsed.is_discarded() ? Json() : parsed;
}

// The q-quantile (0..1) by the nearest-rank method; NaN for no values.
inline double percentile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const double rank = std::ceil(q * static_cast<double>(v.size()));
    const std::size_t i = rank < 1 ? 0 : std::min(v.size() - 1, static_cast<std::size_t>(rank) - 1);
    return v[i];
}

// The process `root` and every web engine process below it (zygotes, renderers, GPU).
inline std::vector<int> program_tree(int root) {
    std::vector<int> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
            bool numeric = false;
            const int pid = entry.toInt(&numeric);
            if (!numeric) continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            const std::size_t open = line.find('(');
            const std::size_t close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close < open) continue;
            std::istringstream rest(line.substr(close + 2));
            std::string state;
            int ppid = 0;
            rest >> state >> ppid;
            const std::string comm = line.substr(open + 1, close - open - 1);
            if (ppid == tree[i] && comm.rfind("QtWebEngine", 0) == 0) tree.push_back(pid);
        }
    }
    return tree;
}

inline std::vector<int> own_tree() {
    return program_tree(static_cast<int>(getpid()));
}

inline long pss_kib(int pid) {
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

// Sum of PSS of this process and its web engine processes.
inline double tree_pss_mib() {
    long pss = 0;
    for (int pid : own_tree()) pss += pss_kib(pid);
    return static_cast<double>(pss) / 1024.0;
}

// User and system CPU time of one process, all its threads, in seconds.
inline double cpu_seconds(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15; ++i) {
        rest >> field;
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline double cpu_seconds(const std::vector<int>& pids) {
    double sum = 0;
    for (int pid : pids) sum += cpu_seconds(pid);
    return sum;
}

// A Node fixture the benchmarks drive: it answers with one JSON object per
// line on its standard output and takes commands, a line each, on its input.
class BenchPeer {
public:
    explicit BenchPeer(const QString& script) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { read(); });
        process_.start("node", {script});
    }
    ~BenchPeer() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(2000);
    }
    BenchPeer(const BenchPeer&) = delete;
    BenchPeer& operator=(const BenchPeer&) = delete;

    // The port the fixture announced, or 0 when it did not start listening.
    int wait_listening() {
        if (!process_.waitForStarted(10000) || !wait_for([&] { return said("listening"); }, 15000)) return 0;
        for (const Json& l : lines_)
            if (l.value("type", "") == "listening") return l.value("port", 0);
        return 0;
    }
    bool said(const std::string& type) {
        read();
        for (const Json& l : lines_)
            if (l.value("type", "") == type) return true;
        return false;
    }
    const std::vector<Json>& lines() {
        read();
        return lines_;
    }
    void forget_lines() { lines_.clear(); }
    void write(const std::string& line) { process_.write(line.c_str()); }
    void finish() {
        write("{\"cmd\":\"exit\"}\n");
        process_.waitForFinished(5000);
    }

private:
    void read() {
        while (process_.canReadLine()) {
            Json line = py_loads(process_.readLine().trimmed().toStdString());
            if (!line.is_discarded()) lines_.push_back(std::move(line));
        }
    }

    QProcess process_;
    std::vector<Json> lines_;
};

}  // namespace bench
}  // namespace stelvane
