// ctest: RESOURCE_LOCK port_8000 port_8085
// ctest: TIMEOUT 120
// A settings change that cannot be saved reaches the streamer: the island
// shows it once as a tray balloon, on a config folder that turned read-only
// under the running island.
#include <gtest/gtest.h>

#include "app/helpers/chat_widget_config.h"
#include "app/helpers/settings_save_notice.h"
#include "app/helpers/widget_config.h"
#include "base/files.h"
#include "overlay_tray_test_support.h"
#include "support/small_tmpfs.h"
#include "support/wait.h"

namespace stelvane {

using namespace island_test;

namespace {

class OverlaySettingsNoticeTest : public TrayTestBase {};

}  // namespace

TEST_F(OverlaySettingsNoticeTest, ASaveThatFailsIsShownOnceAsABalloon) {
    SmallTmpfs disk(config_.path(), 256);
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    ASSERT_TRUE(write_file_atomic(config_.file("widget_config.json"), R"({"widget": {"appearance": "glass"}})"));
    TransparentOverlay& o = make_overlay(true, true);
    ASSERT_TRUE(disk.make_read_only());
    tray_->balloons.clear();

    const ConfigDirProvider folder = [this] { return config_.path(); };
    EXPECT_FALSE(save_widget_config(folder, o.widget_settings()));
    EXPECT_FALSE(save_widget_config(folder, o.widget_settings()));
    EXPECT_FALSE(save_chat_widget_config(config_.path(), Json::object()));
    ASSERT_TRUE(wait_until([&] { return tray_->balloons.size() >= 2; }));
    wait_until([] { return false; }, 300);  // nothing more is on its way

    ASSERT_EQ(tray_->balloons.size(), 2u) << "once per file, not at every change";
    for (const auto& [title, body, icon, msecs] : tray_->balloons) {
        EXPECT_EQ(title, "Stelvane Client");
        EXPECT_NE(body.find("No se pudieron guardar los ajustes"), std::string::npos) << body;
        EXPECT_NE(body.find("Read-only file system"), std::string::npos) << body;
        EXPECT_EQ(icon, TrayBalloonIcon::warning);
    }
    EXPECT_NE(std::get<1>(tray_->balloons[0]).find("widget_config.json"), std::string::npos);
    EXPECT_NE(std::get<1>(tray_->balloons[1]).find("chat_widget_config.json"), std::string::npos);
    EXPECT_EQ(read_file(config_.file("widget_config.json")), R"({"widget": {"appearance": "glass"}})");
}

}  // namespace stelvane
