// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 240
// The web windows a signed-in island opens, against the express stand-in of
// the frontend and the Node socket.io backend: one connect window at a time
// (asking again brings it forward), its start request reaching the
// controller's stream start, a hidden window replaced without its late
// destruction clearing the new one, no window without a session, and the web
// console opened once per stream id the backend announces (a stand-in
// google-chrome first on PATH records it), again after an empty id, never
// while the preference is off.
#include <gtest/gtest.h>

#include <QPointer>
#include <QWebEngineView>
#include <cstdlib>

#include "app/helpers/localization.h"
#include "app/helpers/widget_config.h"
#include "app/storage/user_storage.h"
#include "backend/backend_client_core.h"
#include "backend/simple_websocket_client.h"
#include "base/log_capture.h"
#include "island/controller/overlay_web_windows.h"
#include "island/island_test_support.h"
#include "island/window/island_stacking.h"
#include "support/backend_token.h"
#include "support/env_guard.h"
#include "webwindows/connect_window.h"
#include "webwindows/web_window_page.h"
#include "webwindows/web_window_test_support.h"

namespace stelvane {
namespace island_test {
namespace {

using web_test::recorded_lines;

class StartRecorder final : public OverlayController {
public:
    void handle_stream_start_request(TransparentOverlay&, const Json& payload) override { starts.push_back(payload); }
    std::vector<Json> starts;
};

class BalloonTray final : public OverlayTray {
public:
    void setup_app_icon(TransparentOverlay&) override {}
    bool show_message(TransparentOverlay&, const std::string& title, const std::string& body, bool warning,
                      int msecs) override {
        balloons.push_back({{"title", title}, {"body", body}, {"warning", warning}, {"msecs", msecs}});
        return true;
    }
    std::vector<Json> balloons;
};

class OverlayWebWindowsTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        env_ = new EnvGuard;
        folder_ = new TempDir;
        token_ = backend_token();
        frontend_ = new web_test::Frontend;
        ASSERT_TRUE(frontend_->ok());
        backend_ = new NodePeer("realtime/server.js", {"--good-token", token_});
        ASSERT_GT(backend_->wait_listening(), 0);
        const char* path = std::getenv("PATH");
        env_->set("PATH", std::string(STELVANE_TEST_FIXTURES) + "/webwindows/chrome:" + STELVANE_TEST_FIXTURES +
                              "/webwindows/bin:" + (path ? path : "/usr/bin:/bin"));
        env_->set("STELVANE_TEST_BROWSER_DIR", folder_->path());
        env_->set("APPDATA", folder_->file("roaming"));
        env_->set("LOCALAPPDATA", folder_->file("local"));
        env_->set("STELVANE_SOCKET_HOST", backend_->http_url());
        env_->set("STELVANE_API_HOST", backend_->http_url());
        env_->set("STELVANE_WEB_HOST", frontend_->frontend());
        ASSERT_TRUE(user_storage().save_user_data({{"jwt", token_}, {"user", {{"id", "user-1"}}}}));

        controller_ = std::make_shared<StartRecorder>();
        tray_ = std::make_shared<BalloonTray>();
        OverlaySubsystems subsystems;
        subsystems.controller = controller_;
        subsystems.tray = tray_;
        overlay_ = new TransparentOverlay(false, test_environment(folder_->path()), subsystems);
        overlay_->show();
        ASSERT_TRUE(wait_until([] { return overlay_->page_loaded(); }, PAGE_LOAD_BOUND_MS));
    }
    static void TearDownTestSuite() {
        delete overlay_;
        overlay_ = nullptr;
        delete backend_;
        delete frontend_;
        delete folder_;
        delete env_;
    }

protected:
    static OverlayWebWindows& windows() { return OverlayWebWindows::of(*overlay_); }
    static std::vector<std::string> chrome_starts() { return recorded_lines(folder_->file("chrome.txt")); }
    static bool connected() {
        SimpleWebSocketClient* c = overlay_->ws_client();
        return c && c->core().connection().connected();
    }
    static void announce(const Json& status) {
        backend_->command({{"cmd", "emit"}, {"event", "status:response"}, {"args", Json::array({status})}});
    }
    static Json live(const std::string& id) {
        return {{"connected", true},
                {"twitchUserId", "t-1"},
                {"activeStreamId", id},
                {"activeStream", {{"status", "live"}, {"startedAt", "2026-01-01T00:00:00Z"}}}};
    }
    static bool listening(ConnectWindow& window) {
        return wait_until(
            [&] { return web_test::js_true(window.web_view()->page(), "window.requestCloseConnect === false"); },
            20000);
    }

