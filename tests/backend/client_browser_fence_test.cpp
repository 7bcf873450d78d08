// ctest: TIMEOUT 240
// The allowlist holds where the browser fetches. Debian's real chromium
// (headless) drives a tab through the browser tool's entry with "localhost"
// allowed; a recorder on another loopback port, reached as 127.0.0.1, is
// outside the allowlist. For every way of writing an address and every way a
// page can move itself there, the recorder must see no connection at all and
// the action must answer URL_NOT_ALLOWED; allowed hosts and their subdomains
// still load. A last control drives the same tab to the recorder without
// the tool's gates, to show that the recorder would have seen the browser.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "app/cdp/cdp_params.h"
#include "app/cdp/cdp_tool_executor.h"
#include "app/cdp/headless_chromium.h"
#include "backend/client_browser_tool.h"
#include "base/locked_value.h"
#include "base/log_capture.h"
#include "base/py_json.h"
#include "net/http_client.h"
#include "net/loopback_http_server.h"
#include "support/file_environment.h"
#include "support/wait.h"

namespace stelvane {

namespace {

// Counts every TCP connection made to it (whatever is sent), and answers
// each with a tiny page so that a browser that does come gets a document.
class ConnectionRecorder final {
public:
    ConnectionRecorder() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~ConnectionRecorder() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    int connections() const { return count_.load(); }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++count_;
            char buffer[4096];
            pollfd q{c, POLLIN, 0};
            if (::poll(&q, 1, 2000) > 0) (void)::recv(c, buffer, sizeof buffer, 0);
            const std::string body = "<title>recorder</title>here!";
            const std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body;
            (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> count_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class Fence final : public ::testing::Environment {
public:
    void SetUp() override {
        chromium = std::make_unique<cdp_test::HeadlessChromium>();
        recorder = std::make_unique<ConnectionRecorder>();
        pages = std::make_unique<LoopbackHttpServer>();
        const auto page = [](std::string body) {
            return [body](const LoopbackRequest&, LoopbackResponse& res) {
                res.set_body("<!doctype html><meta charset=utf-8>" + body, "text/html; charset=utf-8");
            };
        };
        pages->get("/home.html", page("<title>Inicio</title><p id=t>hola</p>"));
        pages->get("/r302", [](const LoopbackRequest&, LoopbackResponse& res) {
            res.status = 302;
            res.set_header("Location", away("/r302"));
        });
        pages->get("/to-home", [](const LoopbackRequest&, LoopbackResponse& res) {
            res.status = 302;
            res.set_header("Location", allowed("/home.html", "app.localhost"));
        });
        pages->get("/meta.html",
                   page("<title>m</title><meta http-equiv=refresh content=\"0;url=" + away("/meta") + "\">"));
        pages->get("/script.html", page("<title>s</title><script>location = '" + away("/script") + "';</script>"));
        pages->get("/form.html", page("<title>f</title><form method=post action='" + away("/form") +
                                      "'><input name=q value=secreto></form><script>document.forms[0].submit()"
                                      "</script>"));
        pages->get("/frame.html", page("<title>i</title><iframe src='" + away("/frame") + "'></iframe>"));
        // Frames that run in a renderer of their own: another site below the
        // allowed host (app.localhost is a site apart from localhost), and a
        // sandboxed frame of the same host (an opaque origin). Each either
        // moves itself or holds a child frame that goes away.
        // The frame's address names the page server's port, known once it listens.
        const auto framed = [](const std::string& name, std::function<std::string()> frame) {
            pages->get("/" + name + ".html", [name, frame](const LoopbackRequest&, LoopbackResponse& res) {
                res.set_body("<!doctype html><meta charset=utf-8><title>" + name + "</title>" + frame(),
                             "text/html; charset=utf-8");
            });
        };
        const auto leaving = [&](const std::string& name) {
            pages->get("/leave-" + name + ".html",
                       page("<title>x</title><script>location = '" + away("/" + name) + "';</script>"));
        };
        const auto holding = [&](const std::string& name) {
            pages->get("/hold-" + name + ".html",
                       page("<title>x</title><iframe src='" + away("/" + name) + "'></iframe>"));
        };
        const auto frame_of = [](const std::string& host, const std::string& path, const char* attributes = "") {
            return [host, path, attributes] {
                return "<iframe " + std::string(attributes) + " src='" + allowed(path, host) + "'></iframe>";
            };
        };
        leaving("xsite-self");
        framed("xsite-self", frame_of("app.localhost", "/leave-xsite-self.html"));
        holding("xsite-child");
        framed("xsite-child", frame_of("app.localhost", "/hold-xsite-child.html"));
        leaving("sandbox-self");
        framed("sandbox-self", frame_of("localhost", "/leave-sandbox-self.html", "sandbox='allow-scripts'"));
        holding("sandbox-child");
        framed("sandbox-child", frame_of("localhost", "/hold-sandbox-child.html", "sandbox='allow-scripts'"));
        // Three renderers deep: back on localhost inside the other site's frame.
        leaving("nested-self");
        framed("nested-outer", frame_of("localhost", "/leave-nested-self.html"));
        framed("nested-self", frame_of("app.localhost", "/nested-outer.html"));
        // Leaves once the test says so (the answer of /go), after the action that loaded it.
        pages->get("/later.html",
                   page("<title>l</title><p id=t>luego</p><script>const poll = setInterval(() => fetch('/go')"
                        ".then(r => r.text()).then(t => { if (t === 'yes') { clearInterval(poll); location = '" +
                        away("/later") + "'; } }), 50);</script>"));
        pages->get("/late-push.html",
                   page("<title>p</title><script>const poll = setInterval(() => fetch('/go-push')"
                        ".then(r => r.text()).then(t => { if (t === 'yes') { clearInterval(poll); location = '" +
                        away("/late-push") + "'; } }), 50);</script>"));
        pages->get("/go-push", [](const LoopbackRequest&, LoopbackResponse& res) {
            const bool go = leave_after_push.load();
            if (go) ++told_after_push;
            res.set_body(go ? "yes" : "no", "text/plain");
        });
        pages->get("/go", [](const LoopbackRequest&, LoopbackResponse& res) {
            const bool go = leave.load();
            if (go) ++told_to_leave;
            res.set_body(go ? "yes" : "no", "text/plain");
        });
        pages->listen_first_free(18300, 18599);
        if (chromium->port() > 0) cdp_test::warm_up(chromium->port(), allowed("/home.html"));
    }
    void TearDown() override {
        pages.reset();
        recorder.reset();
        chromium.reset();
    }
    // The allowed pages: reached as localhost, and below it.
    static std::string allowed(const std::string& path, const std::string& host = "localhost") {
        return "http://" + host + ":" + std::to_string(pages->port()) + path;
    }
    // The recorder, outside the allowlist.
    static std::string recorder_host() { return "127.0.0.1:" + std::to_string(recorder->port()); }
    static std::string away(const std::string& path) { return "http://" + recorder_host() + path; }

    static inline std::unique_ptr<cdp_test::HeadlessChromium> chromium;
    static inline std::unique_ptr<ConnectionRecorder> recorder;
    static inline std::unique_ptr<LoopbackHttpServer> pages;
    static inline std::atomic<bool> leave{false};
    static inline std::atomic<int> told_to_leave{0};
    static inline std::atomic<bool> leave_after_push{false};
    static inline std::atomic<int> told_after_push{0};
};
STELVANE_FILE_ENVIRONMENT(new Fence);

class BrowserFence : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_GT(Fence::chromium->port(), 0) << "chromium did not start";
        ASSERT_GT(Fence::recorder->port(), 0);
        ASSERT_GT(Fence::pages->port(), 0);
        settings.set(Json{{"enabled", true}, {"browserUrlAllowlist", Json::array({"localhost"})}});
    }
    ToolOutcome run(const std::string& action, const Json& params) {
        return _execute_client_browser([this] { return settings.get(); }, ex, "b", action, params);
    }
    // The pause may run to its bound: it ends as soon as a document is refused.
    ToolOutcome go(const std::string& url, std::int64_t wait_ms = MAX_WAIT_MS) {
        return run("navigate", Json{{"url", url}, {"wait_ms", wait_ms}});
    }
    std::string page_url() {
        return ex.execute_action("evaluate_js", Json{{"javascript", "location.href"}})["result"].get<std::string>();
    }
    // The ids of the browser's tabs.
    static std::set<std::string> tabs() {
        HttpRequest request;
        request.url = "http://127.0.0.1:" + std::to_string(Fence::chromium->port()) + "/json";
        const HttpResponse response = http_request(request);
        std::set<std::string> ids;
        const Json list = py_loads(response.body);
        if (!list.is_array()) return ids;
        for (const Json& t : list)
            if (t.value("type", "") == "page") ids.insert(t.value("id", ""));
        return ids;
    }
    std::string own_tab() const {
        const std::string url = ex.target_ws_url().value_or("");
        return url.substr(url.rfind('/') + 1);
    }

