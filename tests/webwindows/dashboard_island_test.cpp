// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 240
// The preferences window beside a signed-in island and its chat panel, against
// the express stand-in of the frontend: the island's opener keeps one window
// (the same route brings it forward, another route navigates it with a fresh
// token, the error page is reloaded with a fresh token and the recovery
// re-armed, a hidden one is replaced), and a language chosen in the page
// relabels the island page and the chat page.
#include <gtest/gtest.h>

#include <QPointer>
#include <QWebEngineView>

#include "app/helpers/localization.h"
#include "app/storage/user_storage.h"
#include "app/ui/chat_widget_overlay.h"
#include "island/controller/overlay_web_windows.h"
#include "island/hosts/chat_widget_host.h"
#include "island/island_test_support.h"
#include "shell/active_island_operations.h"
#include "support/backend_token.h"
#include "support/env_guard.h"
#include "web_window_test_support.h"
#include "webwindows/dashboard_window.h"
#include "webwindows/web_window_page.h"
#include "webwindows/web_windows_environment.h"

namespace stelvane {
namespace {

using web_test::js_json;
using web_test::js_true;

// The island never connects to a backend here.
class QuietController final : public OverlayController {
public:
    // Both overrides do nothing, and the callback handed to the connect sequence is dropped
    // uncalled, so whatever waits on it must not matter to these tests.
    void initialize_websocket_monitor(TransparentOverlay&) override {}
    void start_ws_connect_sequence(TransparentOverlay&, const std::string&, std::function<void()>, bool) override {}
};

// One island, one chat panel and one frontend serve the whole suite, and the preferences window
// alone is made anew in a test. A test that changes the token or the language therefore has to set
// its own starting state.
class DashboardIslandTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        env_ = new EnvGuard;
        folder_ = new TempDir;
        frontend_ = new web_test::Frontend;
        ASSERT_TRUE(frontend_->ok());
        env_->set("APPDATA", folder_->file("roaming"));
        env_->set("LOCALAPPDATA", folder_->file("local"));
        env_->set("STELVANE_WEB_HOST", frontend_->frontend());
        env_->set("STELVANE_API_HOST", frontend_->api());
        set_language("es");
        register_dashboard_window_factory();
        // The language chosen in the page reaches the island the way the
        // program's start-up wires it.
        WebWindowsEnvironment web_windows;
        // The hooks go into the local environment before it is moved into place; afterwards
        // web_windows is moved-from and adding to it would reach nobody.
        add_active_island_operations(web_windows);
        set_web_windows_environment(std::move(web_windows));
        host_ =
            std::make_shared<ChatWidgetHost>([](IslandHostsHost& overlay, const std::string& url, const Json& settings,
                                                ChatWidgetCallbacks callbacks) -> ChatWidgetPanel* {
                // The factory notes the panel it makes, which is how the tests later reach the
                // chat page through panel_.
                panel_ = new ChatWidgetOverlay(url, settings, std::move(callbacks), &overlay.island_window());
                return panel_;
            });
        OverlaySubsystems subsystems;
        subsystems.controller = std::make_shared<QuietController>();
        subsystems.chat = host_;
        overlay_ = new TransparentOverlay(false, island_test::test_environment(folder_->path()), subsystems);
        overlay_->show();
        // The chat is switched on only once the island's page has loaded, and the tests begin only
        // once the panel reports ready.
        ASSERT_TRUE(wait_until([] { return overlay_->page_loaded(); }, PAGE_LOAD_BOUND_MS));
        host_->set_chat_widget_enabled(*overlay_, true);
        ASSERT_NE(panel_, nullptr);
        ASSERT_TRUE(wait_until([] { return panel_->native_ready(); }, 30000));
    }
    static void TearDownTestSuite() {
        // The chat goes off while the overlay it is passed still exists. The environment guard is
        // deleted after the overlay, the frontend and the folder that its variables refer to, and
        // the global factory and hooks are emptied last.
        host_->set_chat_widget_enabled(*overlay_, false);
        delete overlay_;
        host_.reset();
        delete frontend_;
        delete folder_;
        delete env_;
        set_preferences_window_factory({});
        set_web_windows_environment({});
    }

protected:
    // Removes the window a test left open, so that the next open_preferences starts from none.
    // With no window this deletes null, which does nothing.
    void TearDown() override { delete windows().dashboard_window(); }

