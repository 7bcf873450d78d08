#pragma once
// Shared by the tray and session tests: the island's neighbours recorded
// (controller entry points, balloons, the chat host's switch and language,
// the auto-hide re-evaluation), throw-away process folders, and a fixture
// that builds islands with or without a tray host. Header-only.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/auth/callback_server.h"
#include "app/helpers/localization.h"
#include "island/controller/island_refs.h"
#include "island/island_null_hosts.h"
#include "island/island_test_support.h"
#include "island/window/island_window_behaviour.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace stelvane {

namespace island_test {

// The session file and the settings of the whole test binary, set before
// anything reads the program's folders.
struct ProcessFolders {
    // Declared before env and so destroyed after it: the folder still exists while the guard for
    // the variables naming it is taken down.
    TempDir dir;
    EnvGuard env;
    ProcessFolders() {
        env.set("APPDATA", dir.file("roaming"));
        env.set("LOCALAPPDATA", dir.file("local"));
    }
};
inline ProcessFolders& process_folders() {
    // Built on the first call and kept until the process ends, so all suites in the binary share
    // the same folders.
    static ProcessFolders folders;
    return folders;
}

class TrayRecordingController final : public OverlayController {
public:
    std::vector<std::string> calls;
    std::optional<bool> live;   // the live rule's answer; the program's when empty
    bool pass_through = false;  // show/hide and logout also do their work

    void open_connect(TransparentOverlay&) override { calls.push_back("open_connect"); }
    void disconnect_stream(TransparentOverlay&) override { calls.push_back("disconnect_stream"); }
    void copy_stream_id_to_clipboard(TransparentOverlay&) override { calls.push_back("copy_stream_id_to_clipboard"); }
    void open_mossgarden_dashboard(TransparentOverlay&) override { calls.push_back("open_mossgarden_dashboard"); }
    void open_preferences(TransparentOverlay&, const std::string& route) override {
        calls.push_back("open_preferences " + route);
    }
    void toggle_window_visibility(TransparentOverlay& overlay) override {
        calls.push_back("toggle_window_visibility");
        // The call is recorded before the real work starts, so it is in the list whatever that
        // work does to the island.
        if (pass_through) OverlayController::toggle_window_visibility(overlay);
    }
    void logout_user(TransparentOverlay& overlay) override {
        calls.push_back("logout_user");
        if (pass_through) OverlayController::logout_user(overlay);
    }
    void quit_application(TransparentOverlay&) override { calls.push_back("quit_application"); }
    void open_auth0_login(TransparentOverlay&) override { calls.push_back("open_auth0_login"); }
    bool is_stream_live(TransparentOverlay& overlay) override {
        return live ? *live : OverlayController::is_stream_live(overlay);
    }
};

class RecordingTray final : public OverlayTray {
public:
    std::vector<std::tuple<std::string, std::string, TrayBalloonIcon, int>> balloons;
    bool show_balloon(TransparentOverlay& overlay, const std::string& title, const std::string& body,
                      TrayBalloonIcon icon, int msecs) override {
        // Noted before it is passed on, so a balloon is recorded even when there is no tray host
        // to show it.
        balloons.emplace_back(title, body, icon, msecs);
        return OverlayTray::show_balloon(overlay, title, body, icon, msecs);
    }
};

class RecordingChat final : public NullChatHost {
public:
    std::vector<bool> enabled_calls;
    std::vector<Json> language_events;
    void set_chat_widget_enabled(IslandHostsHost&, bool enabled) override { enabled_calls.push_back(enabled); }
    void inject_chat_widget_event(IslandHostsHost&, const std::string& event, const Json& payload) override {
        // Other events are dropped, so the size of language_events is the number of language
        // announcements.
        if (event == "set-language") language_events.push_back(payload);
    }
};

class CountingWindow final : public IslandWindowBehaviour {
public:
    int live_syncs = 0;
    void _sync_auto_hide_live_state(IslandWindowHost& overlay) override {
        // Counts and then runs the real re-evaluation, so auto-hide still follows the live state
        // while a test counts the syncs.
        ++live_syncs;
        IslandWindowBehaviour::_sync_auto_hide_live_state(overlay);
    }
};

// A plain square: red for the live picture, green for the idle one.
inline QIcon square(bool live) {
    QPixmap pixmap(16, 16);
    pixmap.fill(live ? Qt::red : Qt::green);
    return QIcon(pixmap);
}

class TrayTestBase : public ::testing::Test {
protected:
    static void SetUpTestSuite() { process_folders(); }

