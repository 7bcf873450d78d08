// Round trip of a DevTools Runtime.evaluate on a loopback page: our client
// (the blocking WebSocket client under DevToolsConnection) beside the npm
// chrome-remote-interface client, against the same headless chromium and the
// same page target, in interleaved rounds. Prints p50 and p99 of COUNT calls
// for each (the best of three rounds) and their ratio (node / ours: above 1
// means ours is faster). Needs Debian's chromium and the fixtures' npm packages.
//   cdp_bench [COUNT]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/cdp/devtools_connection.h"
#include "net/http_client.h"
#include "net/loopback_http_server.h"

namespace stelvane {
namespace {

using Clock = std::chrono::steady_clock;

// Both values are in microseconds, like the samples that figures() takes.
struct Figures {
    double p50 = 0, p99 = 0;
};

// Takes the samples by value, so sorting leaves the caller's vector in its order. The index is q *
// (n - 1) cut down to a whole number: for 1000 samples p50 is element 499 (499.5) and p99 element
// 989 (989.01). There must be at least one sample, since size() - 1 wraps around for an empty
// vector.
Figures figures(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))]; };
    return {at(0.50), at(0.99)};
}

// Returns the child's pid without waiting for the browser to be ready, or -1 when fork fails.
// Debugging port 0 lets chromium pick a free port, which devtools_port() then reads from the
// profile directory, so both must get the same path.
pid_t start_chromium(const std::string& profile) {
    std::vector<std::string> args = {"/usr/bin/chromium",
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--remote-debugging-port=0",
                                     "--user-data-dir=" + profile,
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "about:blank"};
    // These pointers lead into the strings of args, which must not change or go away before execv;
    // the closing null marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    // The child becomes leader of its own process group, so that main can signal it and the
    // helpers in that group through the negative pid. If execv fails, _exit ends the copy without
    // running the parent's exit handlers.
    if (pid == 0) {
        ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Polls up to 1500 times, 20 ms apart, so it gives up with 0 after about 30 s.
int devtools_port(const std::string& profile) {
    for (int i = 0; i < 1500; ++i) {
        std::ifstream in(profile + "/DevToolsActivePort");
        int port = 0;
        // A file that is absent or still empty fails the extraction and is simply tried again.
        if (in >> port && port > 0) return port;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

bool run_ours(const std::string& ws_url, int count, std::vector<double>& us) {
    std::atomic<std::int64_t> ids{1};
    DevToolsConnection ws(ids);
    ws.open(ws_url);
    const Json params = {{"expression", "1+1"}, {"returnByValue", true}, {"awaitPromise", true}};
    // A hundred untimed calls warm up the connection and the page's script engine before sampling.
    for (int i = 0; i < 100; ++i) ws.send_command("Runtime.evaluate", params);
    us.clear();
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        const Json r = ws.send_command("Runtime.evaluate", params);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        // Checked after the sample is taken, so the comparison is not timed; a wrong answer ends
        // the whole comparison.
        if (r["result"]["value"] != 2) return false;
    }
    return true;
}

bool run_node(int port, const std::string& target, int count, std::vector<double>& us) {
    QProcess node;
    node.start("node", {QString(STELVANE_SOURCE_DIR) + "/bench/cdp_node_bench.js", QString::number(port),
                        QString::fromStdString(target), QString::number(count)});
    // False as well when node could not be started, so that case also lands here.
    if (!node.waitForFinished(120000) || node.exitCode() != 0) {
        std::fprintf(stderr, "node client failed: %s %s\n", node.readAllStandardOutput().constData(),
                     node.readAllStandardError().constData());
        return false;
    }
    // With exceptions off, malformed output gives a discarded value, which the is_object() test
    // turns down.
    const Json j = Json::parse(node.readAllStandardOutput().toStdString(), nullptr, false);
    if (!j.is_object() || !j.contains("us")) return false;
    us = j["us"].get<std::vector<double>>();
    return true;
}

}  // namespace
}  // namespace stelvane

int main(int argc, char** argv) {
    using namespace stelvane;
    QCoreApplication app(argc, argv);
    // Text that is not a number gives 0 and is raised to 10, which also keeps figures() from
    // getting an empty vector from run_ours().
    const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
    char tmpl[] = "/tmp/cdp-bench-XXXXXX";
    const std::string profile = std::string(::mkdtemp(tmpl)) + "/profile";

    LoopbackHttpServer pages;
    pages.get("/page.html", [](const LoopbackRequest&, LoopbackResponse& res) {
        res.set_body("<!doctype html><title>bench</title><p>bench</p>", "text/html");
    });
    // Leaving here needs no cleanup of the browser, as it has not been started yet.
    if (!pages.listen_first_free(18100, 18999)) return 1;
    const pid_t chromium = start_chromium(profile);
    const int port = devtools_port(profile);
    // Stays 1 until the results are printed; later failures fall through to the shutdown at the
    // end instead of returning.
    int rc = 1;
    if (port > 0) {
        const std::string page = "http://127.0.0.1:" + std::to_string(pages.port()) + "/page.html";
        HttpRequest req;
        req.method = "PUT";
        // Chromium opens the address after the question mark in a new tab and answers with a JSON
        // description of that target; current versions want PUT for this.
        req.url = "http://127.0.0.1:" + std::to_string(port) + "/json/new?" + page;
        const HttpResponse tab = http_request(req);
        const Json target = Json::parse(tab.body, nullptr, false);
        if (tab.ok() && target.is_object()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the page load
            const std::string ws_url = target["webSocketDebuggerUrl"];
            const std::string id = target["id"];
            // Starts far above any real time, so the first round replaces it.
            Figures ours{1e18, 1e18}, node{1e18, 1e18};
            std::vector<double> us;
            bool ok = true;
            for (int round = 0; round < 3 && ok; ++round) {
                ok = run_ours(ws_url, count, us);
                if (ok) {
                    const Figures f = figures(us);
                    // The two minimums are taken separately, so p50 and p99 may come from
                    // different rounds.
                    ours = {std::min(ours.p50, f.p50), std::min(ours.p99, f.p99)};
                    ok = run_node(port, id, count, us);
                }
                if (ok) {
                    const Figures f = figures(us);
                    node = {std::min(node.p50, f.p50), std::min(node.p99, f.p99)};
                }
            }
            if (ok) {
                // The number after "chromium" is its debugging port, not a version.
                std::printf("Runtime.evaluate round trip, %d calls, best of 3 rounds (chromium %d)\n", count, port);
                std::printf("  ours                     p50 %7.1f us   p99 %7.1f us\n", ours.p50, ours.p99);
                std::printf("  chrome-remote-interface  p50 %7.1f us   p99 %7.1f us\n", node.p50, node.p99);
                std::printf("  ratio (node / ours)      p50 %7.2f      p99 %7.2f\n", node.p50 / ours.p50,
                            node.p99 / ours.p99);
                rc = 0;
            }
        }
    }
    // The test matters: with -1 from a failed fork, the negated pid would address process 1. The
    // signal goes to the whole group, while waitpid reaps just the leader.
    if (chromium > 0) {
        ::kill(-chromium, SIGTERM);
        ::waitpid(chromium, nullptr, 0);
    }
    pages.stop();
    return rc;
}
