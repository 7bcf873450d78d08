// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 180
// The island window on a private X server with two X screens: placement,
// height, click-through with real pointer input, and the auto-hide slide.
// Screenshots of the idle, hover and ear states go to test-output/island.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <memory>

#include "app/helpers/localization.h"
#include "base/files.h"
#include "island/island_test_support.h"
#include "island/window/island_menus.h"
#include "island/window/island_window_behaviour.h"
#include "platform/fake_native_windows.h"
#include "platform/native_windows.h"
#include "support/private_display.h"

namespace stelvane {

namespace {

const PrivateDisplayRequest island_window_behaviour_display({"1920x1080x24", "1280x720x24"}, false);

using island_test::js;

// A plain window under the island that counts the presses reaching it.
class ClickTarget final : public QWidget {
public:
    ClickTarget() : QWidget(nullptr, Qt::FramelessWindowHint) { setStyleSheet("background: #2a6f97;"); }
    int presses = 0;
    QPoint last;

protected:
    void mousePressEvent(QMouseEvent* e) override {
        ++presses;
        last = e->globalPosition().toPoint();
    }
};

void xdotool(const QStringList& args) {
    QProcess p;
    p.start("xdotool", args);
    p.waitForFinished(5000);
}

void pointer_to(int x, int y) {
    xdotool({"mousemove", "--screen", "0", QString::number(x), QString::number(y)});
}

void screenshot(const char* name) {
    QDir().mkpath(QString::fromStdString(island_test::output_folder()));
    const QString path = QString::fromStdString(island_test::output_folder()) + "/" + name + ".png";
    QGuiApplication::screens().at(0)->grabWindow(0, 0, 0, 1920, 420).save(path);
}

// The tray's monitor refresh as the tray room does it: refill its menu's submenu.
class MenuTray final : public OverlayTray {
public:
    QMenu menu;
    int refreshes = 0;
    void setup_app_icon(TransparentOverlay&) override {}
    void update_tray_menu(TransparentOverlay& overlay) override {
        ++refreshes;
        stelvane::update_tray_menu(overlay, &menu);
    }
};

// Answers the next modal dialog with `text` (an input dialog) or closes it (a message box).
void answer_next_dialog(const QString& text, bool* message_box_seen = nullptr) {
    QTimer::singleShot(300, [text, message_box_seen] {
        if (auto* input = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
            input->setTextValue(text);
            input->accept();
        }
        QTimer::singleShot(300, [message_box_seen] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                if (message_box_seen) *message_box_seen = true;
                box->accept();
            }
        });
    });
}

Json widget_file(const std::string& folder) {
    return py_loads(read_file(path_join(folder, "widget_config.json")).value_or("{}"));
}

class IslandWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(island_window_behaviour_display.ok());
        ASSERT_EQ(QGuiApplication::screens().size(), 2);
        folder_ = new TempDir();
        behaviour_ = std::make_shared<IslandWindowBehaviour>();
        behaviour_->set_stream_live_source([] { return live_; });
        OverlaySubsystems subsystems;
        subsystems.window = behaviour_;
        tray_ = std::make_shared<MenuTray>();
        subsystems.tray = tray_;
        overlay_ = new TransparentOverlay(false, island_test::test_environment(folder_->path()), subsystems);
        overlay_->show();
        ASSERT_TRUE(
            wait_until([] { return overlay_->page_loaded() && overlay_->windowOpacity() > 0.99; }, PAGE_LOAD_BOUND_MS));
        ASSERT_TRUE(wait_until([] { return overlay_->isVisible() && overlay_->windowHandle(); }));
    }
    static void TearDownTestSuite() {
        delete overlay_;
        overlay_ = nullptr;
        behaviour_.reset();
        tray_.reset();
        delete folder_;
    }

    // Moves the pointer and returns once a hit test of the new position has
    // been handled: a pointer tick after the move asks the page, and a script
    // run on the page after that is answered after the tick's (one page
    // answers in order).
    static void pointer_to_and_hit_test(int x, int y) {
        pointer_to(x, y);
        int ticks = 0;
        const QMetaObject::Connection c =
            QObject::connect(overlay_->timers().mouse.data(), &QTimer::timeout, [&] { ++ticks; });
        const bool ticked = wait_until([&] { return ticks > 0; }, 5000);
        QObject::disconnect(c);
        ASSERT_TRUE(ticked) << "no pointer tick";
        ASSERT_TRUE(js(overlay_->web_view()->page(), "1")) << "the page did not answer";
    }

    static inline TempDir* folder_ = nullptr;
    static inline std::shared_ptr<IslandWindowBehaviour> behaviour_;
    static inline std::shared_ptr<MenuTray> tray_;
    static inline TransparentOverlay* overlay_ = nullptr;
    static inline bool live_ = false;
};