    void SetUp() override {
        // Tests hide and delete islands. With Qt's default, closing the last window could ask the
        // application to quit in the middle of a test.
        qApp->setQuitOnLastWindowClosed(false);
        const std::string file = config_.file("widget_config.json");
        // The path is captured by value because the provider is used long after SetUp has
        // returned.
        set_config_path_provider([file] { return file; });
        set_language("es");
    }
    void TearDown() override {
        // An island may already have been destroyed during the test. Its QPointer is then null,
        // and deleting null does nothing.
        for (const QPointer<TransparentOverlay>& o : overlays_) delete o.data();
        // overlays_ holds just what build() made, so a current auth window created elsewhere has
        // to be found and deleted separately.
        if (TransparentOverlay* welcome = current_auth_window()) delete welcome;
        set_current_auth_window(nullptr);
        delete take_logged_out_tray();
        (void)stop_global_callback_server();
        set_language("es");
        set_config_path_provider({});
    }

    OverlayEnvironment environment(bool tray_host) {
        OverlayEnvironment env = test_environment(config_.path());
        env.system_tray_available = [tray_host] { return tray_host; };
        // Captures the fixture, so the islands must not outlive it; TearDown deletes them while
        // pictures_ still exists.
        env.tray_picture = [this](bool live) {
            ++pictures_;
            return square(live);
        };
        return env;
    }

    // The island under test, with the recording neighbours above.
    TransparentOverlay& make_overlay(bool welcome, bool tray_host, bool show = true) {
        OverlaySubsystems subsystems;
        subsystems.controller = controller_;
        subsystems.tray = tray_;
        subsystems.chat = chat_;
        subsystems.window = window_;
        return build(welcome, tray_host, show, subsystems);
    }
    // Another island beside it, with neighbours of its own.
    TransparentOverlay& make_second_overlay(bool welcome, bool tray_host) {
        // Default subsystems keep this island's calls out of the recorders. Its settings folder
        // and picture count are still shared with the first.
        return build(welcome, tray_host, true, {});
    }

    TempDir config_;
    std::shared_ptr<TrayRecordingController> controller_ = std::make_shared<TrayRecordingController>();
    std::shared_ptr<RecordingTray> tray_ = std::make_shared<RecordingTray>();
    std::shared_ptr<RecordingChat> chat_ = std::make_shared<RecordingChat>();
    std::shared_ptr<CountingWindow> window_ = std::make_shared<CountingWindow>();
    std::vector<QPointer<TransparentOverlay>> overlays_;
    int pictures_ = 0;

private:
    TransparentOverlay& build(bool welcome, bool tray_host, bool show, const OverlaySubsystems& subsystems) {
        auto* overlay = new TransparentOverlay(welcome, environment(tray_host), subsystems);
        // Installed before events are run here, so that the page's events can be recorded from its
        // load on.
        install_probe(overlay->island_web_page());
        overlays_.emplace_back(overlay);
        // An island that is not shown is returned without waiting, so a test using one must not
        // count on its page being loaded.
        if (show) {
            overlay->show();
            // EXPECT and not ASSERT, since ASSERT returns from the function without a value and
            // this one must return a reference.
            EXPECT_TRUE(wait_until([&] { return overlay->page_loaded(); }, PAGE_LOAD_BOUND_MS));
        }
        return *overlay;
    }
};

}  // namespace island_test

}  // namespace stelvane
