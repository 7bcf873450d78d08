// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 240
// Display changes as the X server makes them: one X screen whose RandR
// output is a 1920 x 1080 monitor, and a second monitor of 1280 x 720 beside
// it that xrandr adds and removes at run time (a monitor without an output,
// which Qt reports as a screen of its own). The island follows: it keeps its
// monitor index in range, moves once per burst of signals after the
// debounce, rebuilds the tray's monitor menu only when the index changed,
// stays put while hidden and while shut down, and comes back on its monitor
// when the tray shows it again.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <chrono>
#include <string>

#include "app/helpers/screen_config.h"
#include "base/files.h"
#include "base/log_capture.h"
#include "island/controller/overlay_tray_menu.h"
#include "island/island_test_support.h"
#include "island/window/island_menus.h"
#include "island/window/island_window_behaviour.h"
#include "support/captured_output.h"
#include "support/private_display.h"
#include "support/randr_monitors.h"

namespace stelvane {
namespace {

const PrivateDisplayRequest island_display_change_display({"3200x1080x24"}, false);

const char* const kRepositioned = "[DISPLAY] Overlay reubicado tras cambio de pantalla/resolución";

bool add_side_monitor() {
    return add_monitor("side", 1920, 0, 1280, 720, 2);
}

bool remove_side_monitor() {
    return remove_monitor("side", 1);
}

// Counts the tray's monitor-menu rebuilds.
class CountingTray final : public OverlayTray {
public:
    int refreshes = 0;
    void setup_app_icon(TransparentOverlay&) override {}
    void update_tray_menu(TransparentOverlay&) override { ++refreshes; }
};

class IslandDisplayChangeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(island_display_change_display.ok());
        // The output shows 1920 x 1080 of the 3200 px wide screen; the rest is the side monitor's.
        ASSERT_TRUE(limit_first_monitor(1920, 1080));
    }

    void SetUp() override {
        ASSERT_EQ(QGuiApplication::screens().size(), 1);
        behaviour_ = std::make_shared<IslandWindowBehaviour>();
        tray_ = std::make_shared<CountingTray>();
        OverlaySubsystems subsystems;
        subsystems.window = behaviour_;
        subsystems.tray = tray_;
        overlay_ = new TransparentOverlay(false, island_test::test_environment(folder_.path()), subsystems);
        overlay_->show();
        ASSERT_TRUE(wait_until([&] { return overlay_->page_loaded() && overlay_->isVisible(); }, PAGE_LOAD_BOUND_MS));
    }
    void TearDown() override {
        delete overlay_;
        overlay_ = nullptr;
        if (QGuiApplication::screens().size() == 2) {
            EXPECT_TRUE(remove_side_monitor());
        }
        process_events_for(300);
    }

    // The island's window at the anchor of screen `index`: centred, one pixel above the top.
    bool anchored_on(int index, int timeout_ms = 5000) {
        return wait_until(
            [&] {
                const QList<QScreen*> screens = QGuiApplication::screens();
                if (index >= screens.size()) return false;
                const QRect g = screens[index]->geometry();
                const int x = g.x() + (g.width() - overlay_->width()) / 2;
                return overlay_->pos() == QPoint(x, g.y() - 1);
            },
            timeout_ms);
    }
    static std::size_t repositions(const LogCapture& logs) { return count_logs(logs, kRepositioned); }
    int stored_monitor() {
        const Json data = py_loads(read_file(path_join(folder_.path(), "screen_config.json")).value_or("{}"));
        return data.value("active_screen_indices", Json::array({-1}))[0].get<int>();
    }

    TempDir folder_;
    std::shared_ptr<IslandWindowBehaviour> behaviour_;
    std::shared_ptr<CountingTray> tray_;
    TransparentOverlay* overlay_ = nullptr;
};

