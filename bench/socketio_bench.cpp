// Our Socket.IO client against the real socket.io 4.8 server, beside Node's
// socket.io-client doing the same work against the same server: COUNT
// server→client events, COUNT client→server emits, then PINGS round trips (an
// emit answered by the server). Prints both rates (best of three passes each)
// and their ratio, the round trips' p50 and p99 (the pass with the best p50),
// and the resident memory of this process (the client; the server and Node's
// client are other processes).
//   socketio_bench [COUNT [PINGS]]
#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "net/socketio_client.h"

namespace stelvane {
namespace {

using Clock = std::chrono::steady_clock;

// Returns the number after a field such as "VmRSS:", colon included. stol skips the blanks before
// the number and stops at the unit; -1 means that no line starts with the field.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

// The huge defaults mean "not measured", and any real measurement beats them when the best pass is
// chosen.
struct Latency {
    double p50_us = 1e9;
    double p99_us = 1e9;
};

struct Result {
    double down_seconds = 0;
    double up_seconds = 0;
    Latency from_thread;   // emitted by a thread of the application, answer awaited there
    Latency from_handler;  // emitted by the handler of the previous answer, as Node's client does
};

// Ranks a copy of the samples. The index is truncated and clamped to the last element: 10000
// samples give indexes 5000 and 9900. An empty set keeps the defaults, so it can't become the
// best.
Latency percentiles(std::vector<double> samples) {
    Latency out;
    if (samples.empty()) return out;
    std::sort(samples.begin(), samples.end());
    auto at = [&](double p) {
        return samples[std::min(samples.size() - 1, static_cast<std::size_t>(static_cast<double>(samples.size()) * p))];
    };
    out.p50_us = at(0.5);
    out.p99_us = at(0.99);
    return out;
}

double micros_since(Clock::time_point t) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

// Does one full pass on a fresh connection: the flood from the server, the emits to it, then the
// round trips in two ways. The handlers signal progress through counters and `cv`, and each wait
// tests a predicate, so an answer that arrives before the wait starts isn't missed. A time-out
// fails the pass.
bool run_ours(const std::string& url, int count, int pings, Result& out) {
    SocketIOClient client;
    std::mutex m;
    std::condition_variable cv;
    int received = 0;
    int server_count = -1;
    // Round trips: the last "bench:pong" number seen, and the handler-driven chain.
    int pong = -1;
    bool chain = false;
    Clock::time_point sent;
    std::vector<double> chain_samples;
    // Reserved up front, so the vector doesn't reallocate inside the handler while round trips are
    // being timed.
    chain_samples.reserve(static_cast<std::size_t>(pings));
    client.on("bench:pong", [&](const SocketIOClient::Args& a) {
        const int seq = a.empty() ? -1 : a[0].get<int>();
        // In chain mode each answer records its time and sends the next ping from here, without
        // waking the main thread. Only the last answer falls through to set `pong`: with 3 pings,
        // answers 0 and 1 send pings 1 and 2, and answer 2 ends the wait.
        if (chain) {
            chain_samples.push_back(micros_since(sent));
            if (seq + 1 < pings) {
                // Restarted just before the emit, so the time spent storing the previous sample
                // isn't counted.
                sent = Clock::now();
                client.emit_event("bench:ping", Json(seq + 1));
                return;
            }
        }
        std::lock_guard<std::mutex> l(m);
        pong = seq;
        cv.notify_all();
    });
    client.on("n", [&](const SocketIOClient::Args&) {
        std::lock_guard<std::mutex> l(m);
        // Wakes the waiter once, on the last event, instead of once per event.
        if (++received == count) cv.notify_all();
    });
    client.on("bench:count:reply", [&](const SocketIOClient::Args& a) {
        std::lock_guard<std::mutex> l(m);
        server_count = a.empty() ? -1 : a[0].get<int>();
        cv.notify_all();
    });
    auto r = client.connect(url, Json{{"token", "good-token"}});
    if (!r.ok) {
        std::fprintf(stderr, "connect failed: %s\n", r.error.c_str());
        return false;
    }
    // Taken before the request, so the time down also includes the request's own trip to the
    // server.
    const auto t0 = Clock::now();
    client.emit_event("bench:flood", Json{{"count", count}});
    {
        std::unique_lock<std::mutex> l(m);
        if (!cv.wait_for(l, std::chrono::minutes(2), [&] { return received == count; })) return false;
    }
    out.down_seconds = std::chrono::duration<double>(Clock::now() - t0).count();

    const auto t1 = Clock::now();
    for (int i = 0; i < count; ++i) client.emit_event("load", Json{{"i", i}});
    // Returning from the last emit doesn't show that the server has the events, so it is asked for
    // its count until that reaches `count`. The time up therefore includes at least one question
    // and answer.
    for (;;) {
        {
            std::lock_guard<std::mutex> l(m);
            // Cleared before each question; otherwise the previous, too low count would satisfy
            // the wait at once and the loop would spin.
            server_count = -1;
        }
        // Sent after the lock is released, since the reply's handler needs the same mutex.
        client.emit_event("bench:count", nullptr);
        std::unique_lock<std::mutex> l(m);
        if (!cv.wait_for(l, std::chrono::minutes(2), [&] { return server_count >= 0; })) return false;
        if (server_count >= count) break;
    }
    out.up_seconds = std::chrono::duration<double>(Clock::now() - t1).count();

    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(pings));
    // One ping is in flight at a time. Each sample includes waking this thread through `cv`, a
    // cost the handler-driven chain below doesn't have.
    for (int i = 0; i < pings; ++i) {
        const auto t = Clock::now();
        client.emit_event("bench:ping", Json(i));
        std::unique_lock<std::mutex> l(m);
        if (!cv.wait_for(l, std::chrono::seconds(10), [&] { return pong == i; })) return false;
        samples.push_back(micros_since(t));
    }
    out.from_thread = percentiles(std::move(samples));
    if (pings > 0) {
        {
            std::lock_guard<std::mutex> l(m);
            // The loop above left `pong` at pings - 1, the very value awaited below. Without this
            // reset the wait would end before the chain had run.
            pong = -1;
            chain = true;
        }
        sent = Clock::now();
        client.emit_event("bench:ping", Json(0));
        std::unique_lock<std::mutex> l(m);
        // The minute covers the whole chain, unlike the 10 s allowed for each ping above.
        if (!cv.wait_for(l, std::chrono::minutes(1), [&] { return pong == pings - 1; })) return false;
        out.from_handler = percentiles(chain_samples);
    }
    client.disconnect();
    return true;
}

// Reads one JSON report from Node's client. Its round trips go to `from_handler` alone, so
// `from_thread` keeps its "not measured" defaults.
bool run_node(const std::string& url, int count, int pings, Result& out, long& rss_kib) {
    QProcess node;
    node.start("node", {QString(STELVANE_SOURCE_DIR) + "/bench/node_client_bench.js", QString::fromStdString(url),
                        QString::number(count), QString::number(pings)});
    if (!node.waitForFinished(240000) || node.exitCode() != 0) {
        std::fprintf(stderr, "node client failed: %s\n", node.readAllStandardError().constData());
        return false;
    }
    const Json j = Json::parse(node.readAllStandardOutput().toStdString(), nullptr, false);
    if (j.is_discarded() || !j.contains("down_seconds")) return false;
    out.down_seconds = j["down_seconds"].get<double>();
    out.up_seconds = j["up_seconds"].get<double>();
    if (pings > 0) {
        out.from_handler.p50_us = j.value("rtt_p50_us", 1e9);
        out.from_handler.p99_us = j.value("rtt_p99_us", 1e9);
    }
    // The report is in bytes, while status_kib gives KiB; dividing by 1024 makes the two
    // comparable.
    rss_kib = static_cast<long>(j["rss_bytes"].get<double>() / 1024);
    return true;
}

// The fixture server, quiet: it prints only that it listens, and on which port.
int start_server(QProcess& server) {
    // Errors go straight to our standard error, which leaves standard output to the JSON lines
    // parsed below.
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start("node", {QString(STELVANE_TEST_FIXTURES) + "/realtime/server.js", "--quiet"});
    while (server.waitForReadyRead(15000)) {
        // One notification may bring part of a line or several lines, so only complete ones are
        // parsed. Lines that aren't the "listening" message are skipped; 0 is returned after 15 s
        // of silence or when the server exits.
        while (server.canReadLine()) {
            const Json line = Json::parse(server.readLine().toStdString(), nullptr, false);
            if (!line.is_discarded() && line.value("type", "") == "listening") return line.value("port", 0);
        }
    }
    return 0;
}

}  // namespace
}  // namespace stelvane