TEST_F(IslandWindowTest, PlacedAtTheTopOfTheChosenScreenAndFollowsThePageHeight) {
    EXPECT_TRUE(wait_until([] { return overlay_->pos() == QPoint(410, -1); })) << overlay_->x() << "," << overlay_->y();
    EXPECT_EQ(overlay_->screen(), QGuiApplication::screens().at(0));

    overlay_->set_selected_monitor_index(1);
    behaviour_->_ensure_top_geometry(*overlay_);
    EXPECT_TRUE(wait_until([] { return overlay_->screen() == QGuiApplication::screens().at(1); }));
    EXPECT_EQ(overlay_->pos(), QPoint(90, -1));
    EXPECT_TRUE(wait_until([] { return overlay_->windowHandle() && overlay_->windowHandle()->isVisible(); }));

    overlay_->set_selected_monitor_index(0);
    behaviour_->_ensure_top_geometry(*overlay_);
    EXPECT_TRUE(wait_until([] { return overlay_->screen() == QGuiApplication::screens().at(0); }));
    EXPECT_EQ(overlay_->pos(), QPoint(410, -1));

    // The page reports its content height through the bridge. Its own first
    // report, once the bridge is up, must be out before the test's heights.
    ASSERT_TRUE(wait_until([] {
        const auto v = js(overlay_->web_view()->page(), "window.stelvaneIslandShapeSent === true");
        return v && v->toBool();
    }));
    // From here on the page's own reports (its resize observer fires whenever
    // the window changes) are silenced, so only the test's heights arrive.
    js(overlay_->web_view()->page(),
       "window.testIslandHeight = window.stelvaneNative.islandHeight.bind(window.stelvaneNative);"
       "window.stelvaneNative.islandHeight = function () {}; 1");
    js(overlay_->web_view()->page(), "window.testIslandHeight(900); 1");
    EXPECT_TRUE(wait_until([] { return overlay_->height() == 960; })) << overlay_->height();
    js(overlay_->web_view()->page(), "window.testIslandHeight(2000); 1");
    EXPECT_TRUE(wait_until([] { return overlay_->height() == 1080; })) << overlay_->height();
    js(overlay_->web_view()->page(), "window.testIslandHeight(70); 1");
    EXPECT_TRUE(wait_until([] { return overlay_->height() == 400; })) << overlay_->height();
    js(overlay_->web_view()->page(), "window.stelvaneNative.islandHeight = window.testIslandHeight; 1");
    EXPECT_EQ(overlay_->pos(), QPoint(410, -1));
}

TEST_F(IslandWindowTest, ClicksPassThroughEmptyPartsButNotThePill) {
    Json settings = overlay_->widget_settings();
    settings["transparency"]["enabled"] = true;
    settings["transparency"]["idleOpacity"] = 0.35;
    overlay_->set_widget_settings(settings);
    behaviour_->_apply_opacity_from_settings(*overlay_);

    ClickTarget below;
    below.setGeometry(0, 0, 1920, 500);
    below.show();
    ASSERT_TRUE(wait_until([&] { return below.windowHandle() && below.windowHandle()->isExposed(); }));
    overlay_->raise();
    process_events_for(300);

    // Empty background inside the island's window rectangle. The window was
    // already click-through, so the state is read only once the island has
    // answered a hit test of the new position.
    ASSERT_NO_FATAL_FAILURE(pointer_to_and_hit_test(600, 300));
    ASSERT_TRUE(wait_until([] { return !behaviour_->mouse_events_enabled(); }, 5000));
    EXPECT_TRUE(wait_until([] { return overlay_->windowOpacity() < 0.4; }));
    screenshot("island-idle");
    xdotool({"click", "1"});
    ASSERT_TRUE(wait_until([&] { return below.presses == 1; }, 5000)) << below.presses;
    EXPECT_EQ(below.last, QPoint(600, 300));

    // The pill takes the click.
    pointer_to(960, 30);
    ASSERT_TRUE(wait_until([] { return behaviour_->mouse_events_enabled(); }, 5000));
    EXPECT_TRUE(wait_until([] { return overlay_->windowOpacity() > 0.99; }));
    EXPECT_TRUE(behaviour_->hit_test().mouse_over_content());
    screenshot("island-hover");
    xdotool({"click", "1"});
    process_events_for(600);
    EXPECT_EQ(below.presses, 1);

    // Outside the window: click-through again, idle opacity.
    pointer_to(100, 900);
    EXPECT_TRUE(wait_until([] { return !behaviour_->mouse_events_enabled(); }, 5000));
    EXPECT_TRUE(wait_until([] { return overlay_->windowOpacity() < 0.4; }));
    settings["transparency"]["enabled"] = false;
    overlay_->set_widget_settings(settings);
    behaviour_->_apply_opacity_from_settings(*overlay_);
}