TEST_F(IslandDisplayChangeTest, AnAddedMonitorRepositionsOnceAndLeavesTheMenuAlone) {
    ASSERT_TRUE(anchored_on(0));
    LogCapture logs;
    ASSERT_TRUE(add_side_monitor());
    ASSERT_TRUE(wait_until([&] { return repositions(logs) == 1; }, 10000)) << logs.dump();
    process_events_for(400);
    EXPECT_EQ(repositions(logs), 1u);
    EXPECT_EQ(overlay_->selected_monitor_index(), 0);
    EXPECT_TRUE(anchored_on(0));
    EXPECT_EQ(tray_->refreshes, 0);
}

TEST_F(IslandDisplayChangeTest, UnpluggingTheIslandsMonitorMovesItToTheFirstAndKeepsTheStoredChoice) {
    ASSERT_TRUE(add_side_monitor());
    set_monitor(*overlay_, Json(1));
    ASSERT_TRUE(anchored_on(1));  // x = 1920 + (1280 - 1100) / 2 = 2010
    EXPECT_EQ(overlay_->pos(), QPoint(2010, -1));
    ASSERT_TRUE(wait_until([&] { return tray_->refreshes == 1; }));  // the choice's own rebuild
    EXPECT_EQ(stored_monitor(), 1);

    LogCapture logs;
    ASSERT_TRUE(xrandr({"--delmonitor", "side"}));
    // The removal clamps the index (at once; the debounced pass finds it in range).
    ASSERT_TRUE(wait_until([] { return QGuiApplication::screens().size() == 1; }, 10000));
    EXPECT_EQ(overlay_->selected_monitor_index(), 0);
    ASSERT_TRUE(wait_until([&] { return repositions(logs) >= 1; }, 10000));
    EXPECT_TRUE(anchored_on(0));
    EXPECT_EQ(overlay_->pos(), QPoint(410, -1));
    process_events_for(300);
    // The pass found the index in range already: no rebuild, and the file keeps the choice.
    EXPECT_EQ(tray_->refreshes, 1);
    EXPECT_EQ(stored_monitor(), 1);
}

TEST_F(IslandDisplayChangeTest, ABurstOfGeometrySignalsEndsInOnePassAfterTheDebounce) {
    QScreen* screen = QGuiApplication::primaryScreen();
    LogCapture logs;
    std::chrono::steady_clock::time_point last_signal;
    std::chrono::steady_clock::time_point first_pass;
    QObject probe;
    QTimer* debounce = nullptr;
    for (int i = 0; i < 5; ++i) {
        // Read before the signal, which restarts the debounce: a read after
        // it could come late on a loaded machine and shorten what is measured.
        last_signal = std::chrono::steady_clock::now();
        emit screen->geometryChanged(screen->geometry());
        if (!debounce) {
            debounce = overlay_->timers().display_reposition.data();
            ASSERT_NE(debounce, nullptr);
            QObject::connect(debounce, &QTimer::timeout, &probe,
                             [&] { first_pass = std::chrono::steady_clock::now(); });
        }
        EXPECT_TRUE(debounce->isActive());
        EXPECT_EQ(debounce->interval(), 150);
    }
    ASSERT_TRUE(wait_until([&] { return repositions(logs) == 1; }, 5000));
    process_events_for(400);
    EXPECT_EQ(repositions(logs), 1u);
    // A coarse timer of 150 ms may fire up to 5 % early.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(first_pass - last_signal).count(), 142);
}

TEST_F(IslandDisplayChangeTest, APassThatClampsAStaleIndexRebuildsTheMenuOnce) {
    // As if the index had been chosen while a third monitor was there.
    overlay_->set_selected_monitor_index(3);
    LogCapture logs;
    QScreen* screen = QGuiApplication::primaryScreen();
    emit screen->availableGeometryChanged(screen->availableGeometry());
    ASSERT_TRUE(wait_until([&] { return repositions(logs) == 1; }, 5000));
    EXPECT_EQ(overlay_->selected_monitor_index(), 0);
    ASSERT_TRUE(wait_until([&] { return tray_->refreshes == 1; }, 5000));
    process_events_for(300);
    EXPECT_EQ(tray_->refreshes, 1);
}

