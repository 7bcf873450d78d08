// ctest: TIMEOUT 180
// Browser actions against Debian's real chromium, headless, loading pages
// from a loopback server: each action's result record, what the page saw,
// and the failures a real browser produces. One browser for the whole binary.
#include <gtest/gtest.h>

#include <QByteArray>

#include "app/cdp/cdp_tool_executor.h"
#include "app/cdp/headless_chromium.h"
#include "support/file_environment.h"
#include "support/json_helpers.h"

namespace stelvane {

namespace {

class Browser final : public ::testing::Environment {
public:
    void SetUp() override {
        chromium = std::make_unique<cdp_test::HeadlessChromium>();
        pages = std::make_unique<cdp_test::TestPages>();
        warmed = chromium->port() > 0 && cdp_test::warm_up(chromium->port(), pages->url("/page.html"));
    }
    void TearDown() override {
        pages.reset();
        chromium.reset();
    }
    static inline std::unique_ptr<cdp_test::HeadlessChromium> chromium;
    static inline std::unique_ptr<cdp_test::TestPages> pages;
    static inline bool warmed = false;
};
STELVANE_FILE_ENVIRONMENT(new Browser);

class ChromiumActions : public ::testing::Test {
public:
    // Each test's tab is new, and a new tab's first page waits for a renderer
    // of its own: it is loaded here, as often as that takes, so that the
    // actions the tests judge run in a tab that is up.
    void SetUp() override {
        ASSERT_GT(Browser::chromium->port(), 0) << "chromium did not start";
        ASSERT_TRUE(Browser::warmed) << "chromium's first tab loaded no page within 120 s";
        ASSERT_TRUE(cdp_test::warm_up(ex, Browser::pages->url("/page.html")))
            << "the test's own tab loaded no page within 120 s";
    }

    // One executor (one tab) per test; no pauses after the actions.
    CDPToolExecutor ex{"127.0.0.1", Browser::chromium->port()};
    Json go(const std::string& path) {
        return ex.execute_action("navigate", Json{{"url", Browser::pages->url(path)}, {"wait_ms", "0"}});
    }
    Json eval(const std::string& script) {
        return ex.execute_action("evaluate_js", Json{{"javascript", script}})["result"];
    }
};

}  // namespace

TEST_F(ChromiumActions, NavigateAnswersTitleAddressPortAndMode) {
    const Json r = go("/page.html");
    EXPECT_EQ(r, (Json{{"success", true},
                       {"action", "navigate"},
                       {"title", "Página de prueba"},
                       {"url", Browser::pages->url("/page.html")},
                       {"cdpPort", Browser::chromium->port()},
                       {"headless", true}}));
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"success", "action", "title", "url", "cdpPort", "headless"}));
    // The address after loading: a redirect shows where it ended.
    const Json moved = go("/redirect");
    EXPECT_EQ(moved["url"], Browser::pages->url("/second.html"));
    EXPECT_EQ(moved["title"], "Segunda");
}

TEST_F(ChromiumActions, EvaluateGivesValuesByValueAndAwaitsPromises) {
    ASSERT_TRUE(go("/page.html")["success"]);
    EXPECT_EQ(ex.execute_action("evaluate_js", Json{{"javascript", "1 + 2"}}),
              (Json{{"success", true}, {"action", "evaluate_js"}, {"result", 3}}));
    EXPECT_EQ(eval("new Promise(r => setTimeout(() => r('tarde'), 150))"), "tarde");
    EXPECT_EQ(eval("({a: [1, 'x'], b: null})"), (Json{{"a", {1, "x"}}, {"b", nullptr}}));
    EXPECT_EQ(eval("undefined"), nullptr);
    const Json thrown = ex.execute_action("evaluate_js", Json{{"javascript", "throw new Error('no')"}});
    EXPECT_EQ(thrown["success"], true) << "a page exception is not a failure";
    EXPECT_EQ(thrown["result"], nullptr);
}

