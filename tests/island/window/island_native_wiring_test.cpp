// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 180
// On macOS the island's own window gets its frosted glass and its native
// window settings at the points of its life that ask for them: the glass
// follows what the real page reports and every height change, and the
// native configuration runs at start, on show, on a monitor change, on a
// display change and when the composer needs the keyboard. AppKit's calls
// are played by the recording fake of the macOS tests, with the system
// named "Darwin"; on this machine nothing native exists.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <memory>
#include <string>

#include "app/helpers/screen_list.h"
#include "app/ui/chat_widget_overlay.h"
#include "base/log_capture.h"
#include "island/island_queue_fixture.h"
#include "island/window/island_menus.h"
#include "island/window/island_stacking.h"
#include "island/window/island_window_behaviour.h"
#include "macos/fake_mac_window_ops.h"
#include "macos/island_native_config.h"
#include "macos/mac_capture_exclusion.h"
#include "platform/capture_exclusion.h"
#include "support/captured_output.h"

namespace stelvane {

namespace island_test {
namespace {

using macos_test::FakeMacWindowOps;
using macos_test::FakeWindow;
using macos_test::GlassRecord;

class IslandNativeWiringTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        env_ = new EnvGuard;
        folder_ = new TempDir;
        env_->set("APPDATA", folder_->file("roaming"));
        env_->set("LOCALAPPDATA", folder_->file("local"));
        ops_ = std::make_shared<FakeMacWindowOps>();
        window_ = new FakeWindow;
        window_->name = "island";
        stelvane::OverlayEnvironment environment = test_environment(folder_->path());
        environment.mac_window_ops = ops_;
        environment.system_name = "Darwin";
        stelvane::OverlaySubsystems subsystems;
        subsystems.controller = std::make_shared<RecordingController>();
        overlay_ = new stelvane::TransparentOverlay(false, environment, subsystems);
        // The island's AppKit window, as the fake's view table finds it.
        ops_->views[overlay_->winId()] = window_;
        install_probe(overlay_->island_web_page());
        overlay_->show();
        ASSERT_TRUE(wait_until([] { return overlay_->page_loaded(); }, PAGE_LOAD_BOUND_MS));
        // The show applied the configuration once, the start-up's two scheduled
        // passes (+50 and +1000 ms) follow: after them nothing more is pending.
        ASSERT_TRUE(wait_until([] { return count_calls("set_level island 1000") >= 3; }, 15000));
    }
    static void TearDownTestSuite() {
        delete overlay_;
        overlay_ = nullptr;
        delete window_;
        delete folder_;
        delete env_;
    }

protected:
    static int count_calls(const std::string& call) {
        return static_cast<int>(std::count(ops_->calls.begin(), ops_->calls.end(), call));
    }
    static bool wait_for_more(const std::string& call, int before, int timeout_ms = 10000) {
        return wait_until([&] { return count_calls(call) > before; }, timeout_ms);
    }

