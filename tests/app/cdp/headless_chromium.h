#pragma once
// Debian's chromium started headless for a whole test binary, on a port of
// its own choosing (read back from DevToolsActivePort), and a page server on
// loopback for it to load. Header-only: each test binary includes it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/cdp/cdp_tool_executor.h"
#include "net/loopback_http_server.h"
#include "support/temp_dir.h"

namespace stelvane {
namespace cdp_test {

inline bool process_gone(pid_t pid) {
    // Our own child: reaped here. Anyone else's (detached): gone or a zombie.
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Ends a process we started, by its id: SIGTERM, then SIGKILL after a grace period.
inline void end_process(pid_t pid, bool whole_group) {
    if (pid <= 0) return;
    ::kill(whole_group ? -pid : pid, SIGTERM);
    for (int i = 0; i < 500 && !process_gone(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!process_gone(pid)) ::kill(whole_group ? -pid : pid, SIGKILL);
    for (int i = 0; i < 200 && !process_gone(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The port a chromium with that profile writes into DevToolsActivePort; 0
// when it does not within the time (generous: a cold start on a loaded
// machine, where the first start reads the whole browser from disk).
inline int wait_devtools_port(const std::string& profile, int timeout_ms = 120000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(profile + "/DevToolsActivePort");
        int port = 0;
        if (in >> port && port > 0) return port;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

class HeadlessChromium final {
public:
    HeadlessChromium() {
        const std::string profile = dir_.file("profile");
        // No network prediction: the browser opens no connection of its own
        // accord (a preconnect to where a page is about to go), as the
        // executor's own Chrome is set up.
        ::mkdir(profile.c_str(), 0700);
        ::mkdir((profile + "/Default").c_str(), 0700);
        std::ofstream(profile + "/Default/Preferences") << R"({"net":{"network_prediction_options":2}})";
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
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);  // its helpers go with it
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        port_ = wait_devtools_port(profile);
    }
    ~HeadlessChromium() { end_process(pid_, true); }
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    int port() const { return port_; }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// Loads one page in the executor's own tab, as often as it takes within a
// generous bound: a cold tab (its renderer's start, the browser's caches) can
// take longer on a loaded machine than an action's own time-outs allow, and
// the tests are about the actions, not about a cold start. A navigation that
// timed out is tried again in the same tab, which by then has its renderer.
// Whether the page loaded.
inline bool warm_up(CDPToolExecutor& ex, const std::string& url) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        const Json r = ex.execute_action("navigate", Json{{"url", url}, {"wait_ms", "0"}});
        if (r.value("success", false)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

// The same in a fresh tab of the browser at `port`: the browser's first tab.
inline bool warm_up(int port, const std::string& url) {
    CDPToolExecutor ex{"127.0.0.1", port};
    return warm_up(ex, url);
}

// The pages the browser tests load.
class TestPages final {
public:
    TestPages() {
        server_.get("/page.html", [](const LoopbackRequest&, LoopbackResponse& res) {
            res.set_body(R"(<!doctype html><html><head><meta charset="utf-8"><title>Página de prueba</title></head>
<body>
<p id="greet">  Hola ñandú  </p>
<div id="blank">   </div>
<span data-k='a"ñ'>marcado</span>
<input id="name" value="antes">
<button id="go" onclick="document.body.dataset.clicked = 'yes'">Go</button>
<script>
  window.events = [];
  const field = document.getElementById('name');
  field.addEventListener('input', () => events.push('input:' + field.value));
  field.addEventListener('change', () => events.push('change:' + field.value));
</script>
</body></html>)",
                         "text/html; charset=utf-8");
        });
        server_.get("/second.html", [](const LoopbackRequest&, LoopbackResponse& res) {
            res.set_body("<!doctype html><title>Segunda</title><p>dos</p>", "text/html; charset=utf-8");
        });
        server_.get("/redirect", [](const LoopbackRequest&, LoopbackResponse& res) {
            res.status = 302;
            res.set_header("Location", "/second.html");
        });
        server_.listen_first_free(18100, 18999);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
    }

private:
    LoopbackHttpServer server_;
};

}  // namespace cdp_test
}  // namespace stelvane