TEST_F(ChromiumActions, GetTextTrimsAndTellsNoMatchFromEmpty) {
    ASSERT_TRUE(go("/page.html")["success"]);
    struct Case {
        std::string selector;
        Json text;
    };
    const Case cases[] = {
        {"#greet", "Hola ñandú"},
        {"#blank", ""},
        {"#missing", nullptr},
        {"[data-k='a\"ñ']", "marcado"},  // quotes and non-ASCII reach querySelector unchanged
    };
    for (const auto& c : cases) {
        const Json r = ex.execute_action("get_text", Json{{"selector", "  " + c.selector + " "}});
        EXPECT_EQ(r, (Json{{"success", true}, {"action", "get_text"}, {"selector", c.selector}, {"text", c.text}}));
    }
}

TEST_F(ChromiumActions, ClickAndTypeReachThePage) {
    ASSERT_TRUE(go("/page.html")["success"]);
    EXPECT_EQ(ex.execute_action("click", Json{{"selector", "#go"}, {"wait_ms", "0"}}),
              (Json{{"success", true}, {"action", "click"}, {"selector", "#go"}}));
    EXPECT_EQ(eval("document.body.dataset.clicked"), "yes");
    const Json miss = ex.execute_action("click", Json{{"selector", "#missing"}, {"wait_ms", "0"}});
    EXPECT_EQ(miss, (Json{{"success", false}, {"action", "click"}, {"selector", "#missing"}})) << "no error key";

    const Json typed =
        ex.execute_action("type_text", Json{{"selector", "#name"}, {"text", "nuevo \"✓\""}, {"wait_ms", "0"}});
    EXPECT_EQ(typed, (Json{{"success", true}, {"action", "type_text"}, {"selector", "#name"}}));
    EXPECT_EQ(eval("document.getElementById('name').value"), "nuevo \"✓\"");
    EXPECT_EQ(eval("document.activeElement.id"), "name");
    ASSERT_TRUE(ex.execute_action("type_text", Json{{"selector", "#name"}, {"wait_ms", "0"}})["success"]);
    EXPECT_EQ(eval("document.getElementById('name').value"), "");
    EXPECT_EQ(eval("events"), (Json{"input:nuevo \"✓\"", "change:nuevo \"✓\"", "input:", "change:"}));
    EXPECT_EQ(
        ex.execute_action("type_text", Json{{"selector", "#missing"}, {"text", "x"}, {"wait_ms", "0"}})["success"],
        false);
}

TEST_F(ChromiumActions, ScreenshotIsAPng) {
    ASSERT_TRUE(go("/page.html")["success"]);
    const Json r = ex.execute_action("screenshot", Json::object());
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"success", "action", "format", "dataBase64"}));
    EXPECT_EQ(r["format"], "png");
    const QByteArray png = QByteArray::fromBase64(QByteArray::fromStdString(r["dataBase64"].get<std::string>()));
    ASSERT_GT(png.size(), 100);
    EXPECT_EQ(png.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
}

TEST_F(ChromiumActions, FailuresOfARealBrowser) {
    EXPECT_EQ(ex.execute_action("navigate", Json::object()),
              (Json{{"success", false}, {"action", "navigate"}, {"error", "navigate requiere parámetro url"}}));
    const Json bad = ex.execute_action("scroll", Json::object());
    EXPECT_EQ(bad["error"], "Acción CDP no soportada: scroll");
    // A navigation the browser reports as failed still answers with a record.
    const Json failed = ex.execute_action("navigate", Json{{"url", "http://127.0.0.1:1/"}, {"wait_ms", "0"}});
    EXPECT_EQ(failed["success"], true);
    // Ids went on rising across the actions and their connections.
    EXPECT_GT(ex.next_id(), 12);
    CDPToolExecutor elsewhere("127.0.0.1", 1);
    EXPECT_EQ(elsewhere.execute_action("screenshot", Json::object())["error"],
              "CDP no disponible. Habilita lanzamiento automático o inicia Chrome con --remote-debugging-port.");
}

}  // namespace stelvane