int main(int argc, char** argv) {
    using namespace stelvane;
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::stoi(argv[1]) : 100000;
    const int pings = argc > 2 ? std::stoi(argv[2]) : 10000;
    QProcess server;
    const int port = start_server(server);
    if (port <= 0) {
        std::fprintf(stderr, "the socket.io server did not start\n");
        return 1;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    // Read before the first client exists, as the baseline for the peak printed at the end.
    const long rss_before = status_kib("VmRSS:");
    Result ours, theirs;
    long node_rss = 0;
    // A warm-up pass each, so neither side pays for the server's JIT; then
    // three alternating passes, keeping each side's best time (the machine
    // and the one server are shared by both).
    Result warm;
    long warm_rss = 0;
    // A fifth of the work is enough here: 20000 events and 2000 pings by default. These results
    // are thrown away.
    if (!run_ours(url, count / 5, pings / 5, warm) || !run_node(url, count / 5, pings / 5, warm, warm_rss)) return 1;
    // Result starts its times at 0, which would win every std::min below, so they are set to a
    // value any pass beats.
    ours.down_seconds = ours.up_seconds = theirs.down_seconds = theirs.up_seconds = 1e9;
    // Replaces both percentiles together, so the p99 shown belongs to the pass with the best p50:
    // 40/300 us wins over 45/90.
    auto keep_best = [](Latency& best, const Latency& l) {
        if (l.p50_us < best.p50_us) best = l;
    };
    for (int pass = 0; pass < 3; ++pass) {
        Result a, b;
        if (!run_ours(url, count, pings, a) || !run_node(url, count, pings, b, node_rss)) return 1;
        std::printf("pass %d: round trip p50/p99 us: ours thread %.0f/%.0f, ours handler %.0f/%.0f, node %.0f/%.0f\n",
                    pass + 1, a.from_thread.p50_us, a.from_thread.p99_us, a.from_handler.p50_us, a.from_handler.p99_us,
                    b.from_handler.p50_us, b.from_handler.p99_us);
        ours.down_seconds = std::min(ours.down_seconds, a.down_seconds);
        ours.up_seconds = std::min(ours.up_seconds, a.up_seconds);
        theirs.down_seconds = std::min(theirs.down_seconds, b.down_seconds);
        theirs.up_seconds = std::min(theirs.up_seconds, b.up_seconds);
        keep_best(ours.from_thread, a.from_thread);
        keep_best(ours.from_handler, a.from_handler);
        keep_best(theirs.from_handler, b.from_handler);
    }
    // VmHWM is the highest resident size since the process started, so it covers the warm-up and
    // all passes. The figure for Node is the one from its last pass.
    const long rss_peak = status_kib("VmHWM:");

    // 100000 events in 0.5 s give 200000 per second; the guard avoids a division by zero.
    auto rate = [count](double seconds) { return seconds > 0 ? count / seconds : 0.0; };
    std::printf("events: %d each way\n", count);
    std::printf("server->client  ours %10.0f ev/s   node %10.0f ev/s   ratio %.2f\n", rate(ours.down_seconds),
                rate(theirs.down_seconds), rate(ours.down_seconds) / rate(theirs.down_seconds));
    std::printf("client->server  ours %10.0f ev/s   node %10.0f ev/s   ratio %.2f\n", rate(ours.up_seconds),
                rate(theirs.up_seconds), rate(ours.up_seconds) / rate(theirs.up_seconds));
    // Without pings the latencies still hold their 1e9 defaults, so they aren't printed.
    if (pings > 0) {
        std::printf("round trips: %d\n", pings);
        std::printf("round trip      ours, emit from a thread   p50 %6.0f us  p99 %6.0f us\n", ours.from_thread.p50_us,
                    ours.from_thread.p99_us);
        std::printf("round trip      ours, emit from a handler  p50 %6.0f us  p99 %6.0f us\n", ours.from_handler.p50_us,
                    ours.from_handler.p99_us);
        std::printf("round trip      node, emit from a handler  p50 %6.0f us  p99 %6.0f us\n",
                    theirs.from_handler.p50_us, theirs.from_handler.p99_us);
    }
    // Gives the server end-of-file on its standard input and up to 5 s to exit.
    server.closeWriteChannel();
    server.waitForFinished(5000);
    std::printf("resident memory ours: %ld KiB at start, %ld KiB peak; node client: %ld KiB\n", rss_before, rss_peak,
                node_rss);
    return 0;
}
