// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 120
// The tray icon on a desktop that has a tray host: a private X server with
// Debian's trayer panel, where Qt finds the system tray and embeds the
// island's icon; the icon's own menu is the application menu, its entries
// work and its texts and tooltip follow the language.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>

#include "app/helpers/localization.h"
#include "island/controller/overlay_tray_menu.h"
#include "overlay_tray_test_support.h"
#include "support/private_display.h"

namespace stelvane {

namespace {

// Before main() makes the application, which connects to $DISPLAY.
const PrivateDisplayRequest overlay_tray_host_display({"1280x720x24"}, false, true);

}  // namespace

namespace island_test {
namespace {

class OverlayTrayHostTest : public TrayTestBase {};

TEST_F(OverlayTrayHostTest, TheIconSitsInTheTrayWithTheApplicationMenu) {
    ASSERT_TRUE(overlay_tray_host_display.ok());
    ASSERT_TRUE(wait_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 15000));

    // The program's own answer on whether there is a tray, not a test's.
    OverlayEnvironment env = environment(true);
    env.system_tray_available = nullptr;
    OverlaySubsystems subsystems;
    subsystems.controller = controller_;
    auto* island = new TransparentOverlay(false, env, subsystems);
    overlays_.emplace_back(island);
    island->show();
    ASSERT_TRUE(wait_until([&] { return island->page_loaded(); }, PAGE_LOAD_BOUND_MS));

    QSystemTrayIcon* icon = island->tray_icon();
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->isVisible());
    // Embedded by the host: the icon has a place on the screen.
    ASSERT_TRUE(wait_until([&] { return icon->geometry().width() > 0; }, 10000));
    QDir().mkpath(QString::fromStdString(output_folder()));
    QGuiApplication::primaryScreen()
        ->grabWindow(0, 1280 - 160, 0, 160, 40)
        .save(QString::fromStdString(output_folder() + "/tray-host.png"));

    QMenu* menu = icon->contextMenu();
    ASSERT_EQ(menu, OverlayTrayMenu::of(*island).app_menu());
    QAction* connect_entry = OverlayTrayMenu::of(*island).action("connect_action");
    ASSERT_TRUE(menu->actions().contains(connect_entry));
    connect_entry->trigger();
    EXPECT_EQ(controller_->calls, std::vector<std::string>{"open_connect"});
    ASSERT_TRUE(wait_until([&] { return icon->toolTip() == "Stelvane Desktop — desconectado"; }, 3000));

    island->apply_ui_language("en");
    EXPECT_EQ(icon->toolTip(), "Stelvane Desktop — disconnected");
    EXPECT_EQ(connect_entry->text(), "Connect stream...");
    EXPECT_EQ(OverlayTrayMenu::of(*island).action("quit_action")->text(), "Quit");
}

}  // namespace
}  // namespace island_test

}  // namespace stelvane