    static OverlayWebWindows& windows() { return OverlayWebWindows::of(*overlay_); }
    // The cast gives null both when no window is open and when the open one is of another type.
    static DashboardWindow* window() { return qobject_cast<DashboardWindow*>(windows().dashboard_window()); }
    static void sign_in(const std::string& token) {
        ASSERT_TRUE(user_storage().save_user_data({{"jwt", token}, {"user", {{"id", "user-1"}}}}));
        // The line count is taken before the command goes out, so that the "preferences-set" reply
        // to an earlier sign-in cannot satisfy the wait.
        const std::size_t from = frontend_->peer().line_count();
        frontend_->peer().command({{"cmd", "preferences"}, {"token", token}});
        frontend_->peer().wait_for([](const Json& j) { return j.value("type", "") == "preferences-set"; }, 5000, from);
    }
    // Reads the peer's whole log again at each call, requests of earlier tests included. Compare
    // its size with a count taken beforehand, not with a fixed number.
    static std::vector<Json> accepted() {
        std::vector<Json> found;
        for (const Json& line : frontend_->peer().lines())
            if (line.value("type", "") == "preferences" && line.value("accepted", false) == true) found.push_back(line);
        return found;
    }
    // The listener is injected into every document, the error page's too: only a frontend document counts.
    static bool listening(DashboardWindow& w) {
        return wait_until(
            [&] {
                // Protocol and flag are tested in one script, so both answers come from the same
                // document even while a navigation is under way.
                return js_true(w.web_view()->page(),
                               "location.protocol === 'http:' && window.__stelvaneDashboardExternalBridge === true");
            },
            20000);
    }
    static std::string url_for(const std::string& route) { return frontend_->frontend() + route + "?clientType=Quenz"; }

    static inline EnvGuard* env_ = nullptr;
    static inline TempDir* folder_ = nullptr;
    static inline web_test::Frontend* frontend_ = nullptr;
    static inline std::shared_ptr<ChatWidgetHost> host_;
    // Borrowed from the factory above: the teardown deletes the overlay but not this pointer.
    static inline ChatWidgetOverlay* panel_ = nullptr;
    static inline TransparentOverlay* overlay_ = nullptr;
};