// Moving to another X screen gives the island a new native window; the
// click-through already switched on must hold on it too, with no new verdict
// of the hit test to switch it again.
TEST_F(IslandWindowTest, ClickThroughHoldsOnTheNativeWindowOfAScreenMove) {
    ClickTarget below;
    below.setGeometry(0, 0, 1920, 500);
    below.show();
    ASSERT_TRUE(wait_until([&] { return below.windowHandle() && below.windowHandle()->isExposed(); }));
    overlay_->raise();

    ASSERT_NO_FATAL_FAILURE(pointer_to_and_hit_test(100, 900));
    ASSERT_TRUE(wait_until([] { return !behaviour_->mouse_events_enabled(); }, 5000));
    const WId before = overlay_->winId();

    overlay_->set_selected_monitor_index(1);
    behaviour_->_ensure_top_geometry(*overlay_);
    ASSERT_TRUE(wait_until([] { return overlay_->screen() == QGuiApplication::screens().at(1); }));
    overlay_->set_selected_monitor_index(0);
    behaviour_->_ensure_top_geometry(*overlay_);
    ASSERT_TRUE(wait_until([] { return overlay_->screen() == QGuiApplication::screens().at(0); }));
    ASSERT_TRUE(wait_until([] { return overlay_->windowHandle() && overlay_->windowHandle()->isExposed(); }));
    ASSERT_NE(overlay_->winId(), before) << "the move kept the native window";
    overlay_->raise();
    process_events_for(300);

    // Empty background inside the island's rectangle: the verdict is the one already recorded.
    ASSERT_NO_FATAL_FAILURE(pointer_to_and_hit_test(600, 300));
    ASSERT_FALSE(behaviour_->mouse_events_enabled());
    xdotool({"click", "1"});
    EXPECT_TRUE(wait_until([&] { return below.presses == 1; }, 5000)) << below.presses;
    pointer_to(100, 900);
}

// The page is asked about the point where the window system puts the
// pointer in the island's window, not where Qt maps the global position to:
// after a window manager's move, Qt may still place the window where it was
// (seen at 0,0 while the island stood centred), and the island would stay
// click-through over its own gear.
TEST_F(IslandWindowTest, TheHitTestAsksTheWindowSystemWhereThePointerIsInTheWindow) {
    ASSERT_NO_FATAL_FAILURE(pointer_to_and_hit_test(100, 900));
    ASSERT_TRUE(wait_until([] { return !behaviour_->mouse_events_enabled(); }, 5000));
    const QPoint pill = overlay_->mapFromGlobal(QPoint(960, 30));
    const QPoint empty = overlay_->mapFromGlobal(QPoint(600, 300));
    auto windows = std::make_shared<FakeNativeWindows>(WindowSystem::X11);
    set_native_windows(windows);
    // The real pointer stays outside the window; the window system says it is over the pill.
    windows->pointer = pill;
    EXPECT_TRUE(wait_until([] { return behaviour_->mouse_events_enabled(); }, 5000));
    EXPECT_TRUE(behaviour_->hit_test().mouse_over_content());
    windows->pointer = empty;
    EXPECT_TRUE(wait_until([] { return !behaviour_->mouse_events_enabled(); }, 5000));
    // Without an answer, Qt's mapping of the real pointer (outside) serves.
    windows->pointer = pill;
    EXPECT_TRUE(wait_until([] { return behaviour_->mouse_events_enabled(); }, 5000));
    windows->pointer.reset();
    EXPECT_TRUE(wait_until([] { return !behaviour_->mouse_events_enabled(); }, 5000));
    set_native_windows(nullptr);
    // The real window takes the state the hit test holds.
    ASSERT_NO_FATAL_FAILURE(pointer_to_and_hit_test(960, 30));
    EXPECT_TRUE(wait_until([] { return behaviour_->mouse_events_enabled(); }, 5000));
    ASSERT_NO_FATAL_FAILURE(pointer_to_and_hit_test(100, 900));
    EXPECT_TRUE(wait_until([] { return !behaviour_->mouse_events_enabled(); }, 5000));
}

