// Relayed OBS WebSocket 5 requests against the loopback OBS stand-in of the
// tests (tests/fixtures/obs/obs_peer.js, with authentication): COUNT requests
// of the tool `obs` through the relay (one cached connection, the console
// lines written to /dev/null), beside the npm obs-websocket-js client making
// the same requests on its own connection, in interleaved rounds. Prints
// requests per second and p50/p99 of one request for each (best of three
// rounds) and their ratios (above 1: ours is faster). Needs the fixtures' npm
// packages.
//   obs_bench [COUNT]
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "backend/backend_handler_state.h"
#include "backend/obs_relay.h"

namespace stelvane {
namespace {

using Clock = std::chrono::steady_clock;
// Shared by both ends: the peer takes it on its command line, and each client authenticates with
// the same value.
constexpr const char* kPassword = "bench-password";

struct Figures {
    double per_second = 0, p50 = 0, p99 = 0;
};

// Takes the samples by value, so sorting leaves the caller's order alone, and needs at least one.
// The index is truncated: with 5000 samples p50 reads index 2499 (0.50 * 4999 = 2499.5) and p99
// reads index 4949.
Figures figures(std::vector<double> us, double seconds) {
    Figures f;
    f.per_second = static_cast<double>(us.size()) / seconds;
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))]; };
    f.p50 = at(0.50);
    f.p99 = at(0.99);
    return f;
}

// Each figure is kept on its own, so the best rate and the best p99 may come from different
// rounds. A time of 0 means no round has been stored yet: 80, 70 and 90 us in turn leave 70.
void keep_best(Figures& best, const Figures& f) {
    best.per_second = std::max(best.per_second, f.per_second);
    best.p50 = best.p50 == 0 ? f.p50 : std::min(best.p50, f.p50);
    best.p99 = best.p99 == 0 ? f.p99 : std::min(best.p99, f.p99);
}

// The relay's console lines go to /dev/null while it runs.
class QuietStdout {
public:
    QuietStdout() {
        // Text already buffered must reach the real standard output before descriptor 1 is
        // replaced, or it would be lost to /dev/null.
        std::fflush(stdout);
        saved_ = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    ~QuietStdout() {
        // Flushed while descriptor 1 is still /dev/null; otherwise relay lines left in the buffer
        // would appear on the terminal after the restore.
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }

private:
    int saved_ = -1;
};

// Runs one round through the relay. The 200 warm-up requests come before `start` is taken, so the
// costs of a first request stay out of the figures.
bool run_ours(int port, int count, Figures& out) {
    BackendHandlerState state(Json::object(), _normalize_obs_settings(Json()));
    update_obs_settings(state, Json{{"enabled", true}, {"host", "127.0.0.1"}, {"port", port}, {"password", kPassword}});
    const ObsRelayOptions options;
    const Json params = {{"sceneName", "Main"}};
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(count));
    Clock::time_point start;
    {
        // The scope ends the redirection on both ways out, the early return included, so what main
        // prints later is visible.
        QuietStdout quiet;
        for (int i = 0; i < 200; ++i) _execute_obs_request(state, options, "warm", "Echo", params);
        start = Clock::now();
        for (int i = 0; i < count; ++i) {
            const auto t0 = Clock::now();
            const ToolOutcome r = _execute_obs_request(state, options, "bench", "Echo", params);
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            // The echoed parameters must match those sent, so a failed or garbled answer voids the
            // round. This check falls outside the request's own sample but inside the round's
            // total time.
            if (!r.success || r.result["responseData"] != params) return false;
        }
    }
    out = figures(us, std::chrono::duration<double>(Clock::now() - start).count());
    return true;
}

bool run_node(int port, int count, Figures& out) {
    QProcess node;
    node.start("node", {QString(STELVANE_SOURCE_DIR) + "/bench/obs_node_bench.js", QString::number(port), kPassword,
                        QString::number(count)});
    // Blocks for up to five minutes; a time-out and a non-zero exit code both fail the round.
    if (!node.waitForFinished(300000) || node.exitCode() != 0) {
        std::fprintf(stderr, "node client failed: %s %s\n", node.readAllStandardOutput().constData(),
                     node.readAllStandardError().constData());
        return false;
    }
    // Exceptions are turned off, so unparsable output gives a discarded value, which the object
    // check below rejects.
    const Json j = Json::parse(node.readAllStandardOutput().toStdString(), nullptr, false);
    if (!j.is_object() || !j.contains("us")) return false;
    const auto us = j["us"].get<std::vector<double>>();
    // The total is the sum of the request times, without the gaps between them: 5000 requests of
    // 100 us make 0.5 s, hence 10000 requests per second.
    double total = 0;
    for (double u : us) total += u;
    out = figures(us, total / 1e6);
    return true;
}

}  // namespace
}  // namespace stelvane

int main(int argc, char** argv) {
    using namespace stelvane;
    QCoreApplication app(argc, argv);
    // Non-numeric text gives 0 from atoi and is raised to 100, so there are always samples to
    // rank.
    const int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 5000;
    QProcess peer;
    peer.start("node",
               {QString(STELVANE_SOURCE_DIR) + "/tests/fixtures/obs/obs_peer.js", "--quiet", "--password", kPassword});
    if (!peer.waitForReadyRead(15000)) {
        std::fprintf(stderr, "the OBS stand-in did not start\n");
        return 1;
    }
    // The first line the peer prints is expected to be a JSON object with its port; anything else
    // becomes port 0 and ends the run.
    const Json listening = Json::parse(peer.readLine().toStdString(), nullptr, false);
    const int port = listening.is_object() ? listening.value("port", 0) : 0;
    if (port <= 0) return 1;
    Figures ours, node;
    bool ok = true;
    // The two clients alternate, so a slow spell of the machine tends to touch both. The first
    // failure stops the rounds, and then no figures are printed.
    for (int round = 0; round < 3 && ok; ++round) {
        Figures f;
        ok = run_ours(port, count, f);
        if (ok) keep_best(ours, f);
        if (ok) ok = run_node(port, count, f);
        if (ok) keep_best(node, f);
    }
    // Gives the peer end-of-file on its standard input and up to 5 s to exit.
    peer.closeWriteChannel();
    peer.waitForFinished(5000);
    if (!ok) return 1;
    std::printf("OBS requests (Echo) relayed one after another, %d per round, best of 3 rounds\n", count);
    std::printf("  ours (relay)       %8.0f req/s   p50 %6.1f us   p99 %6.1f us\n", ours.per_second, ours.p50,
                ours.p99);
    std::printf("  obs-websocket-js   %8.0f req/s   p50 %6.1f us   p99 %6.1f us\n", node.per_second, node.p50,
                node.p99);
    // Times are divided the other way round from rates, because a lower time is better: 50 us
    // against 100 us prints 2.00.
    std::printf("  ratio (ours / node) req/s %5.2f   p50 (node / ours) %5.2f   p99 (node / ours) %5.2f\n",
                ours.per_second / node.per_second, node.p50 / ours.p50, node.p99 / ours.p99);
    return 0;
}