    LockedValue<Json> settings;
    CDPToolExecutor ex{"127.0.0.1", Fence::chromium->port()};
};

}  // namespace

TEST_F(BrowserFence, NoAddressFormAndNoPageReachesAHostOutsideTheAllowlist) {
    const std::string r = Fence::recorder_host();
    const std::string p = std::to_string(Fence::pages->port());
    Fence::leave = false;
    Fence::told_to_leave = 0;
    const int before = Fence::recorder->connections();
    struct Case {
        const char* what;
        std::string url;
    };
    const Case cases[] = {
        {"backslash before @", "http://" + r + "\\@localhost:" + p + "/home.html"},
        {"backslash before @, upper case", "HTTP://" + r + "\\@LOCALHOST/"},
        {"backslash before the host", "http:\\\\" + r + "/\\@localhost/"},
        {"slash and backslash before the host", "http:/\\" + r + "/#localhost"},
        {"backslash after the slashes", "http://\\" + r + "/#localhost"},
        {"tab inside the scheme", "ht\ttp://" + r + "\\@localhost/"},
        {"newline inside the scheme", "http\n://" + r + "/#localhost"},
        {"tab after a host read as scheme", "localhost\t://" + r + "/"},
        {"percent-encoded scheme", "%68ttp://localhost@" + r + "/"},
        {"percent-encoded scheme letter", "h%74tp://" + r + "\\@localhost/"},
        {"file", "file://localhost/etc/hostname"},
        {"file, upper case", "FILE://localhost/etc/hostname"},
        {"data", "data:text/html,<script>location='" + Fence::away("/data") + "'</script>"},
        {"javascript", "javascript://localhost/%0alocation='" + Fence::away("/js") + "'"},
        {"javascript, mixed case", "JavaScript://localhost/%0alocation='" + Fence::away("/js") + "'"},
        {"302 from an allowed page", Fence::allowed("/r302")},
        {"meta refresh on an allowed page", Fence::allowed("/meta.html")},
        {"location = from a script", Fence::allowed("/script.html")},
        {"form submitted by the page", Fence::allowed("/form.html")},
        {"sub-frame of an allowed page", Fence::allowed("/frame.html")},
        {"cross-site frame moving itself", Fence::allowed("/xsite-self.html")},
        {"cross-site frame holding a child frame", Fence::allowed("/xsite-child.html")},
        {"sandboxed frame moving itself", Fence::allowed("/sandbox-self.html")},
        {"sandboxed frame holding a child frame", Fence::allowed("/sandbox-child.html")},
        {"frame of a cross-site frame moving itself", Fence::allowed("/nested-self.html")},
    };
    for (const Case& c : cases) {
        // A refused document ends the action's pause: the action answers
        // before the pause's bound, which alone is as long as the action
        // would take if it waited the bound out.
        const auto started = std::chrono::steady_clock::now();
        const ToolOutcome out = go(c.url);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(MAX_WAIT_MS))
            << c.what << ": the pause ran to its bound";
        EXPECT_FALSE(out.success) << c.what << ": " << c.url;
        EXPECT_EQ(out.code, "URL_NOT_ALLOWED") << c.what << ": " << out.error.dump();
        EXPECT_EQ(Fence::recorder->connections(), before) << c.what << ": the request left the browser";
        const std::string now = page_url();
        EXPECT_TRUE(now == "about:blank" || now.rfind(Fence::allowed("/"), 0) == 0) << c.what << ": " << now;
    }

