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

#include <algorithm>
#include <memory>
#include <string>

#include "island/island_queue_fixture.h"
#include "island/window/island_menus.h"
#include "island/window/island_window_behaviour.h"
#include "macos/fake_mac_window_ops.h"
#include "macos/island_native_config.h"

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
        ASSERT_TRUE(wait_until([] { return overlay_->page_loaded(); }, 30000));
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

}  // namespace
}  // namespace island_test

}  // namespace stelvane
