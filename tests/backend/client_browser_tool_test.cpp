// ctest: TIMEOUT 180
// The browser tool's entry in front of Debian's real chromium (headless):
// the enabled flag, the allowlist before a navigation, and the allowlist
// judged again on the page itself, so that a redirect or a script that
// leaves the allowed host is refused and the tab left for about:blank.
// The pages come from a loopback server reached as 127.0.0.1 (allowed) and
// as localhost (not allowed).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/cdp/cdp_tool_executor.h"
#include "app/cdp/headless_chromium.h"
#include "backend/client_browser_tool.h"
#include "base/locked_value.h"
#include "net/loopback_http_server.h"
#include "support/file_environment.h"

namespace stelvane {

namespace {

class Browser final : public ::testing::Environment {
public:
    void SetUp() override {
        chromium = std::make_unique<cdp_test::HeadlessChromium>();
        pages = std::make_unique<LoopbackHttpServer>();
        pages->get("/home.html", [](const LoopbackRequest&, LoopbackResponse& res) {
            res.set_body("<!doctype html><title>Inicio</title><p id='t'>hola</p>", "text/html; charset=utf-8");
        });
        pages->get("/other.html", [](const LoopbackRequest&, LoopbackResponse& res) {
            res.set_body("<!doctype html><title>Fuera</title><p id='t'>fuera</p>", "text/html; charset=utf-8");
        });
        pages->get("/away", [](const LoopbackRequest&, LoopbackResponse& res) {
            res.status = 302;
            res.set_header("Location", "http://localhost:" + std::to_string(pages->port()) + "/other.html");
        });
        pages->listen_first_free(18600, 18999);
        if (chromium->port() > 0) cdp_test::warm_up(chromium->port(), allowed("/home.html"));
    }
    void TearDown() override {
        pages.reset();
        chromium.reset();
    }
    static std::string allowed(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(pages->port()) + path;
    }
    static std::string elsewhere(const std::string& path) {
        return "http://localhost:" + std::to_string(pages->port()) + path;
    }
    static inline std::unique_ptr<cdp_test::HeadlessChromium> chromium;
    static inline std::unique_ptr<LoopbackHttpServer> pages;
};
STELVANE_FILE_ENVIRONMENT(new Browser);

class BrowserTool : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_GT(Browser::chromium->port(), 0) << "chromium did not start";
        ASSERT_GT(Browser::pages->port(), 0);
        settings.set(Json{{"enabled", true}, {"browserUrlAllowlist", Json::array({"127.0.0.1"})}});
    }
    ToolOutcome run(const std::string& action, const Json& params) {
        return _execute_client_browser([this] { return settings.get(); }, ex, "b", action, params);
    }
    ToolOutcome go(const std::string& url) { return run("navigate", Json{{"url", url}, {"wait_ms", 0}}); }
    ToolOutcome eval(const std::string& script) { return run("evaluate_js", Json{{"javascript", script}}); }
    // The page's address as the browser itself reports it, past every gate.
    std::string page_url() {
        return ex.execute_action("evaluate_js", Json{{"javascript", "location.href"}})["result"].get<std::string>();
    }

    LockedValue<Json> settings;
    CDPToolExecutor ex{"127.0.0.1", Browser::chromium->port()};
};

void expect_not_allowed(const ToolOutcome& r, const std::string& url) {
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.code, "URL_NOT_ALLOWED");
    EXPECT_EQ(r.error, "URL no permitida: " + url + URL_NOT_ALLOWED_SUFFIX);
}

}  // namespace

TEST_F(BrowserTool, DisabledToolTouchesNoBrowser) {
    settings.set(Json{{"enabled", false}, {"browserUrlAllowlist", Json::array({"127.0.0.1"})}});
    for (const char* action : {"navigate", "evaluate_js", "screenshot"}) {
        const ToolOutcome r = run(action, Json{{"url", Browser::allowed("/home.html")}, {"javascript", "1"}});
        EXPECT_EQ(r.code, "CLIENT_BROWSER_DISABLED");
        EXPECT_EQ(r.error, "No hay permiso para ejecutar client_browser en este cliente.");
        EXPECT_TRUE(r.result.is_discarded());
    }
    EXPECT_FALSE(ex.target_ws_url()) << "no tab was opened";
}

TEST_F(BrowserTool, NavigationsJudgedBeforeAndWhereTheyLand) {
    const ToolOutcome refused = go("  " + Browser::elsewhere("/other.html") + " ");
    expect_not_allowed(refused, Browser::elsewhere("/other.html"));
    EXPECT_TRUE(refused.result.is_discarded());
    EXPECT_FALSE(ex.target_ws_url()) << "refused before the browser was touched";

    const ToolOutcome home = go(Browser::allowed("/home.html"));
    ASSERT_TRUE(home.success) << home.error;
    EXPECT_EQ(home.result["title"], "Inicio");
    EXPECT_EQ(home.result["url"], Browser::allowed("/home.html"));

    // An allowed address that redirects elsewhere is refused once it lands.
    const ToolOutcome redirected = go(Browser::allowed("/away"));
    expect_not_allowed(redirected, Browser::elsewhere("/other.html"));
    EXPECT_EQ(redirected.result["url"], Browser::elsewhere("/other.html"));
    EXPECT_EQ(page_url(), "about:blank") << "the tab left the page";

    // An empty address is the executor's own failure, not the allowlist's.
    const ToolOutcome empty = run("navigate", Json{{"url", "   "}});
    EXPECT_FALSE(empty.success);
    EXPECT_TRUE(empty.code.is_null());
    EXPECT_EQ(empty.error, "navigate requiere parámetro url");
}

TEST_F(BrowserTool, AScriptThatLeavesTheAllowedHostIsRefusedOnTheNextAction) {
    ASSERT_TRUE(go(Browser::allowed("/home.html")).success);
    const ToolOutcome text = run("get_text", Json{{"selector", "#t"}});
    ASSERT_TRUE(text.success) << text.error;
    EXPECT_EQ(text.result["text"], "hola");

    const ToolOutcome leave = eval("location.href = " + Json(Browser::elsewhere("/other.html")).dump());
    // The script may still be leaving when it returns; once the page is
    // elsewhere, nothing is done on it.
    ToolOutcome after = leave;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (after.code != "URL_NOT_ALLOWED" && std::chrono::steady_clock::now() < deadline) {
        after = run("get_text", Json{{"selector", "#t"}});
        ASSERT_NE(after.result.value("text", Json()), "fuera") << "an action ran on the page outside the allowlist";
        if (after.code != "URL_NOT_ALLOWED") std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    expect_not_allowed(after, Browser::elsewhere("/other.html"));
    EXPECT_EQ(page_url(), "about:blank");

    // The allowlist is read afresh: emptied, it refuses the allowed page too.
    ASSERT_TRUE(go(Browser::allowed("/home.html")).success);
    settings.set(Json{{"enabled", true}, {"browserUrlAllowlist", Json::array()}});
    expect_not_allowed(run("click", Json{{"selector", "#t"}, {"wait_ms", 0}}), Browser::allowed("/home.html"));
    // On the blank tab of its own the executor may still act.
    const ToolOutcome blank = eval("1 + 1");
    EXPECT_TRUE(blank.success) << blank.error;
    EXPECT_EQ(blank.result["result"], 2);
}

}  // namespace stelvane
