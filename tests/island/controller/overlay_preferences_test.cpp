// The overlay's share of a preferences push, against a host that records
// what it is asked to do: the language, the widget preferences (saved,
// opacity and auto-hide again, the appearance only when it changed), the chat
// widget settings (merged, bounded, the panel turned on or off or updated,
// the chat modes relayed), the browser tool's settings merged over the
// overlay's copy, and a failure that stops the push where it happened.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/helpers/chat_widget_config.h"
#include "app/helpers/widget_preferences.h"
#include "backend/client_browser_settings.h"
#include "island/controller/overlay_preferences.h"
#include "shell/shell_test_helpers.h"

namespace stelvane {

namespace {

// Holds the settings as plain fields that a test can fill before a push and inspect after it.
// Actions are logged in `calls`, while the three plain setters only overwrite their field, so a
// merged result is checked through the field and an action through the log.
class FakeHost final : public OverlayPreferencesHost {
public:
    void apply_language(const Json& value) override { calls.push_back("language:" + value.dump()); }
    Json widget_settings() const override { return widget; }
    void set_widget_settings(Json s) override { widget = std::move(s); }
    // The call is logged before the throw, so the failure test can tell a save that was tried and
    // failed from one that was never reached.
    void save_widget_config(const Json&) override {
        calls.push_back("save_widget");
        if (fail_widget_save) throw std::runtime_error("disco lleno");
    }
    void apply_opacity_from_settings() override { calls.push_back("opacity"); }
    void sync_auto_hide_live_state() override { calls.push_back("auto_hide"); }
    void apply_island_appearance(const Json& a) override { calls.push_back("appearance:" + a.get<std::string>()); }
    Json chat_widget_settings() const override { return chat; }
    void set_chat_widget_settings(Json s) override { chat = std::move(s); }
    void save_chat_widget_settings(const Json&) override { calls.push_back("save_chat"); }
    // `panel` follows the switch at once, so chat_panel_exists() gives the new answer within the
    // same push: true after "on", when the chat modes can be relayed, and false after "off".
    void set_chat_widget_enabled(bool enabled) override {
        calls.push_back(std::string("chat_enabled:") + (enabled ? "on" : "off"));
        panel = enabled;
    }
    bool chat_panel_exists() const override { return panel; }
    void chat_panel_update_settings(const Json&) override { calls.push_back("panel_settings"); }
    void chat_panel_update_chat_settings(const Json& modes) override { calls.push_back("chat_modes:" + modes.dump()); }
    Json client_browser_settings() const override { return browser; }
    void set_client_browser_settings(Json s) override { browser = std::move(s); }
    // The push is logged whatever the answer; has_client only decides the return value, which
    // stands for a backend client being there to take the settings.
    bool update_backend_browser_settings(const Json& s) override {
        calls.push_back("backend_browser:" + s.dump());
        return has_client;
    }

    // Tells whether at least one logged call starts with the prefix, not how many do.
    // "chat_enabled:" matches both "chat_enabled:on" and "chat_enabled:off", so a negative check
    // on it rules out either switch.
    bool count(const std::string& prefix) const {
        for (const auto& c : calls)
            if (c.rfind(prefix, 0) == 0) return true;
        return false;
    }