    static inline EnvGuard* env_ = nullptr;
    static inline TempDir* folder_ = nullptr;
    static inline std::shared_ptr<FakeMacWindowOps> ops_;
    static inline FakeWindow* window_ = nullptr;
    static inline stelvane::TransparentOverlay* overlay_ = nullptr;
};

TEST_F(IslandNativeWiringTest, StartAndShowGiveTheIslandItsNativeSettings) {
    ASSERT_NE(overlay_->native_config(), nullptr);
    EXPECT_TRUE(overlay_->native_config()->on_macos());
    // The persistence set-up registers the active-Space observer once.
    ASSERT_TRUE(wait_until([] { return overlay_->native_config()->space_observer_registered(); }, 10000));
    EXPECT_EQ(count_calls("add_active_space_observer"), 1);
    EXPECT_GE(count_calls("set_collection_behavior island 262481"), 1);
    EXPECT_GE(count_calls("set_hides_on_deactivate island false"), 1);
    EXPECT_GE(count_calls("order_front_regardless island"), 1);
    // The anchoring went through the flush-top step: full-size content under a hidden, transparent title bar.
    EXPECT_GE(count_calls("set_titlebar_appears_transparent island true"), 1);
    EXPECT_GE(count_calls("set_title_visibility island 1"), 1);
    EXPECT_NE(window_->style & stelvane::NS_WINDOW_STYLE_MASK_FULL_SIZE_CONTENT_VIEW, 0u);

    // A show applies the configuration again.
    const int before = count_calls("set_level island 1000");
    overlay_->hide();
    overlay_->show();
    EXPECT_TRUE(wait_for_more("set_level island 1000", before));
}

TEST_F(IslandNativeWiringTest, HiddenIslandIsKeptOffScreenWhenAnchored) {
    overlay_->hide();
    const int before = count_calls("order_out island");
    overlay_->subsystems().window->_ensure_top_geometry(*overlay_);
    EXPECT_EQ(count_calls("order_out island"), before + 1);
    overlay_->show();
    const int shown = count_calls("order_out island");
    overlay_->subsystems().window->_ensure_top_geometry(*overlay_);
    EXPECT_EQ(count_calls("order_out island"), shown);
}

TEST_F(IslandNativeWiringTest, MonitorChoiceDisplayChangeAndComposerReachTheNativeWindow) {
    int before = count_calls("set_level island 1000");
    set_monitor(*overlay_, Json(0));
    EXPECT_EQ(count_calls("set_level island 1000"), before + 1);

    before = count_calls("set_level island 1000");
    overlay_->subsystems().window->_ensure_top_geometry(*overlay_);
    EXPECT_EQ(count_calls("set_level island 1000"), before) << "anchoring alone does not re-apply the level";

    before = count_calls("set_level island 1000");
    auto* behaviour = dynamic_cast<stelvane::IslandWindowBehaviour*>(overlay_->subsystems().window.get());
    ASSERT_NE(behaviour, nullptr);
    behaviour->_reposition_for_display_change(*overlay_);
    EXPECT_EQ(count_calls("set_level island 1000"), before + 1);

    const int keys = count_calls("make_key_and_order_front island");
    overlay_->subsystems().dictation->set_composer_keyboard_capture(*overlay_, true);
    EXPECT_EQ(count_calls("make_key_and_order_front island"), keys + 1);
    overlay_->subsystems().dictation->set_composer_keyboard_capture(*overlay_, false);
}

TEST_F(IslandNativeWiringTest, TheGlassFollowsThePageAndTheIslandsHeight) {
    // The glass appearance: the page reports its pill and the island's glass window appears below it.
    overlay_->_apply_island_appearance(Json("glass"));
    ASSERT_TRUE(wait_until([] { return !ops_->glasses.empty() && !ops_->glasses.back()->masks.empty(); }, 15000))
        << "no glass window for the island";
    const std::shared_ptr<GlassRecord> glass = ops_->glasses.back();
    EXPECT_EQ(glass->host, window_);
    EXPECT_TRUE(glass->content_protection);  // the contentProtection preference, default on
    EXPECT_EQ(count_calls("create_glass_window island protected"), static_cast<int>(ops_->glasses.size()));

    // A height change moves the glass with the window and keeps its mask.
    const std::size_t frames = glass->frames.size();
    const std::size_t masks = glass->masks.size();
    overlay_->subsystems().window->apply_island_content_height(*overlay_, overlay_->height() + 80);
    EXPECT_GT(glass->frames.size(), frames);
    EXPECT_EQ(glass->masks.size(), masks);

    // The dark appearance: the page reports no pill, the glass window is taken down.
    overlay_->_apply_island_appearance(Json("dark"));
    EXPECT_TRUE(wait_until([&] { return glass->released; }, 15000));
    EXPECT_TRUE(glass->detached);
}

// Behind one of the program's popups the island's native window drops to
// the normal level; when no popup is in front any more it goes back to the
// overlay level and to the front, without taking activation.
TEST_F(IslandNativeWiringTest, PopupsLowerTheNativeWindowAndItComesBackToTheFront) {
    stelvane::IslandStacking& stacking = stelvane::island_stacking(*overlay_);
    int level0 = count_calls("set_level island 0");
    const std::string lowered = stdout_of([&] { stacking.lower_island(); });
    EXPECT_EQ(count_calls("set_level island 0"), level0 + 1);
    EXPECT_NE(lowered.find("[ISLAND] ⬇️ Island lowered behind popup\n"), std::string::npos) << lowered;
    EXPECT_TRUE(stacking.lowered());
    EXPECT_TRUE(overlay_->windowFlags() & Qt::WindowStaysOnTopHint) << "the Qt flags are not the macOS way";

    const int front = count_calls("order_front_regardless island");
    const int level = count_calls("set_level island 1000");
    const std::string raised = stdout_of([&] { stacking.raise_island(); });
    EXPECT_EQ(count_calls("set_level island 1000"), level + 1);
    EXPECT_EQ(count_calls("order_front_regardless island"), front + 1);
    EXPECT_NE(raised.find("[ISLAND] ⬆️ Island restored to front after popup closed\n"), std::string::npos)
        << raised;
    EXPECT_FALSE(stacking.lowered());

    // Without a native window only the flag changes, and nothing is printed.
    ops_->views.erase(overlay_->winId());
    level0 = count_calls("set_level island 0");
    EXPECT_EQ(stdout_of([&] { stacking.lower_island(); }), "");
    EXPECT_TRUE(stacking.lowered());
    EXPECT_EQ(count_calls("set_level island 0"), level0);
    stacking.raise_island();
    ops_->views[overlay_->winId()] = window_;
}

// The island is placed through its native window: centred on the native
// screen that matches its monitor, one pixel above the top in AppKit's
// bottom-up coordinates, raised by the auto-hide offset. Without a native
// screen the ordinary move runs.
TEST_F(IslandNativeWiringTest, ThePlacementSetsTheNativeWindowsTopLeftOnItsScreen) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect g = screen->geometry();
    window_->frame = {0, 0, 1100, 400};
    ops_->screens = {{static_cast<double>(g.x()), 0, static_cast<double>(g.width()), static_cast<double>(g.height())}};
    const std::string x = std::to_string(g.x() + (g.width() - 1100) / 2);
    auto* behaviour = dynamic_cast<stelvane::IslandWindowBehaviour*>(overlay_->subsystems().window.get());
    ASSERT_NE(behaviour, nullptr);
    behaviour->_position_overlay_with_auto_hide_offset(*overlay_, 0);
    EXPECT_EQ(ops_->calls.back(), "set_frame_top_left island " + x + "," + std::to_string(g.height() + 1));
    behaviour->_position_overlay_with_auto_hide_offset(*overlay_, 30);
    EXPECT_EQ(ops_->calls.back(), "set_frame_top_left island " + x + "," + std::to_string(g.height() + 31));

