// ctest: TIMEOUT 180
// The executor starting its own chromium through the launcher: with the
// configured debugging port taken by another program it moves to a free
// port, starts the browser there with its private profile, and from then on
// uses that browser without starting another.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/cdp/cdp_tool_executor.h"
#include "app/cdp/chrome_launcher.h"
#include "app/cdp/devtools_connection.h"
#include "app/cdp/headless_chromium.h"
#include "net/http_client.h"
#include "shell/shell_test_helpers.h"
#include "support/temp_dir.h"

namespace stelvane {

namespace {

// Runs as root here, where chromium needs --no-sandbox, which the program's
// own command line rightly lacks: a stand-in program adds it, and records the
// id of each browser it becomes (exec keeps the process id).
std::string write_wrapper(const TempDir& dir) {
    const std::string path = dir.file("chromium-wrapper");
    dir.write("chromium-wrapper",
              "#!/bin/sh\necho $$ >> '" + dir.file("pids") + "'\nexec /usr/bin/chromium --no-sandbox \"$@\"\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

std::vector<pid_t> launched(const TempDir& dir) {
    std::ifstream in(dir.file("pids"));
    std::vector<pid_t> out;
    pid_t p;
    while (in >> p) out.push_back(p);
    return out;
}

// Asks the browser to close over its own DevTools endpoint, then makes sure.
void close_browser(int port, const std::vector<pid_t>& pids) {
    const HttpResponse version = http_get("http://127.0.0.1:" + std::to_string(port) + "/json/version", {}, 3000);
    if (version.ok()) {
        const Json info = Json::parse(version.body, nullptr, false);
        if (info.is_object() && info.contains("webSocketDebuggerUrl")) {
            try {
                std::atomic<std::int64_t> ids{1};
                DevToolsConnection ws(ids, 3000);
                ws.open(info["webSocketDebuggerUrl"]);
                ws.send_command("Browser.close");
            } catch (...) {
                // The browser may close the connection before it answers.
            }
        }
    }
    for (pid_t pid : pids) cdp_test::end_process(pid, false);
}

// Local addresses (kernel hex form) of the sockets listening on a port.
std::vector<std::string> listening_addresses(int port) {
    std::vector<std::string> out;
    char hex_port[8];
    std::snprintf(hex_port, sizeof hex_port, "%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const auto colon = local.find(':');
            if (state == "0A" && local.substr(colon + 1) == hex_port) out.push_back(local.substr(0, colon));
        }
    }
    return out;
}

int local_port(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

}  // namespace

TEST(CdpAutoLaunch, BusyPortMovesToAFreeOneWithItsOwnBrowser) {
    TempDir dir;
    const std::string wrapper = write_wrapper(dir);
    cdp_test::TestPages pages;
    const int busy_fd = shell_test::hold_port(0);
    ASSERT_GE(busy_fd, 0);
    const int busy = local_port(busy_fd);

    CdpExecutorHooks hooks;
    hooks.launch = [&](int port, bool headless, const std::optional<std::string>& profile) {
        return launch_chrome_at(wrapper, port, headless, profile);
    };
    const std::string profile = dir.file("roaming/cdp_profile");
    CDPToolExecutor ex("127.0.0.1", busy, true, true, profile, hooks);

    const Json r = ex.execute_action("navigate", Json{{"url", pages.url("/page.html")}, {"wait_ms", "0"}});
    const std::vector<pid_t> pids = launched(dir);
    const int used = ex.settings().port;
    EXPECT_EQ(r["success"], true) << r.dump();
    EXPECT_EQ(r["title"], "Página de prueba");
    EXPECT_NE(used, busy) << "the taken port is left alone";
    EXPECT_EQ(r["cdpPort"], used);
    EXPECT_EQ(ex.managed_port(), used);
    EXPECT_EQ(pids.size(), 1u);
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::is_empty(profile, ec)) << "the browser runs on the private profile";
    // Loopback only: nothing asked the browser to listen elsewhere.
    const auto listeners = listening_addresses(used);
    ASSERT_FALSE(listeners.empty());
    for (const auto& a : listeners) EXPECT_TRUE(a == "0100007F" || a == "00000000000000000000000001000000") << a;

    // The managed browser answers: the next action starts nothing.
    const Json again = ex.execute_action("get_text", Json{{"selector", "#greet"}});
    EXPECT_EQ(again["text"], "Hola ñandú");
    EXPECT_EQ(launched(dir).size(), 1u);

    close_browser(used, launched(dir));
    ::close(busy_fd);
}

}  // namespace stelvane