    static inline EnvGuard* env_ = nullptr;
    static inline TempDir* folder_ = nullptr;
    static inline web_test::Frontend* frontend_ = nullptr;
    static inline NodePeer* backend_ = nullptr;
    static inline std::string token_;
    static inline std::shared_ptr<StartRecorder> controller_;
    static inline std::shared_ptr<BalloonTray> tray_;
    static inline TransparentOverlay* overlay_ = nullptr;
};

TEST_F(OverlayWebWindowsTest, OneConnectWindowAtATimeWhoseStartReachesTheController) {
    overlay_->subsystems().controller->open_connect(*overlay_);
    QPointer<ConnectWindow> first(windows().connect_window());
    ASSERT_TRUE(first);
    // The token bridge does not listen in this test: no port is named.
    EXPECT_EQ(first->connect_url(), frontend_->frontend() + "/connect?token=" + token_ + "&clientType=Quenz");
    EXPECT_TRUE(overlay_->subsystems().controller->connect_window_open(*overlay_));
    EXPECT_EQ(island_stacking(*overlay_).popup_count(), 1u);
    overlay_->subsystems().controller->open_connect(*overlay_);
    EXPECT_EQ(windows().connect_window(), first.data());

    ASSERT_TRUE(listening(*first));
    web_test::js(first->web_view()->page(),
                 "window.dispatchEvent(new CustomEvent('connect-start-stream', {detail: {streamId: 's-7', "
                 "platform: 'twitch', channelLogin: 'streamer_7'}})); true");
    ASSERT_TRUE(wait_until([] { return !controller_->starts.empty(); }, 10000));
    EXPECT_EQ(controller_->starts.at(0),
              Json({{"streamId", "s-7"}, {"platform", "twitch"}, {"channelLogin", "streamer_7"}}));

    // A hidden window is not reused; its late destruction leaves the new one in place.
    first->hide();
    EXPECT_FALSE(overlay_->subsystems().controller->connect_window_open(*overlay_));
    overlay_->subsystems().controller->open_connect(*overlay_);
    QPointer<ConnectWindow> second(windows().connect_window());
    ASSERT_TRUE(second);
    EXPECT_NE(second.data(), first.data());
    delete first.data();
    EXPECT_EQ(windows().connect_window(), second.data());

    // Closed by the wizard: forgotten, and the next request builds a new window.
    ASSERT_TRUE(listening(*second));
    web_test::js(second->web_view()->page(), "window.dispatchEvent(new CustomEvent('connect-request-close')); true");
    ASSERT_TRUE(wait_until([&] { return second.isNull(); }, 10000));
    EXPECT_EQ(windows().connect_window(), nullptr);
    EXPECT_FALSE(overlay_->subsystems().controller->connect_window_open(*overlay_));
}

TEST_F(OverlayWebWindowsTest, TheConsoleOpensOncePerAnnouncedStream) {
    ASSERT_TRUE(wait_until([] { return connected(); }, 30000));
    const std::string console = frontend_->frontend() + "/";
    LogCapture log;
    const std::size_t before = chrome_starts().size();
    announce(live("abc"));
    ASSERT_TRUE(wait_until([&] { return chrome_starts().size() == before + 1; }, 15000));
    EXPECT_EQ(chrome_starts().back(), console);
    EXPECT_EQ(windows().console_auto_opened_stream_id(), std::optional<std::string>("abc"));

    // The same stream after trimming, then no stream, then the same stream again: one more opening.
    announce(live(" abc "));
    announce({{"connected", true}, {"twitchUserId", "t-1"}});
    ASSERT_TRUE(wait_until([&] { return !windows().console_auto_opened_stream_id(); }, 10000));
    announce(live("abc"));
    ASSERT_TRUE(wait_until([&] { return chrome_starts().size() >= before + 2; }, 15000));

    // Off: not for a new stream, and the choice is saved; on again: the next stream opens it.
    overlay_->subsystems().controller->set_auto_open_dashboard(*overlay_, false);
    const Json saved = load_widget_config([] { return folder_->path(); });
    EXPECT_EQ(saved.value("autoOpenConsoleOnStream", true), false);
    announce(live("def"));
    // The announcement reaches the island on the UI thread: its refusal is logged there.
    ASSERT_TRUE(
        wait_until([&] { return log.contains(LogLevel::Info, "[CONSOLE_AUTO] Desactivado por preferencia"); }, 10000));
    overlay_->subsystems().controller->set_auto_open_dashboard(*overlay_, true);
    announce(live("ghi"));
    ASSERT_TRUE(wait_until([&] { return chrome_starts().size() >= before + 3; }, 15000));
    process_events_for(200);
    std::vector<std::string> opened_for;
    for (const CapturedRecord& r : log.records())
        if (r.message.rfind("[CONSOLE_AUTO] Abriendo consola para stream ", 0) == 0) opened_for.push_back(r.message);
    EXPECT_EQ(opened_for, (std::vector<std::string>{"[CONSOLE_AUTO] Abriendo consola para stream abc",
                                                    "[CONSOLE_AUTO] Abriendo consola para stream abc",
                                                    "[CONSOLE_AUTO] Abriendo consola para stream ghi"}));
    EXPECT_TRUE(log.contains(LogLevel::Info, "[CONSOLE_AUTO] Desactivado por preferencia"));
    EXPECT_EQ(chrome_starts().size(), before + 3) << log.dump();
    EXPECT_EQ(windows().console_auto_opened_stream_id(), std::optional<std::string>("ghi"));
}

TEST_F(OverlayWebWindowsTest, WithoutASessionNoWindowOpens) {
    ASSERT_TRUE(user_storage().clear_user_data());
    const std::size_t balloons = tray_->balloons.size();
    overlay_->subsystems().controller->open_connect(*overlay_);
    EXPECT_EQ(windows().connect_window(), nullptr);
    ASSERT_EQ(tray_->balloons.size(), balloons + 1);
    EXPECT_EQ(tray_->balloons.back()["body"], Json(tr("notify.no_session")));
    EXPECT_EQ(tray_->balloons.back()["warning"], Json(true));
    EXPECT_EQ(tray_->balloons.back()["msecs"], Json(3000));
}

}  // namespace
}  // namespace island_test
}  // namespace stelvane