TEST_F(IslandWindowTest, AutoHideSlidesToTheEarAndBack) {
    Json settings = overlay_->widget_settings();
    settings["autoHideDelaySeconds"] = 1;
    overlay_->set_widget_settings(settings);
    live_ = true;
    behaviour_->_sync_auto_hide_live_state(*overlay_);
    overlay_->inject_island_event("set-compact");
    pointer_to(100, 900);
    // The page's store reports the pill: 48 px tall, 10 px below the window's top.
    ASSERT_TRUE(wait_until([] { return behaviour_->auto_hide().hidden(); }, 8000));
    ASSERT_TRUE(wait_until([] { return overlay_->y() == -1 - 39; }, 3000)) << overlay_->y();
    process_events_for(200);
    screenshot("island-ear");

    // The ear band at the top edge brings it back.
    pointer_to(960, 3);
    ASSERT_TRUE(wait_until([] { return !behaviour_->auto_hide().hidden(); }, 5000));
    EXPECT_TRUE(wait_until([] { return overlay_->y() == -1; }, 3000)) << overlay_->y();

    // Going off air stops it for good.
    live_ = false;
    pointer_to(100, 900);
    process_events_for(1600);
    EXPECT_FALSE(behaviour_->auto_hide().hidden());
    EXPECT_EQ(overlay_->y(), -1);
}

// With the pointer standing still away from the island the mouse tick
// stops; the next move brings the hit test back at once, whether the
// pointer crosses the bare desktop or a window of the program's own.
TEST_F(IslandWindowTest, TheMouseTickSleepsWhileThePointerStandsStillAwayAndWakesOnAMove) {
    ClickTarget other;
    other.setGeometry(0, 600, 400, 400);
    other.show();
    ASSERT_TRUE(wait_until([&] { return other.windowHandle() && other.windowHandle()->isExposed(); }));
    struct Case {
        const char* name;
        QPoint rest, move;
    };
    for (const Case& c : {Case{"over the bare desktop", {1700, 900}, {1650, 850}},
                          Case{"over a window of the program", {100, 900}, {150, 850}}}) {
        SCOPED_TRACE(c.name);
        pointer_to(c.rest.x(), c.rest.y());
        ASSERT_TRUE(wait_until([] { return behaviour_->pointer_asleep(); }, 5000)) << "the tick never stopped";
        EXPECT_FALSE(behaviour_->mouse_events_enabled());
        const int ticks = behaviour_->mouse_ticks();
        process_events_for(1200);
        EXPECT_EQ(behaviour_->mouse_ticks(), ticks) << "ticks ran with the pointer still";
        // A move that stays away wakes the tick; it sleeps again once the pointer rests.
        pointer_to(c.move.x(), c.move.y());
        EXPECT_TRUE(wait_until([] { return !behaviour_->pointer_asleep(); }, 5000)) << "the move was not seen";
        EXPECT_TRUE(wait_until([] { return behaviour_->pointer_asleep(); }, 5000));
        // Onto the pill: the island takes the mouse again, and lets it go off the pill.
        pointer_to(960, 30);
        EXPECT_TRUE(wait_until([] { return behaviour_->mouse_events_enabled(); }, 5000));
        EXPECT_FALSE(behaviour_->pointer_asleep());
        pointer_to(c.rest.x(), c.rest.y());
        EXPECT_TRUE(wait_until([] { return !behaviour_->mouse_events_enabled(); }, 5000));
    }
}

