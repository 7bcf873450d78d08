// ctest: TIMEOUT 120
// Opening the web console against the express stand-in's hand-off route: the
// code in the fragment of the URL a stand-in google-chrome (first on PATH)
// is started with, the bare URL after a refusal, a stall or without a token,
// the default browser (a stand-in xdg-open) without Chrome, a UI thread that
// keeps turning while the backend stalls, and Chrome's own output kept off
// the program's terminal.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <cstdlib>

#include "shell/shell_test_helpers.h"
#include "support/file_environment.h"
#include "support/temp_dir.h"
#include "web_window_test_support.h"
#include "webwindows/web_console.h"

namespace stelvane {
namespace {

using web_test::recorded_lines;

const std::string BIN = std::string(STELVANE_TEST_FIXTURES) + "/webwindows/bin";
const std::string CHROME = std::string(STELVANE_TEST_FIXTURES) + "/webwindows/chrome";

// Qt's desktop services look for xdg-open once per process: it is on PATH before the first test.
struct Browsers {
    TempDir dir;
    Browsers() {
        const char* path = std::getenv("PATH");
        setenv("PATH", (CHROME + ":" + BIN + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
        setenv("STELVANE_TEST_BROWSER_DIR", dir.path().c_str(), 1);
    }
    std::vector<std::string> chrome() const { return recorded_lines(dir.file("chrome.txt")); }
    std::vector<std::string> xdg() const { return recorded_lines(dir.file("opened.txt")); }
};
const Browsers& browsers() {
    static const Browsers instance;
    return instance;
}
STELVANE_FILE_SETUP([] { browsers(); });

using web_test::frontend;

WebHosts hosts() {
    return {frontend().frontend(), "", frontend().api()};
}

void answer_handoff(int status, const std::string& body, int delay_ms = 0) {
    const std::size_t before = frontend().count_type("handoff-set");
    frontend().peer().command({{"cmd", "handoff"}, {"status", status}, {"body", body}, {"delay", delay_ms}});
    ASSERT_TRUE(frontend().peer().wait_for(
        [&, seen = std::size_t(0)](const Json& j) mutable {
            return j.value("type", "") == "handoff-set" && ++seen > before;
        },
        5000));
}

// The next URL Chrome is started with.
std::string next_chrome_url(std::size_t before, int timeout_ms = 10000) {
    if (!wait_until([&] { return browsers().chrome().size() > before; }, timeout_ms)) return "<none>";
    return browsers().chrome().at(before);
}

TEST(WebConsole, ChromeOpensTheConsoleWithTheHandoffCodeInTheFragment) {
    ASSERT_TRUE(frontend().ok());
    answer_handoff(200, R"({"code":"a/b+c"})");
    const std::size_t before = browsers().chrome().size();
    const std::size_t requests = frontend().count_type("handoff");
    EXPECT_TRUE(_open_web_url_authenticated("/", hosts(), std::string("tok-1")));
    EXPECT_EQ(next_chrome_url(before), frontend().frontend() + "/#handoff=a%2Fb%2Bc");
    EXPECT_TRUE(_open_web_url_authenticated("/streams/42", hosts(), std::string("tok-1")));
    EXPECT_EQ(next_chrome_url(before + 1), frontend().frontend() + "/?returnTo=%2Fstreams%2F42#handoff=a%2Fb%2Bc");

    // Always the API host, with the bearer as the one header of its own and no body.
    std::vector<Json> sent;
    for (const Json& line : frontend().peer().lines())
        if (line.value("type", "") == "handoff") sent.push_back(line);
    ASSERT_EQ(sent.size(), requests + 2);
    for (std::size_t i = requests; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i]["port"], Json(std::stoi(frontend().api().substr(frontend().api().rfind(':') + 1))));
        EXPECT_EQ(sent[i]["authorization"], Json::array({"Bearer tok-1"}));
        EXPECT_EQ(sent[i]["bodyLength"], Json(0));
        EXPECT_EQ(sent[i]["contentType"], Json());
    }
}

TEST(WebConsole, WhatChromeWritesOnItsStreamsStaysOffTheProgramsTerminal) {
    const std::size_t before = browsers().chrome().size();
    std::string out, err;
    {
        shell_test::StreamCapture out_capture(1), err_capture(2);
        _open_url_in_chrome(frontend().frontend() + "/streams/7");
        // The stand-in has written on its streams by the time it records the start.
        const std::string opened = next_chrome_url(before);
        out = out_capture.text();
        err = err_capture.text();
        out_capture.restore();
        err_capture.restore();
        EXPECT_EQ(opened, frontend().frontend() + "/streams/7");
    }
    EXPECT_EQ(out.find("[stand-in chrome]"), std::string::npos) << out;
    EXPECT_EQ(err.find("[stand-in chrome]"), std::string::npos) << err;
}

TEST(WebConsole, WithoutACodeTheBarePathOpens) {
    ASSERT_TRUE(frontend().ok());
    struct Case {
        int status;
        std::string body;
    };
    for (const Case& c : std::vector<Case>{
             {401, R"({"code":"never"})"}, {200, "not json"}, {200, R"({"code":""})"}, {200, R"(["a"])"}}) {
        answer_handoff(c.status, c.body);
        const std::size_t before = browsers().chrome().size();
        EXPECT_TRUE(_open_web_url_authenticated("/streams/42", hosts(), std::string("tok-1")));
        EXPECT_EQ(next_chrome_url(before), frontend().frontend() + "/streams/42") << c.status << " " << c.body;
    }
    // No token: no request at all.
    const std::size_t requests = frontend().count_type("handoff");
    const std::size_t before = browsers().chrome().size();
    EXPECT_TRUE(_open_web_url_authenticated("/", hosts(), std::string()));
    EXPECT_EQ(next_chrome_url(before), frontend().frontend() + "/");
    EXPECT_EQ(frontend().count_type("handoff"), requests);
    // No frontend host at all: nothing opens.
    EXPECT_FALSE(_open_web_url_authenticated("/", WebHosts{"", "", ""}, std::string("tok-1")));
    // The sign-in page host serves when the web host is empty; the request still goes to the API.
    answer_handoff(200, R"({"code":"q"})");
    EXPECT_TRUE(
        _open_web_url_authenticated("/", WebHosts{"", frontend().foreign(), frontend().api()}, std::string("tok-1")));
    EXPECT_EQ(next_chrome_url(before + 1), frontend().foreign() + "/#handoff=q");
}

TEST(WebConsole, AStallingBackendNeverHoldsTheUiThread) {
    ASSERT_TRUE(frontend().ok());
    answer_handoff(200, R"({"code":"late"})", 5000);
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(50);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start();
    const std::size_t before = browsers().chrome().size();
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(_open_web_url_authenticated("/", hosts(), std::string("tok-1")));
    EXPECT_LT(clock.elapsed(), 1000);
    // Opened without the late code: the handoff's own bound ended the wait,
    // not the backend's answer (a loaded machine may take longer to get there).
    EXPECT_EQ(next_chrome_url(before, 15000), frontend().frontend() + "/");
    const qint64 waited = clock.elapsed();
    EXPECT_GE(waited, 3500);
    // The timer kept firing through the wait; a blocked UI thread would have
    // given one tick at most.
    EXPECT_GE(ticks, 10);
    answer_handoff(200, R"({"code":"a/b+c"})");
}

TEST(WebConsole, WithoutChromeTheDefaultBrowserGetsTheUrl) {
    ASSERT_TRUE(frontend().ok());
    answer_handoff(200, R"({"code":"x1"})");
    const std::string path = std::getenv("PATH");
    setenv("PATH", BIN.c_str(), 1);  // no Chrome, no Chromium
    const std::size_t chrome_before = browsers().chrome().size();
    const std::size_t before = browsers().xdg().size();
    EXPECT_TRUE(_open_web_url_authenticated("/", hosts(), std::string("tok-1")));
    EXPECT_TRUE(wait_until([&] { return browsers().xdg().size() > before; }, 10000));
    setenv("PATH", path.c_str(), 1);
    ASSERT_GT(browsers().xdg().size(), before);
    EXPECT_EQ(browsers().xdg().at(before), frontend().frontend() + "/#handoff=x1");
    EXPECT_EQ(browsers().chrome().size(), chrome_before);
}

}  // namespace
}  // namespace stelvane
