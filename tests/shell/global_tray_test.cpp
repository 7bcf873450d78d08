// ctest: TIMEOUT 120
// The module-level tray on a private X server with one screen and a tray host
// (trayer): its entries in order with their first states, both submenus
// filled (one monitor: the single disabled entry), and its rows following
// the stored delay each time the menu opens. No island runs here.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <memory>

#include "app/helpers/localization.h"
#include "app/ui/island_menu_style.h"
#include "shell/global_commands.h"
#include "shell/global_tray.h"
#include "support/private_display.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "webwindows/web_windows_environment.h"

namespace stelvane {
// The shell's test files share unity sources; their helpers' names are their own.
namespace global_tray_test {
namespace {

// Before main() makes the application, which connects to $DISPLAY.
const PrivateDisplayRequest global_tray_display({"1280x720x24"}, false, true);

QIcon square() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::green);
    return QIcon(pixmap);
}

std::vector<std::string> texts(QMenu* menu) {
    std::vector<std::string> out;
    for (QAction* a : menu->actions()) out.push_back(a->isSeparator() ? "---" : a->text().toStdString());
    return out;
}

// A tray host on the display, Spanish texts, and the tray's folders and
// icon pointed at the test's own.
class GlobalTray : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(global_tray_display.ok());
        ASSERT_TRUE(wait_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 15000));
        set_language("es");
        WebWindowsEnvironment environment;
        environment.config_dir = [this] { return config_.path(); };
        environment.tray_icon_path = [] { return std::string(STELVANE_SOURCE_DIR) + "/README.md"; };
        environment.tray_icon = [](bool) { return square(); };
        set_web_windows_environment(environment);
    }
    void TearDown() override { set_web_windows_environment({}); }

    TempDir config_;
};

TEST_F(GlobalTray, BuildsItsEntriesAndSubmenusAndRefreshesThemWhenOpened) {
    std::unique_ptr<QSystemTrayIcon> tray(setup_global_system_tray(qApp));
    ASSERT_NE(tray, nullptr);
    EXPECT_TRUE(tray->isVisible());
    EXPECT_EQ(tray->toolTip(), "Stelvane Desktop — desconectado");
    QMenu* menu = tray->contextMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(texts(menu),
              (std::vector<std::string>{"Backend: desconectado", "Stream: (ninguno)", "---", "Conectar stream...",
                                        "Desconectar", "Copiar stream ID", "---", "Preferencias...", "---",
                                        "Monitor de notificaciones", "Ocultar automático"}));
    const QList<QAction*> actions = menu->actions();
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_FALSE(actions[1]->isEnabled());
    EXPECT_TRUE(actions[3]->isVisible());
    EXPECT_FALSE(actions[4]->isVisible());
    EXPECT_FALSE(actions[5]->isVisible());

    QMenu* monitors = actions[9]->menu();
    QMenu* delays = actions[10]->menu();
    ASSERT_NE(monitors, nullptr);
    ASSERT_NE(delays, nullptr);
    ASSERT_EQ(texts(monitors), std::vector<std::string>{"Solo hay un monitor disponible"});
    EXPECT_FALSE(monitors->actions().front()->isEnabled());
    ASSERT_EQ(delays->actions().size(), 7);
    EXPECT_TRUE(delays->actions().back()->isChecked());  // "Desactivado"

    // A delay chosen elsewhere shows the next time the menu opens, once.
    set_global_auto_hide_delay(Json(300));
    emit menu->aboutToShow();
    ASSERT_EQ(delays->actions().size(), 7);
    EXPECT_TRUE(delays->actions().at(3)->isChecked());  // "5m"
    EXPECT_EQ(monitors->actions().size(), 1);
}

// The module-level tray's menu and its submenus are drawn like the island's
// own: dark, with 14 px text.
TEST_F(GlobalTray, ItsMenuAndSubmenusWearTheIslandsLook) {
    std::unique_ptr<QSystemTrayIcon> tray(setup_global_system_tray(qApp));
    ASSERT_NE(tray, nullptr);
    QMenu* menu = tray->contextMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->styleSheet(), island_menu_style_sheet());
    std::vector<QMenu*> menus = {menu};
    for (QAction* a : menu->actions())
        if (a->menu()) menus.push_back(a->menu());
    ASSERT_EQ(menus.size(), 3u);
    for (QMenu* m : menus) {
        m->ensurePolished();
        EXPECT_GE(QFontInfo(m->font()).pixelSize(), 14) << m->title().toStdString();
        const QImage picture = m->grab().toImage();
        ASSERT_FALSE(picture.isNull());
        const QColor corner(picture.pixel(3, 3));
        EXPECT_LT(corner.lightness(), 40) << m->title().toStdString() << " " << corner.name().toStdString();
    }
}

}  // namespace
}  // namespace global_tray_test
}  // namespace stelvane