    // A page that moves itself after the action: refused in the browser all the
    // same, and the next action answers for it.
    const ToolOutcome later = go(Fence::allowed("/later.html"), 0);
    ASSERT_TRUE(later.success) << later.error.dump();
    Fence::leave = true;
    ASSERT_TRUE(wait_until([] { return Fence::told_to_leave.load() > 0; }, 15000));
    ToolOutcome next = later;
    ASSERT_TRUE(wait_until(
        [&] {
            next = run("get_text", Json{{"selector", "#t"}});
            return next.code == "URL_NOT_ALLOWED";
        },
        15000))
        << next.error.dump();
    EXPECT_EQ(next.error, "URL no permitida: " + Fence::away("/later") + URL_NOT_ALLOWED_SUFFIX);
    EXPECT_EQ(page_url(), "about:blank");
    EXPECT_EQ(Fence::recorder->connections(), before);

    // Control: without the tool's gates the same tab does reach the recorder.
    CDPToolExecutor ungated{"127.0.0.1", Fence::chromium->port()};
    const Json reached = ungated.execute_action("navigate", Json{{"url", Fence::away("/control")}, {"wait_ms", 0}});
    EXPECT_EQ(reached["title"], "recorder") << reached.dump();
    EXPECT_GT(Fence::recorder->connections(), before);
}