    // No native screen at all: the window is moved by Qt instead.
    ops_->screens.clear();
    const int before = count_calls("set_frame_top_left island " + x + "," + std::to_string(g.height() + 1));
    const std::size_t calls = ops_->calls.size();
    behaviour->_position_overlay_with_auto_hide_offset(*overlay_, 0);
    EXPECT_EQ(ops_->calls.size(), calls);
    EXPECT_EQ(count_calls("set_frame_top_left island " + x + "," + std::to_string(g.height() + 1)), before);
    EXPECT_EQ(overlay_->x(), g.x() + (g.width() - overlay_->width()) / 2);
}

// AppKit's main screen is the primary monitor while the island's native
// configuration lives; a source that fails leaves Qt's primary screen.
TEST_F(IslandNativeWiringTest, AppKitsMainScreenIsThePrimaryMonitor) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect g = screen->geometry();
    ops_->main_screen = stelvane::MacRect{static_cast<double>(g.x()), static_cast<double>(g.y()),
                                          static_cast<double>(g.width()), static_cast<double>(g.height())};
    EXPECT_EQ(stelvane::get_primary_screen(), screen);
    ops_->main_screen.reset();
    EXPECT_EQ(stelvane::get_primary_screen(), screen);
}

// Content protection is applied again after each show, through the
// window's sharing type on macOS.
TEST_F(IslandNativeWiringTest, EachShowKeepsTheNativeWindowOutOfScreenCapture) {
    stelvane::set_capture_exclusion(std::make_shared<stelvane::MacCaptureExclusion>(ops_));
    stelvane::LogCapture logs;
    const int before = count_calls("set_sharing_type_none island");
    overlay_->hide();
    overlay_->show();
    EXPECT_EQ(count_calls("set_sharing_type_none island"), before + 1);
    overlay_->hide();
    overlay_->show();
    EXPECT_EQ(count_calls("set_sharing_type_none island"), before + 2);
    EXPECT_TRUE(
        logs.contains(stelvane::LogLevel::Info, "[CONTENT_PROTECTION] island overlay excluida de capturas (macOS)"))
        << logs.dump();
    stelvane::set_capture_exclusion(nullptr);
}