    // In call order, each entry a name, followed by a colon and the argument where the test needs
    // it. The order matters: some tests compare positions, not just presence.
    std::vector<std::string> calls;
    Json widget = merge_widget_preferences(Json::object(), Json::object());
    Json chat = normalize_chat_widget_settings(Json::object());
    // Has no browserUrlAllowlist on purpose: the empty push must fill in the default list.
    Json browser = {
        {"enabled", false}, {"allowSystemChromeLaunch", false}, {"showBrowserWindow", false}, {"cdpPort", 9222}};
    bool panel = false;
    bool has_client = true;
    bool fail_widget_save = false;
};

// Runs one push with standard output captured and returns what it printed. The host keeps its
// state and its log between runs, so a second push on the same host builds on the first.
std::string run(FakeHost& host, const Json& data) {
    shell_test::StreamCapture out(1);
    apply_pushed_preferences(host, data);
    return out.text();
}

}  // namespace

TEST(OverlayPreferences, EmptyPushOnlyReappliesTheBrowserSettings) {
    // No "data", an empty "data" and a null "data" must all behave alike.
    for (const Json& data : {Json::object(), Json{{"data", Json::object()}}, Json{{"data", nullptr}}}) {
        FakeHost host;
        const std::string printed = run(host, data);
        // host.browser is read after the push, so the backend must have received the same settings
        // the overlay now holds, default allowlist included. The language is handed over even when
        // absent, as null.
        EXPECT_EQ(host.calls, (std::vector<std::string>{"language:null", "backend_browser:" + host.browser.dump()}));
        EXPECT_EQ(host.browser["browserUrlAllowlist"], default_browser_url_allowlist());
        EXPECT_NE(printed.find("[PREFERENCES] Browser tool: enabled=False autoLaunch=False showWindow=False "
                               "cdpPort=9222"),
                  std::string::npos)
            << printed;
    }
    FakeHost host;
    run(host, Json::array({1}));
    EXPECT_TRUE(host.calls.empty()) << "a payload that is not an object is ignored";
}

TEST(OverlayPreferences, WidgetPreferencesMergedSavedAndTheAppearanceOnlyWhenItChanged) {
    FakeHost host;
    const std::string printed = run(host, Json{{"data", {{"language", "en-US"}, {"widget", {{"autoHide", true}}}}}});
    EXPECT_EQ(host.calls[0], "language:\"en-US\"");
    // Entry 0 is the language, so entries 1 to 3 must be exactly these, with the save ahead of the
    // live changes.
    EXPECT_EQ(std::vector<std::string>(host.calls.begin() + 1, host.calls.begin() + 4),
              (std::vector<std::string>{"save_widget", "opacity", "auto_hide"}));
    EXPECT_FALSE(host.count("appearance:")) << "the appearance did not change";
    EXPECT_NE(printed.find("[PREFERENCES] ✅ Aplicadas y guardadas preferencias del widget"), std::string::npos);

    // Same host, so the log still holds the first push; the check above showed no appearance entry
    // there, which makes this one the second push's.
    run(host, Json{{"data", {{"widget", {{"appearance", "glass"}}}}}});
    EXPECT_TRUE(host.count("appearance:glass"));
    EXPECT_EQ(host.widget["appearance"], "glass");
}

TEST(OverlayPreferences, ChatWidgetOnOffUpdatedAndTheChatModesRelayed) {
    {
        // Turned on with slow mode: the panel is created, then receives the bounded chat modes.
        FakeHost host;
        run(host,
            Json{{"data", {{"chatWidget", {{"enabled", true}, {"slowMode", true}, {"slowModeWaitTime", 9999}}}}}});
        const auto on = std::find(host.calls.begin(), host.calls.end(), "chat_enabled:on");
        ASSERT_NE(on, host.calls.end());
        // The limit itself is not spelled out here: the test takes whatever 9999 was cut down to
        // in the stored settings and requires that same value in the relayed modes.
        const Json bounded = host.chat["slowModeWaitTime"];
        EXPECT_NE(bounded, 9999);
        const std::string modes = "chat_modes:" + Json{{"slowMode", true}, {"slowModeWaitTime", bounded}}.dump();
        const auto relayed = std::find(host.calls.begin(), host.calls.end(), modes);
        ASSERT_NE(relayed, host.calls.end()) << testing::PrintToString(host.calls);
        EXPECT_LT(on, relayed);
        EXPECT_TRUE(host.count("save_chat"));
    }
    {
        // Turned off with slow mode: the panel goes, nothing is relayed.
        FakeHost host;
        // Both are set so that the push is a real change from on to off, with a panel there to
        // lose.
        host.chat["enabled"] = true;
        host.panel = true;
        run(host, Json{{"data", {{"chatWidget", {{"enabled", false}, {"slowMode", true}}}}}});
        EXPECT_TRUE(host.count("chat_enabled:off"));
        EXPECT_FALSE(host.count("chat_modes:"));
    }
    {
        // Only layout keys, no change of `enabled`: the panel gets the merged settings.
        FakeHost host;
        // Already enabled and with a panel, so a push carrying only a width takes the update path
        // instead of the switch.
        host.chat["enabled"] = true;
        host.panel = true;
        run(host, Json{{"data", {{"chatWidget", {{"width", 400}}}}}});
        EXPECT_TRUE(host.count("panel_settings"));
        EXPECT_FALSE(host.count("chat_enabled:"));
        EXPECT_FALSE(host.count("chat_modes:"));
    }
}

TEST(OverlayPreferences, BrowserSettingsMergedOverTheOverlaysCopy) {
    FakeHost host;
    // Port 9333 and the one-entry allowlist differ from the defaults, so a kept value can be told
    // from a fallback.
    host.browser = {{"enabled", true},
                    {"allowSystemChromeLaunch", true},
                    {"showBrowserWindow", false},
                    {"cdpPort", 9333},
                    {"browserUrlAllowlist", Json::array({"example.com"})}};
    struct Case {
        Json push;
        std::int64_t port;
        Json allowlist;
        bool enabled;
    };
    // A port that is present but unusable ("abc", 0, -5) falls back to 9222, not to the overlay's
    // 9333, which survives only when the key is absent. An allowlist that is not a list is
    // ignored, yet an empty list is taken and clears the old one. For `enabled`, null and 0 both
    // count as false.
    const Case cases[] = {
        {{{"cdpPort", "abc"}}, 9222, Json::array({"example.com"}), true},
        {{{"cdpPort", 0}}, 9222, Json::array({"example.com"}), true},
        {{{"cdpPort", -5}, {"enabled", nullptr}}, 9222, Json::array({"example.com"}), false},
        {{{"browserUrlAllowlist", "a.com"}}, 9333, Json::array({"example.com"}), true},
        {{{"browserUrlAllowlist", Json::array()}, {"enabled", 0}}, 9333, Json::array(), false},
    };
    for (const Case& c : cases) {
        // A fresh copy per case, so no merge carries over into the next.
        FakeHost h = host;
        h.has_client = false;  // no backend client: still rebuilt and printed
        const std::string printed = run(h, Json{{"data", {{"clientBrowser", c.push}}}});
        EXPECT_EQ(h.browser["cdpPort"], c.port) << c.push.dump();
        EXPECT_EQ(h.browser["browserUrlAllowlist"], c.allowlist) << c.push.dump();
        EXPECT_EQ(h.browser["enabled"], c.enabled) << c.push.dump();
        EXPECT_EQ(h.browser["allowSystemChromeLaunch"], true) << "a missing key keeps the overlay's value";
        EXPECT_NE(printed.find("cdpPort=" + std::to_string(c.port)), std::string::npos);
    }
}

TEST(OverlayPreferences, AFailureStopsThePushWhereItHappened) {
    FakeHost host;
    host.fail_widget_save = true;
    const std::string printed = run(host, Json{{"data",
                                                {{"widget", {{"autoHide", true}}},
                                                 {"chatWidget", {{"enabled", true}}},
                                                 {"clientBrowser", {{"enabled", true}}}}}});
    // The exception's text ends up in the printed line and does not leave the push.
    EXPECT_NE(printed.find("[PREFERENCES] ❌ Error aplicando preferencias: disco lleno"), std::string::npos) << printed;
    EXPECT_TRUE(host.count("save_widget"));
    // Opacity follows the save within the widget part, and the chat and browser parts come later
    // still, so none of them may run.
    EXPECT_FALSE(host.count("opacity"));
    EXPECT_FALSE(host.count("save_chat"));
    EXPECT_FALSE(host.count("backend_browser:"));

    // Here the payload is an object but its "data" is a list: this is reported as an error, before
    // even the language is applied.
    FakeHost odd;
    const std::string list_printed = run(odd, Json{{"data", Json::array({1})}});
    EXPECT_NE(list_printed.find("[PREFERENCES] ❌ Error aplicando preferencias: "), std::string::npos);
    EXPECT_TRUE(odd.calls.empty());
}

}  // namespace stelvane