TEST_F(BrowserFence, APageThatLeavesDuringAnEvaluationIsRefusedAndLeftBlank) {
    const int before = Fence::recorder->connections();
    ASSERT_TRUE(go(Fence::allowed("/home.html"), 0).success);
    // The script's promise never settles: the page it ran in is replaced
    // (by the error page of the refused document) while the action waits.
    const ToolOutcome out =
        run("evaluate_js", Json{{"javascript", "new Promise(() => { location = '" + Fence::away("/eval") + "'; })"}});
    EXPECT_EQ(out.code, "URL_NOT_ALLOWED") << out.error.dump();
    EXPECT_EQ(out.error, "URL no permitida: " + Fence::away("/eval") + URL_NOT_ALLOWED_SUFFIX);
    EXPECT_EQ(page_url(), "about:blank");
    EXPECT_EQ(Fence::recorder->connections(), before);
}

TEST_F(BrowserFence, AConfigurationPushClosesTheOldTabSoItsLateNavigationGoesNowhere) {
    const int before = Fence::recorder->connections();
    const ToolOutcome loaded = go(Fence::allowed("/late-push.html"), 0);
    ASSERT_TRUE(loaded.success) << loaded.error.dump();
    const std::string old_tab = own_tab();
    const std::set<std::string> open_before = tabs();
    ASSERT_EQ(open_before.count(old_tab), 1u);

    // A preferences push, as the backend client applies it; the next action
    // then works in a tab of its own.
    ex.update_config(CdpConfigUpdate{std::nullopt, Fence::chromium->port(), false, true, std::nullopt});
    const ToolOutcome next = go(Fence::allowed("/home.html"), 0);
    ASSERT_TRUE(next.success) << next.error.dump();
    const std::string new_tab = own_tab();
    EXPECT_NE(new_tab, old_tab);

    // The old page is told to leave: it is gone, or whatever it does is refused.
    LogCapture logs;
    Fence::leave_after_push = true;
    const std::string late = Fence::away("/late-push");
    ASSERT_TRUE(wait_until(
        [&] {
            return tabs().count(old_tab) == 0 ||
                   (Fence::told_after_push.load() > 0 &&
                    (Fence::recorder->connections() > before || logs.contains_substring(late)));
        },
        15000));
    EXPECT_EQ(Fence::recorder->connections(), before) << "the old tab's late navigation left the browser";
    std::set<std::string> expected = open_before;
    expected.erase(old_tab);
    expected.insert(new_tab);
    EXPECT_EQ(tabs(), expected) << "one tab of the executor's is open after the push";
}

TEST_F(BrowserFence, AllowedHostsAndTheirSubdomainsStillLoad) {
    for (const std::string& url : {Fence::allowed("/home.html"), Fence::allowed("/home.html", "app.localhost"),
                                   Fence::allowed("/home.html", "LOCALHOST"),
                                   "localhost:" + std::to_string(Fence::pages->port()) + "/home.html"}) {
        const ToolOutcome out = go(url, 0);
        if (url.rfind("localhost:", 0) == 0) {
            // host:port without a scheme reads as the scheme "localhost": not a web address.
            EXPECT_EQ(out.code, "URL_NOT_ALLOWED") << url;
            continue;
        }
        ASSERT_TRUE(out.success) << url << ": " << out.error.dump();
        EXPECT_EQ(out.result["title"], "Inicio") << url;
        const ToolOutcome text = run("get_text", Json{{"selector", "#t"}});
        ASSERT_TRUE(text.success) << text.error.dump();
        EXPECT_EQ(text.result["text"], "hola");
    }
    // A redirect that stays below the allowed host is followed.
    const ToolOutcome moved = go(Fence::allowed("/to-home"), 0);
    ASSERT_TRUE(moved.success) << moved.error.dump();
    EXPECT_EQ(moved.result["url"], Fence::allowed("/home.html", "app.localhost"));
    EXPECT_EQ(moved.result["title"], "Inicio");
}

}  // namespace stelvane
