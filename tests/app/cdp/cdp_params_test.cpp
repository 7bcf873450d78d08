// Reading a browser action's parameters, the page scripts around a selector,
// and which DevTools addresses the executor accepts.
#include <gtest/gtest.h>

#include "app/cdp/cdp_params.h"
#include "app/cdp/devtools_address.h"

namespace stelvane {

// Checks functions that need no browser: reading the wait and text parameters, building the page
// scripts, and judging a DevTools address. Each test stands alone and compares tables or exact
// strings. The conversions follow Python's rules, where zero, false, null and empty values count
// as not given. The scripts are compared as text, since what matters is how a selector or typed
// text is quoted inside them.
TEST(CdpParams, WaitMsDefaultsConversionsAndFailures) {
    struct Case {
        Json params;
        std::int64_t expected;
    };
    // Three steps in order: a value that counts as empty gives 1000, anything else is converted to
    // a whole number, and the result is held between 0 and MAX_WAIT_MS. So the number 0 gives
    // 1000, but "0" is a text that is not empty and gives 0; 0.5 is cut to 0.
    const Case cases[] = {
        {Json::object(), 1000},
        {{{"wait_ms", nullptr}}, 1000},
        {{{"wait_ms", 0}}, 1000},
        {{{"wait_ms", false}}, 1000},
        {{{"wait_ms", ""}}, 1000},
        {{{"wait_ms", Json::array()}}, 1000},
        {{{"wait_ms", "0"}}, 0},
        {{{"wait_ms", 0.5}}, 0},
        {{{"wait_ms", -20}}, 0},
        {{{"wait_ms", 1500}}, 1500},
        {{{"wait_ms", 1500.9}}, 1500},
        {{{"wait_ms", " -3 "}}, 0},
        {{{"wait_ms", " +250 "}}, 250},
        {{{"wait_ms", true}}, 1},
        // Bounded: no action leaves a page running longer on the agent's word.
        {{{"wait_ms", MAX_WAIT_MS}}, MAX_WAIT_MS},
        {{{"wait_ms", MAX_WAIT_MS + 1}}, MAX_WAIT_MS},
        {{{"wait_ms", "99999999999"}}, MAX_WAIT_MS},
        {{{"wait_ms", 1e15}}, MAX_WAIT_MS},
    };
    for (const auto& c : cases) EXPECT_EQ(read_wait_ms(c.params), c.expected) << c.params.dump();
    // Text must be a whole number: "1.5" is refused although the number 1500.9 is accepted and
    // cut. An array fails only when it is not empty.
    for (const Json& bad : {Json("1.5"), Json("abc"), Json::array({1}), Json{{"a", 1}}}) {
        EXPECT_THROW(read_wait_ms(Json{{"wait_ms", bad}}), std::runtime_error) << bad.dump();
    }
    // Checks the wording only; that "abc" throws at all is proved by the loop above.
    try {
        read_wait_ms(Json{{"wait_ms", "abc"}});
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "invalid literal for int() with base 10: 'abc'");
    }
}

TEST(CdpParams, TextParameters) {
    // Spaces are kept here: trimming a url or a selector is left to the action.
    EXPECT_EQ(param_text(Json{{"t", "  a "}}, "t"), "  a ");
    EXPECT_EQ(param_text(Json{{"t", nullptr}}, "t"), "");
    EXPECT_EQ(param_text(Json{{"t", 0}}, "t"), "");
    EXPECT_EQ(param_text(Json{{"t", 12}}, "t"), "12");
    EXPECT_EQ(param_text(Json{{"t", true}}, "t"), "True");
    EXPECT_EQ(param_text(Json::object(), "t"), "");
}

TEST(CdpParams, ScriptsCarryTheSelectorAsAnAsciiJsonLiteral) {
    // Holds what could break out of a literal or depend on the encoding: quotes, a backslash, an
    // accented letter and an emoji.
    const std::string selector = "[data-k=\"a\\\"ñ\"] > 😀";
    const std::string literal = R"("[data-k=\"a\\\"\u00f1\"] > \ud83d\ude00")";
    EXPECT_EQ(get_text_script(selector), "\n(() => {\n  const el = document.querySelector(" + literal +
                                             ");\n  if (!el) return null;\n"
                                             "  return (el.innerText || el.textContent || '').trim();\n})()\n");
    EXPECT_EQ(click_script("#b"),
              "\n(() => {\n  const el = document.querySelector(\"#b\");\n  if (!el) return false;\n  el.click();\n"
              "  return true;\n})()\n");
    const std::string typed = type_text_script("#i", "it's \"x\"\n");
    // The text appears twice in the script, in the native setter's call and in the plain
    // assignment, so the quoting is checked in both.
    EXPECT_NE(typed.find("  if (nativeSetter && ('value' in el)) nativeSetter.call(el, \"it's \\\"x\\\"\\n\");\n"),
              std::string::npos)
        << typed;
    EXPECT_NE(typed.find("  else el.value = \"it's \\\"x\\\"\\n\";\n"), std::string::npos);
    EXPECT_EQ(typed.substr(typed.size() - 20), "  return true;\n})()\n");
}

TEST(DevToolsAddress, OnlyLoopbackOnTheProbedPort) {
    struct Case {
        const char* url;
        bool accepted;
    };
    const Case cases[] = {
        {"ws://127.0.0.1:9222/devtools/page/A", true},
        {"ws://localhost:9222/devtools/page/A", true},
        {"WS://LOCALHOST:9222/devtools/page/A", true},
        {"ws://127.0.0.1:9223/devtools/page/A", false},
        {"ws://127.0.0.1/devtools/page/A", false},
        {"ws://192.0.2.1:9222/devtools/page/A", false},
        {"ws://evil.example:9222/devtools/page/A", false},
        {"ws://127.0.0.1.evil.example:9222/devtools/page/A", false},
        {"ws://evil.example:9222/x?u=ws://127.0.0.1:9222/", false},
        {"ws://127.0.0.1:9222@evil.example:9222/devtools", false},
        {"ws://user@127.0.0.1:9222/devtools/page/A", false},
        {"wss://127.0.0.1:9222/devtools/page/A", false},
        {"http://127.0.0.1:9222/devtools/page/A", false},
        {"ws://[::1]:9222/devtools/page/A", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_local_devtools_url(c.url, 9222), c.accepted) << c.url;
}

}  // namespace stelvane