TEST_F(DashboardIslandTest, TheOpenerKeepsOneWindowAndReloadsItWithAFreshToken) {
    const std::string first_token = backend_token("user-1");
    sign_in(first_token);
    windows().open_preferences("/preferences");
    // The guarded pointer turns null if the window is destroyed, so the later comparisons cannot
    // match a stale address.
    QPointer<DashboardWindow> opened(window());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->dashboard_url(), url_for("/preferences"));
    EXPECT_EQ(opened->dashboard_route(), "/preferences");
    ASSERT_TRUE(listening(*opened));
    // Baseline for the rest of the test. If it is 1 here, the repeated route must leave it at 1,
    // the new route makes it 2 and the reload from the error page makes it 3.
    const std::size_t loads = accepted().size();

    // The same route: brought forward, not reloaded.
    windows().open_preferences("/preferences");
    EXPECT_EQ(window(), opened.data());
    // Gives a mistaken reload time to reach the peer's log before the count is compared.
    process_events_for(500);
    EXPECT_EQ(accepted().size(), loads);

    // Another route: the same window goes there with the session's current token.
    const std::string second_token = backend_token("user-1-renewed");
    sign_in(second_token);
    windows().open_preferences("/preferences/stream-history");
    EXPECT_EQ(window(), opened.data());
    EXPECT_EQ(opened->dashboard_route(), "/preferences/stream-history");
    EXPECT_EQ(opened->dashboard_url(), url_for("/preferences/stream-history"));
    ASSERT_TRUE(wait_until([&] { return accepted().size() == loads + 1; }, 15000));
    EXPECT_EQ(accepted().back()["url"], "/preferences/stream-history?clientType=Quenz");
    EXPECT_EQ(accepted().back()["authorization"], Json::array({"Bearer " + second_token}));
    ASSERT_TRUE(listening(*opened));
    EXPECT_EQ(opened->jwt_token(), second_token);

    // On its error page: the same route reloads the window's URL with a fresh token, recovery re-armed.
    opened->load_error_page("x");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // for the error page's data: URL.
    ASSERT_TRUE(wait_until([&] { return opened->current_url().rfind("data:", 0) == 0; }, 10000));
    // Set by hand so that the check after reopening proves the opener cleared it.
    opened->set_session_recovery_attempted(true);
    const std::string third_token = backend_token("user-1-third");
    sign_in(third_token);
    windows().open_preferences("/preferences/stream-history");
    EXPECT_FALSE(opened->session_recovery_attempted());
    ASSERT_TRUE(wait_until([&] { return accepted().size() == loads + 2; }, 15000));
    EXPECT_EQ(accepted().back()["authorization"], Json::array({"Bearer " + third_token}));
    ASSERT_TRUE(listening(*opened));
    EXPECT_TRUE(wait_until(
        [&] {
            return js_json(opened->web_view()->page(), "localStorage.getItem('stelvane_token')") == Json(third_token);
        },
        10000));

    // A hidden window counts as gone: a new one takes its place.
    opened->hide();
    windows().open_preferences("/preferences");
    ASSERT_NE(window(), nullptr);
    EXPECT_NE(window(), opened.data());
    // The old window was only hidden and still exists. Destroying it now must not clear the
    // opener's record of its replacement, and the teardown would not reach it, since it deletes
    // the current window alone.
    delete opened.data();
    EXPECT_NE(window(), nullptr);
}

TEST_F(DashboardIslandTest, ALanguageChosenInThePageRelabelsTheIslandAndTheChatPage) {
    sign_in(backend_token("user-1"));
    set_language("es");
    // The island is shared, so both pages are brought to Spanish first; otherwise a page already
    // in English would pass the final checks without any change.
    overlay_->apply_ui_language(Json("es"));
    auto lang_is = [](QWebEnginePage* page, const char* language) {
        return js_json(page, "document.documentElement.lang") == Json(language);
    };
    ASSERT_TRUE(wait_until([&] { return lang_is(overlay_->island_web_page(), "es"); }, 10000));
    ASSERT_TRUE(wait_until([&] { return lang_is(panel_->page(), "es"); }, 10000));
    windows().open_preferences("/preferences");
    ASSERT_NE(window(), nullptr);
    ASSERT_TRUE(listening(*window()));
    QWebEnginePage* page = window()->web_view()->page();

    web_test::js(page,
                 "window.dispatchEvent(new CustomEvent('stelvane-language-updated', {detail: {language: 'fr'}})); "
                 "true");
    // The cleared global shows that the window has read the request. Without this wait the Spanish
    // check below could pass before 'fr' had been looked at.
    ASSERT_TRUE(wait_until([&] { return js_true(page, "window.stelvaneLanguageUpdate === null"); }, 5000));
    process_events_for(500);
    EXPECT_EQ(overlay_->ui_language(), "es");

    web_test::js(page,
                 "window.dispatchEvent(new CustomEvent('stelvane-language-updated', {detail: {language: 'en-US'}})); "
                 "true");
    // The region is dropped on the way: 'en-US' arrives in both pages, the island and the
    // program's setting as "en".
    EXPECT_TRUE(wait_until([&] { return lang_is(overlay_->island_web_page(), "en"); }, 10000));
    EXPECT_TRUE(wait_until([&] { return lang_is(panel_->page(), "en"); }, 10000));
    EXPECT_EQ(overlay_->ui_language(), "en");
    EXPECT_EQ(get_language(), "en");
    // Puts the shared island back to the language the suite started with.
    overlay_->apply_ui_language(Json("es"));
}

}  // namespace
}  // namespace stelvane
