/*
 * Runs IslandNativeConfig against the fake window calls and a hand-moved clock, and mostly
 * compares the ordered list of calls rather than single effects. Island builds one widget, its
 * native window and a chat panel, and sends the host's screen and position callbacks into the same
 * list, so those steps are checked in order with the window calls. Timers fire in advance() and
 * posted work in run_posted(). Some failures are read from stdout and others from the log,
 * according to the method called.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <thread>

#include "base/log_capture.h"
#include "macos/fake_mac_scheduler.h"
#include "macos/fake_mac_window_ops.h"
#include "macos/island_native_config.h"
#include "support/captured_output.h"

using namespace stelvane;
using macos_test::FakeMacScheduler;
using macos_test::FakeMacWindowOps;
using macos_test::FakeWindow;

namespace {

FakeWindow window_named(const std::string& name, const std::string& cls = "QNSWindow", bool visible = true) {
    FakeWindow w;
    w.name = name;
    w.class_name = cls;
    w.visible = visible;
    return w;
}

// config is declared last and so destroyed first, while the windows and flags its callbacks use
// still exist. The callbacks hold this, so an Island must stay where it was built.
struct Island {
    QWidget widget;
    FakeWindow native = window_named("island");
    FakeWindow chat = window_named("chat", "QNSPanel");
    std::shared_ptr<FakeMacWindowOps> ops = std::make_shared<FakeMacWindowOps>();
    std::shared_ptr<FakeMacScheduler> timers = std::make_shared<FakeMacScheduler>();
    bool lowered = false;
    QScreen* chosen = nullptr;
    std::unique_ptr<IslandNativeConfig> config;

    explicit Island(const std::string& system = "Darwin") {
        // A starting style with bits of its own: 5 | 32768 gives the 32773 in APPLIED, which shows
        // that the old bits are kept.
        native.style = 5;
        // winId() creates the native handle if there is none yet, so the key is valid before the
        // widget is shown.
        ops->views[widget.winId()] = &native;
        // The chat panel comes first, so code that took the first application window would take
        // the wrong one.
        ops->app_windows = {&chat, &native};
        IslandNativeHost host;
        host.window = &widget;
        host.is_lowered = [this] { return lowered; };
        host.monitor_screen = [this] { return chosen; };
        host.set_screen = [this](QScreen* s) {
            ops->calls.push_back(std::string("set_screen ") +
                                 (s == QGuiApplication::primaryScreen() ? "primary" : "other"));
        };
        host.auto_hide_offset = [] { return 12.5; };
        host.position_with_auto_hide_offset = [this](double offset) {
            ops->calls.push_back("position " + macos_test::num(offset));
        };
        config = std::make_unique<IslandNativeConfig>(host, ops, timers, system);
    }
};

// One full pass, in order. The 12.5 is auto_hide_offset() handed on to the position callback
// unchanged.
const std::vector<std::string> APPLIED = {
    "set_screen primary",
    "style_mask island",
    "set_style_mask island 32773",
    "set_titlebar_appears_transparent island true",
    "set_title_visibility island 1",
    "position 12.5",
    "set_level island 1000",
    "set_background_clear island",
    "set_opaque island false",
    "set_has_shadow island false",
    "set_collection_behavior island 262481",
    "set_hides_on_deactivate island false",
    "order_front_regardless island",
};

}  // namespace

TEST(IslandNativeConfig, SetupSchedulesTwoPassesAndOneObserver) {
    Island island;
    const std::string out = stdout_of([&] { island.config->setup_native_macos_persistence(); });
    EXPECT_EQ(out, "[MACOS] 🔧 Configurando persistencia nativa de ventana...\n");
    // Both delays are asked for at once, so the second pass is due at 1000, not at 1050.
    EXPECT_EQ(island.timers->started, (std::vector<int>{50, 1000}));
    EXPECT_EQ(island.ops->calls, (std::vector<std::string>{"add_active_space_observer"}));
    island.ops->calls.clear();

    const std::string applied = stdout_of([&] { island.timers->advance(50); });
    EXPECT_EQ(island.ops->calls, APPLIED);
    EXPECT_EQ(applied,
              "[MACOS] ✅ Aplicando configuración nativa a: <QNSWindow island>\n"
              "[MACOS] ✅ Configuración nativa aplicada: ventana persistente sin timers\n");
    island.ops->calls.clear();
    stdout_of([&] { island.timers->advance(950); });
    // The second pass: the style keeps its bits, the behaviour is replaced whole.
    EXPECT_EQ(island.ops->calls.size(), APPLIED.size());
    EXPECT_EQ(island.native.style, 32773u);

    // Again on the same island: two more passes, no second observer.
    stdout_of([&] { island.config->setup_native_macos_persistence(); });
    EXPECT_EQ(island.timers->started, (std::vector<int>{50, 1000, 50, 1000}));
    EXPECT_EQ(island.ops->observers.size(), 1u);
    EXPECT_TRUE(island.config->space_observer_registered());
}

TEST(IslandNativeConfig, WithoutTheIslandWindowRetriesEverySecondAndNeverTakesAnother) {
    Island island;
    island.ops->views.clear();  // no native window for the island yet
    // One try at once and one at each of 1000 and 2000: three warnings and three timers started,
    // the last still pending.
    const std::string out = stdout_of([&] {
        island.config->apply_native_macos_config();
        island.timers->advance(1000);
        island.timers->advance(1000);
    });
    const std::string warning = "[MACOS] ⚠️ Ventana de aplicación no encontrada, reintentando...\n";
    EXPECT_EQ(out, warning + warning + warning);
    EXPECT_EQ(island.timers->started, (std::vector<int>{1000, 1000, 1000}));
    // The visible chat panel is a Qt window too, and gets nothing.
    EXPECT_TRUE(island.ops->calls.empty());

    // The window turns up; the waiting retry at 3000 applies the whole list and starts no further
    // timer.
    island.ops->views[island.widget.winId()] = &island.native;
    stdout_of([&] { island.timers->advance(1000); });
    EXPECT_EQ(island.ops->calls, APPLIED);
    EXPECT_EQ(island.timers->pending(), 0);
}

TEST(IslandNativeConfig, SpaceChangeReassertsOnlyAShownIslandThatIsNotLowered) {
    Island island;
    stdout_of([&] { island.config->setup_native_macos_persistence(); });
    island.timers->advance(2000);
    island.ops->calls.clear();
    // Needs an empty call list on entry, since the check after the join would otherwise fail on
    // older lines.
    auto space_changed = [&] {
        std::thread workspace(island.ops->observers[0]);  // the notification's own thread
        workspace.join();
        EXPECT_TRUE(island.ops->calls.empty());  // nothing touched before the event loop runs it
        stdout_of([&] { island.timers->run_posted(); });
    };

    space_changed();  // hidden
    EXPECT_TRUE(island.ops->calls.empty());
    // Shown but lowered: the second condition alone must stop it.
    island.widget.show();
    island.lowered = true;
    space_changed();
    EXPECT_TRUE(island.ops->calls.empty());
    island.lowered = false;  // raised again
    space_changed();
    EXPECT_EQ(island.ops->calls, APPLIED);

    // The island is gone: a late notification and the pending timers do nothing.
    island.ops->calls.clear();
    // Leaves two passes waiting on the clock, to fire after config has gone.
    stdout_of([&] { island.config->setup_native_macos_persistence(); });
    island.config.reset();
    // The fake still holds the observer, so the callback and what it posts both run without their
    // object.
    space_changed();
    island.timers->advance(2000);
    EXPECT_TRUE(island.ops->calls.empty());
}

TEST(IslandNativeConfig, FailuresAreReportedAndNothingIsRetried) {
    Island island;
    island.ops->fail_on = "set_opaque";
    testing::internal::CaptureStderr();
    const std::string out = stdout_of([&] { island.config->apply_native_macos_config(); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("[MACOS] ❌ Error aplicando configuración nativa: set_opaque failed\n"), std::string::npos);
    EXPECT_NE(err.find("std::runtime_error: set_opaque failed"), std::string::npos);
    EXPECT_EQ(island.ops->calls.back(), "set_background_clear island");  // what came before stays
    // An exception ends the attempt; the one-second retry is for a missing window.
    EXPECT_EQ(island.timers->pending(), 0);

    Island top;
    top.ops->fail_on = "set_style_mask";
    LogCapture log;
    // This method catches the failure and writes to the log, where the full pass prints to stdout
    // and stderr.
    top.config->_apply_macos_flush_top();
    EXPECT_TRUE(log.contains_substring("[MACOS] Error anclando ventana al top: set_style_mask failed")) << log.dump();

    Island appkit;
    appkit.ops->appkit = false;
    const std::string setup = stdout_of([&] { appkit.config->setup_native_macos_persistence(); });
    EXPECT_NE(setup.find("[MACOS] ❌ Error en configuración nativa: No module named 'AppKit'"), std::string::npos);
    // With AppKit missing, setup stops before it starts a timer or registers an observer.
    EXPECT_TRUE(appkit.timers->started.empty());
    EXPECT_FALSE(appkit.config->space_observer_registered());
}

TEST(IslandNativeConfig, FlushTopUsesTheChosenMonitorElseThePrimaryScreen) {
    Island island;
    island.chosen = QGuiApplication::primaryScreen();
    island.config->_apply_macos_flush_top();
    EXPECT_EQ(island.ops->calls.front(), "set_screen primary");
    // 32768 | 2 is 32770: the bit is set already and must stay set, which an addition or a toggle
    // would not do.
    island.native.style = 32768 | 2;
    island.config->_apply_macos_flush_top();
    EXPECT_EQ(island.native.style, 32770u);
}

TEST(IslandNativeConfig, KeyWindowIsTheIslandElseTheFirstVisibleQtWindow) {
    Island island;
    island.config->_macos_make_key_window();
    EXPECT_EQ(island.ops->calls, (std::vector<std::string>{"make_key_and_order_front island"}));

    // With no view to look up, the search goes to the application's windows.
    island.ops->views.clear();
    FakeWindow hidden = window_named("hidden", "QNSWindow", false);
    FakeWindow foreign = window_named("alert", "NSPanel");
    // The hidden window fails on visibility and the NSPanel on its class, so chat is the first
    // that fits, ahead of the island.
    island.ops->app_windows = {&hidden, &foreign, &island.chat, &island.native};
    EXPECT_EQ(island.config->_macos_find_island_window(), &island.chat);
    // The strict lookup has no such fallback and gives null.
    EXPECT_EQ(island.config->_macos_get_native_window(), nullptr);

    island.ops->fail_on = "make_key_and_order_front";
    LogCapture log;
    island.config->_macos_make_key_window();
    EXPECT_TRUE(
        log.contains_substring("[MACOS] Error activando ventana para teclado: make_key_and_order_front failed"));
}

TEST(IslandNativeConfig, InertOffMacOs) {
    // The system name is passed in, so the path for another platform can be tested anywhere.
    Island island("Linux");
    const std::string out = stdout_of([&] {
        island.config->setup_native_macos_persistence();
        island.config->apply_native_macos_config();
        island.config->_apply_macos_flush_top();
        island.config->_macos_make_key_window();
    });
    EXPECT_EQ(island.config->_macos_get_native_window(), nullptr);
    EXPECT_EQ(island.config->_macos_find_island_window(), nullptr);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(island.ops->calls.empty());
    EXPECT_TRUE(island.timers->started.empty());
}