// The auto-hide's countdown needs no tick: with the pointer still the island
// hides when the delay is over.
TEST_F(IslandWindowTest, AutoHideHidesAfterItsDelayWhileTheTickSleeps) {
    // Off air with the settings as they were however the test ends, so the next test finds the island shown.
    struct Restore {
        Json before = overlay_->widget_settings();
        ~Restore() {
            live_ = false;
            overlay_->set_widget_settings(before);
            behaviour_->_sync_auto_hide_live_state(*overlay_);
            EXPECT_TRUE(wait_until([] { return overlay_->y() == -1; }, 3000)) << overlay_->y();
        }
    } restore;
    Json settings = restore.before;
    settings["autoHideDelaySeconds"] = 3;
    overlay_->set_widget_settings(settings);
    live_ = true;
    behaviour_->_sync_auto_hide_live_state(*overlay_);
    overlay_->inject_island_event("set-compact");
    pointer_to(100, 900);
    ASSERT_TRUE(wait_until(
        [] { return behaviour_->pointer_asleep() && behaviour_->auto_hide().hide_deadline_ms() > 0; }, 5000));
    ASSERT_FALSE(behaviour_->auto_hide().hidden());
    EXPECT_TRUE(wait_until([] { return behaviour_->auto_hide().hidden(); }, 8000));
    EXPECT_TRUE(wait_until([] { return overlay_->y() == -1 - 39; }, 3000)) << overlay_->y();
}

TEST_F(IslandWindowTest, WhileAutoHideWatchesEachTickReadsThePointerOnceForBothOfItsChecks) {
    const Json before = overlay_->widget_settings();
    Json settings = before;
    settings["autoHideDelaySeconds"] = 30;
    overlay_->set_widget_settings(settings);
    live_ = true;
    behaviour_->_sync_auto_hide_live_state(*overlay_);
    overlay_->inject_island_event("set-compact");
    pointer_to(100, 900);
    process_events_for(600);
    int reads = 0, ticks = 0;
    behaviour_->set_cursor_source([&] {
        ++reads;
        return QCursor::pos();
    });
    QMetaObject::Connection c = QObject::connect(overlay_->timers().mouse.data(), &QTimer::timeout, [&] { ++ticks; });
    process_events_for(1500);
    QObject::disconnect(c);
    behaviour_->set_cursor_source(nullptr);
    // A tick: one read shared by the auto-hide poll and the hit test; the page snapshot's answer
    // later reads the pointer afresh.
    ASSERT_GE(ticks, 4);
    EXPECT_GE(reads, ticks);
    EXPECT_LE(reads, 2 * ticks + 2);
    // The pointer is still followed: on the pill the countdown stops.
    EXPECT_NE(behaviour_->auto_hide().hide_deadline_ms(), 0);
    pointer_to(960, 30);
    EXPECT_TRUE(wait_until([] { return behaviour_->auto_hide().hide_deadline_ms() == 0; }, 3000));
    live_ = false;
    overlay_->set_widget_settings(before);
    behaviour_->_sync_auto_hide_live_state(*overlay_);
    pointer_to(100, 900);
    process_events_for(400);
}

TEST_F(IslandWindowTest, MonitorMenuMovesAndRemembersTheChoice) {
    QMenu* monitors = tray_->menu.addMenu(QString::fromStdString(tr("menu.notification_monitor")));
    setup_monitor_menu(*overlay_, monitors);
    ASSERT_EQ(monitors->actions().size(), 2);
    const QString first = monitors->actions().at(0)->text();
    EXPECT_TRUE(first.endsWith(QString::fromStdString(tr("menu.monitor_primary_suffix")) + " ✓ (1920x1080)"))
        << first.toStdString();
    EXPECT_TRUE(monitors->actions().at(0)->isChecked());
    EXPECT_TRUE(monitors->actions().at(1)->text().endsWith(" (1280x720)"));
    EXPECT_FALSE(monitors->actions().at(1)->text().contains("✓"));

    monitors->actions().at(1)->trigger();
    EXPECT_EQ(overlay_->selected_monitor_index(), 1);
    EXPECT_TRUE(wait_until([] { return overlay_->screen() == QGuiApplication::screens().at(1); }));
    EXPECT_EQ(overlay_->pos(), QPoint(90, -1));
    const Json saved = py_loads(read_file(path_join(folder_->path(), "screen_config.json")).value_or("{}"));
    EXPECT_EQ(saved["active_screen_indices"], Json::array({1}));
    ASSERT_TRUE(wait_until([] { return tray_->refreshes > 0; }, 2000));
    ASSERT_EQ(monitors->actions().size(), 2);
    EXPECT_TRUE(monitors->actions().at(1)->isChecked());
    EXPECT_TRUE(monitors->actions().at(1)->text().contains("✓"));

    set_monitor(*overlay_, Json(7));  // beyond the monitors: the last one
    EXPECT_EQ(overlay_->selected_monitor_index(), 1);
    set_monitor(*overlay_, Json(0));
    EXPECT_TRUE(wait_until([] { return overlay_->screen() == QGuiApplication::screens().at(0); }));
    EXPECT_EQ(overlay_->pos(), QPoint(410, -1));
}

