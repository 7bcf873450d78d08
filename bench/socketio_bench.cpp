// Throughput of our Socket.IO client against the real socket.io 4.8 server,
// beside Node's socket.io-client doing the same work against the same server:
// COUNT server→client events, then COUNT client→server emits. Prints both
// rates (best of three passes each), their ratio, and the resident memory of
// this process (the client; the server and Node's client are other processes).
//   socketio_bench [COUNT]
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

#include "net/socketio_client.h"

namespace stelvane {
namespace {

using Clock = std::chrono::steady_clock;

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

struct Result {
    double down_seconds = 0;
    double up_seconds = 0;
};

bool run_ours(const std::string& url, int count, Result& out) {
    SocketIOClient client;
    std::mutex m;
    std::condition_variable cv;
    int received = 0;
    int server_count = -1;
    client.on("n", [&](const SocketIOClient::Args&) {
        std::lock_guard<std::mutex> l(m);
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
    const auto t0 = Clock::now();
    client.emit_event("bench:flood", Json{{"count", count}});
    {
        std::unique_lock<std::mutex> l(m);
        if (!cv.wait_for(l, std::chrono::minutes(2), [&] { return received == count; })) return false;
    }
    out.down_seconds = std::chrono::duration<double>(Clock::now() - t0).count();

    const auto t1 = Clock::now();
    for (int i = 0; i < count; ++i) client.emit_event("load", Json{{"i", i}});
    for (;;) {
        {
            std::lock_guard<std::mutex> l(m);
            server_count = -1;
        }
        client.emit_event("bench:count", nullptr);
        std::unique_lock<std::mutex> l(m);
        if (!cv.wait_for(l, std::chrono::minutes(2), [&] { return server_count >= 0; })) return false;
        if (server_count >= count) break;
    }
    out.up_seconds = std::chrono::duration<double>(Clock::now() - t1).count();
    client.disconnect();
    return true;
}

bool run_node(const std::string& url, int count, Result& out, long& rss_kib) {
    QProcess node;
    node.start("node", {QString(STELVANE_SOURCE_DIR) + "/bench/node_client_bench.js", QString::fromStdString(url),
                        QString::number(count)});
    if (!node.waitForFinished(240000) || node.exitCode() != 0) {
        std::fprintf(stderr, "node client failed: %s\n", node.readAllStandardError().constData());
        return false;
    }
    const Json j = Json::parse(node.readAllStandardOutput().toStdString(), nullptr, false);
    if (j.is_discarded() || !j.contains("down_seconds")) return false;
    out.down_seconds = j["down_seconds"].get<double>();
    out.up_seconds = j["up_seconds"].get<double>();
    rss_kib = static_cast<long>(j["rss_bytes"].get<double>() / 1024);
    return true;
}

// The fixture server, quiet: it prints only that it listens, and on which port.
int start_server(QProcess& server) {
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start("node", {QString(STELVANE_TEST_FIXTURES) + "/realtime/server.js", "--quiet"});
    while (server.waitForReadyRead(15000)) {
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
    QProcess server;
    const int port = start_server(server);
    if (port <= 0) {
        std::fprintf(stderr, "the socket.io server did not start\n");
        return 1;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    const long rss_before = status_kib("VmRSS:");
    Result ours, theirs;
    long node_rss = 0;
    // A warm-up pass each, so neither side pays for the server's JIT; then
    // three alternating passes, keeping each side's best time (the machine
    // and the one server are shared by both).
    Result warm;
    long warm_rss = 0;
    if (!run_ours(url, count / 5, warm) || !run_node(url, count / 5, warm, warm_rss)) return 1;
    ours = Result{1e9, 1e9};
    theirs = Result{1e9, 1e9};
    for (int pass = 0; pass < 3; ++pass) {
        Result a, b;
        if (!run_ours(url, count, a) || !run_node(url, count, b, node_rss)) return 1;
        ours = Result{std::min(ours.down_seconds, a.down_seconds), std::min(ours.up_seconds, a.up_seconds)};
        theirs = Result{std::min(theirs.down_seconds, b.down_seconds), std::min(theirs.up_seconds, b.up_seconds)};
    }
    const long rss_peak = status_kib("VmHWM:");

    auto rate = [count](double seconds) { return seconds > 0 ? count / seconds : 0.0; };
    std::printf("events: %d each way\n", count);
    std::printf("server->client  ours %10.0f ev/s   node %10.0f ev/s   ratio %.2f\n", rate(ours.down_seconds),
                rate(theirs.down_seconds), rate(ours.down_seconds) / rate(theirs.down_seconds));
    std::printf("client->server  ours %10.0f ev/s   node %10.0f ev/s   ratio %.2f\n", rate(ours.up_seconds),
                rate(theirs.up_seconds), rate(ours.up_seconds) / rate(theirs.up_seconds));
    server.closeWriteChannel();
    server.waitForFinished(5000);
    std::printf("resident memory ours: %ld KiB at start, %ld KiB peak; node client: %ld KiB\n", rss_before, rss_peak,
                node_rss);
    return 0;
}