TEST_F(IslandDisplayChangeTest, AStoredIndexBeyondTheMonitorsIsClampedAtStart) {
    struct StoredCase {
        Json stored;
        bool side_monitor;
        int expected;
    };
    const StoredCase cases[] = {{7, false, 0}, {7, true, 1}, {-2, true, 0}, {1, true, 1}};
    delete overlay_;
    overlay_ = nullptr;
    for (const StoredCase& c : cases) {
        if (c.side_monitor && QGuiApplication::screens().size() == 1) {
            ASSERT_TRUE(add_side_monitor());
        }
        if (!c.side_monitor && QGuiApplication::screens().size() == 2) {
            ASSERT_TRUE(remove_side_monitor());
        }
        ASSERT_TRUE(write_file_atomic(path_join(folder_.path(), "screen_config.json"),
                                      Json{{"active_screen_indices", Json::array({c.stored})}}.dump()));
        OverlaySubsystems subsystems;
        subsystems.window = std::make_shared<IslandWindowBehaviour>();
        subsystems.tray = tray_;
        overlay_ = new TransparentOverlay(false, island_test::test_environment(folder_.path()), subsystems);
        EXPECT_EQ(overlay_->selected_monitor_index(), c.expected) << c.stored.dump();
        overlay_->show();
        EXPECT_TRUE(anchored_on(c.expected)) << c.stored.dump();
        delete overlay_;
        overlay_ = nullptr;
    }
}

TEST_F(IslandDisplayChangeTest, AHiddenIslandStaysAndTheTrayShowsItBackOnItsMonitor) {
    ASSERT_TRUE(add_side_monitor());
    set_monitor(*overlay_, Json(1));
    ASSERT_TRUE(anchored_on(1));
    overlay_->hide();
    LogCapture logs;
    ASSERT_TRUE(remove_side_monitor());
    process_events_for(500);
    EXPECT_EQ(repositions(logs), 0u);  // hidden: not moved now
    EXPECT_EQ(overlay_->pos(), QPoint(2010, -1));
    EXPECT_EQ(overlay_->selected_monitor_index(), 0);

    // The tray's show entry and its double click put it back at the top of its monitor first.
    const std::string expected_line =
        "[MONITOR] Posicionando en monitor 0: " + QGuiApplication::screens()[0]->name().toStdString() +
        " (top, padding=-1px)\n";
    std::string out = stdout_of([&] { overlay_->subsystems().controller->toggle_window_visibility(*overlay_); });
    EXPECT_NE(out.find(expected_line), std::string::npos) << out;
    EXPECT_TRUE(overlay_->isVisible());
    EXPECT_TRUE(anchored_on(0));

    ASSERT_TRUE(add_side_monitor());
    set_monitor(*overlay_, Json(1));
    ASSERT_TRUE(anchored_on(1));
    overlay_->hide();
    ASSERT_TRUE(remove_side_monitor());
    process_events_for(300);
    out = stdout_of([&] { OverlayTrayMenu::of(*overlay_).on_tray_icon_activated(QSystemTrayIcon::DoubleClick); });
    EXPECT_NE(out.find(expected_line), std::string::npos) << out;
    EXPECT_TRUE(overlay_->isVisible());
    EXPECT_TRUE(anchored_on(0));
}

TEST_F(IslandDisplayChangeTest, AfterShutdownDisplaySignalsNeitherStartTheDebounceNorMoveTheIsland) {
    overlay_->_shutdown_overlay();
    LogCapture logs;
    ASSERT_TRUE(add_side_monitor());
    QScreen* screen = QGuiApplication::primaryScreen();
    emit screen->geometryChanged(screen->geometry());
    process_events_for(400);
    EXPECT_EQ(overlay_->timers().display_reposition.data(), nullptr);
    EXPECT_EQ(repositions(logs), 0u);
}

}  // namespace
}  // namespace stelvane