TEST_F(IslandWindowTest, AutoHideMenuAndCustomDelayDialog) {
    set_auto_hide_delay(*overlay_, Json(0));
    QMenu menu;
    setup_auto_hide_menu(*overlay_, &menu);
    QStringList texts;
    for (QAction* a : menu.actions()) texts << a->text();
    EXPECT_EQ(texts, (QStringList{"10s", "30s", "1m", "5m", "10m", QString::fromStdString(tr("menu.auto_hide_custom")),
                                  QString::fromStdString(tr("menu.auto_hide_off"))}));
    EXPECT_TRUE(menu.actions().at(6)->isChecked());

    menu.actions().at(2)->trigger();
    EXPECT_EQ(overlay_->widget_settings()["autoHideDelaySeconds"], 60);
    Json file = widget_file(folder_->path());
    EXPECT_EQ(file["widget"]["autoHideDelaySeconds"], 60);
    EXPECT_EQ(file["widget"]["autoHide"], true);
    setup_auto_hide_menu(*overlay_, &menu);
    EXPECT_EQ(menu.actions().size(), 7);
    EXPECT_TRUE(menu.actions().at(2)->isChecked());

    answer_next_dialog("2m");
    menu.actions().at(5)->trigger();
    EXPECT_EQ(overlay_->widget_settings()["autoHideDelaySeconds"], 120);
    EXPECT_EQ(widget_file(folder_->path())["widget"]["autoHideDelaySeconds"], 120);
    setup_auto_hide_menu(*overlay_, &menu);
    EXPECT_EQ(menu.actions().at(5)->text(),
              QString::fromStdString(tr("menu.auto_hide_custom_value", {{"value", "2m"}})));
    EXPECT_TRUE(menu.actions().at(5)->isChecked());

    bool warned = false;
    answer_next_dialog("abc", &warned);
    menu.actions().at(5)->trigger();
    EXPECT_TRUE(warned);
    EXPECT_EQ(overlay_->widget_settings()["autoHideDelaySeconds"], 120);

    menu.actions().at(6)->trigger();
    EXPECT_EQ(widget_file(folder_->path())["widget"]["autoHide"], false);
}

TEST(AutoHideDelayText, ParseAndFormat) {
    const std::pair<const char*, std::optional<std::int64_t>> parsed[] = {
        {"45s", 45},          {"2m", 120},           {" 45S ", 45},          {"045s", 45},
        {"0s", std::nullopt}, {"-5s", std::nullopt}, {"1.5m", std::nullopt}, {"4 5s", std::nullopt},
        {"45", std::nullopt}, {"45h", std::nullopt}, {"s", std::nullopt},    {"", std::nullopt},
    };
    for (const auto& [text, seconds] : parsed) EXPECT_EQ(parse_auto_hide_custom_delay(Json(text)), seconds) << text;
    EXPECT_EQ(parse_auto_hide_custom_delay(Json()), std::nullopt);
    const std::pair<Json, const char*> formatted[] = {
        {0, "0s"}, {45, "45s"}, {60, "1m"}, {90, "90s"}, {600, "10m"}, {3600, "60m"}, {-4, "0s"}, {"abc", "0s"},
    };
    for (const auto& [seconds, text] : formatted) EXPECT_EQ(format_auto_hide_delay(seconds), text) << seconds;
}

}  // namespace

}  // namespace stelvane