// Click-through is the native window ignoring the mouse; taking the mouse
// back also activates the application when another one is active.
TEST_F(IslandNativeWiringTest, ClickThroughIsTheNativeWindowIgnoringTheMouse) {
    // The island starts click-through: the native window was told so.
    EXPECT_GE(count_calls("set_ignores_mouse_events island true"), 1);
    ops_->app_active = false;
    ASSERT_TRUE(overlay_->native_config()->set_mouse_events_enabled(true));
    EXPECT_EQ(ops_->calls[ops_->calls.size() - 2], "set_ignores_mouse_events island false");
    EXPECT_EQ(ops_->calls.back(), "activate_ignoring_other_apps");
    // An active application is not activated again, and going back to click-through never activates.
    ASSERT_TRUE(overlay_->native_config()->set_mouse_events_enabled(true));
    EXPECT_EQ(ops_->calls.back(), "set_ignores_mouse_events island false");
    ops_->app_active = false;
    ASSERT_TRUE(overlay_->native_config()->set_mouse_events_enabled(false));
    EXPECT_EQ(ops_->calls.back(), "set_ignores_mouse_events island true");
    ops_->app_active = true;
}

// The visibility check restores a hidden island, and raises one that stayed
// visible but inactive since the last check.
TEST_F(IslandNativeWiringTest, TheVisibilityCheckBringsTheIslandBack) {
    auto* behaviour = dynamic_cast<stelvane::IslandWindowBehaviour*>(overlay_->subsystems().window.get());
    ASSERT_NE(behaviour, nullptr);
    overlay_->hide();
    std::string out = stdout_of([&] { behaviour->check_window_visibility(*overlay_); });
    EXPECT_TRUE(overlay_->isVisible());
    EXPECT_NE(out.find("[VISIBILITY_CHECK] ❌ Ventana NO visible - restaurando...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[VISIBILITY_CHECK] ✅ Ventana restaurada\n"), std::string::npos) << out;
    if (!overlay_->isActiveWindow()) {
        out = stdout_of([&] { behaviour->check_window_visibility(*overlay_); });
        EXPECT_NE(out.find("[VISIBILITY_CHECK] ⚠️ Ventana visible pero no activa - asegurando primer plano\n"),
                  std::string::npos)
            << out;
    }
}

// On macOS the chat panel is an ordinary window (a tool window would hide
// whenever another application is active); elsewhere a tool window.
TEST_F(IslandNativeWiringTest, TheChatPanelIsAnOrdinaryWindowOnMacOS) {
    EXPECT_EQ(stelvane::ChatWidgetOverlay::window_flags_for("Darwin") & Qt::WindowType_Mask, Qt::Window);
    EXPECT_EQ(stelvane::ChatWidgetOverlay::window_flags_for("Linux") & Qt::WindowType_Mask, Qt::Tool);
    for (const std::string system : {"Darwin", "Linux"}) {
        const Qt::WindowFlags flags = stelvane::ChatWidgetOverlay::window_flags_for(system);
        EXPECT_TRUE(flags & Qt::FramelessWindowHint) << system;
        EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint) << system;
    }
}

}  // namespace
}  // namespace island_test

}  // namespace stelvane
