// The connect and preferences windows on macOS: 100 ms after set-up their
// native window (found among the application's windows by its class and
// title) becomes a normal-level window on every Space, key and in front; the
// preferences window checks AppKit first, names the window, orders it front
// and centres it again. AppKit's calls are played by the macOS tests' fake.
#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "macos/fake_mac_window_ops.h"
#include "support/captured_output.h"
#include "support/wait.h"
#include "webwindows/web_window_placement.h"

using namespace stelvane;
using macos_test::FakeMacWindowOps;
using macos_test::FakeWindow;

namespace {

FakeWindow window_named(const std::string& name, const std::string& title, bool visible = true,
                        const std::string& class_name = "QNSWindow") {
    FakeWindow w;
    w.name = name;
    w.title = title;
    w.visible = visible;
    w.class_name = class_name;
    return w;
}

std::vector<std::string> calls_on(const FakeMacWindowOps& ops, const std::string& window) {
    std::vector<std::string> out;
    for (const std::string& call : ops.calls)
        if (call.find(" " + window) != std::string::npos) out.push_back(call);
    return out;
}

// Runs the event loop until a timer of `ms` fires: every earlier timer has fired by then.
void run_timers_for(int ms) {
    bool done = false;
    QTimer::singleShot(ms, [&] { done = true; });
    wait_until([&] { return done; }, 60000);
}

TEST(WebWindowMacOS, TheConnectWindowBecomesANormalWindowOnEverySpace) {
    auto ops = std::make_shared<FakeMacWindowOps>();
    FakeWindow hidden = window_named("hidden", "Stelvane - Connect", false);
    FakeWindow panel = window_named("panel", "Stelvane - Connect", true, "QNSPanel");
    FakeWindow island = window_named("island", "Stelvane Desktop");
    FakeWindow connect = window_named("connect", "Stelvane - Connect");
    ops->app_windows = {&hidden, &panel, &island, &connect};
    QWidget window;
    const std::string out = stdout_of([&] {
        setup_window_behavior(window, connect_window_traits(), ops, "Darwin");
        ASSERT_TRUE(wait_until([&] { return !calls_on(*ops, "connect").empty(); }, 10000));
    });
    EXPECT_EQ(calls_on(*ops, "connect"),
              (std::vector<std::string>{"set_collection_behavior connect 257", "set_hides_on_deactivate connect false",
                                        "set_level connect 0", "make_key_and_order_front connect"}));
    for (const char* other : {"hidden", "panel", "island"}) EXPECT_TRUE(calls_on(*ops, other).empty()) << other;
    EXPECT_NE(out.find("[CONNECT] ✅ Comportamiento de ventana configurado"), std::string::npos) << out;
    EXPECT_NE(out.find("[CONNECT_MACOS] ✅ Configuración macOS aplicada - ventana normal y visible"), std::string::npos)
        << out;
}

TEST(WebWindowMacOS, ThePreferencesWindowIsNamedOrderedFrontAndCentredAgain) {
    FakeMacWindowOps ops;
    FakeWindow prefs = window_named("prefs", "Stelvane - Preferences");
    ops.app_windows = {&prefs};
    QWidget window;
    window.resize(300, 200);
    window.move(0, 0);
    const std::string out = stdout_of([&] {
        apply_macos_window_config(window, preferences_window_traits(), ops);
        // The centring 120 ms later moves the window into the primary screen's middle.
        ASSERT_TRUE(wait_until([&] { return window.pos() != QPoint(0, 0); }, 10000));
    });
    EXPECT_EQ(calls_on(ops, "prefs"),
              (std::vector<std::string>{"set_collection_behavior prefs 257", "set_hides_on_deactivate prefs false",
                                        "set_level prefs 0", "make_key_and_order_front prefs",
                                        "order_front_regardless prefs"}));
    EXPECT_NE(out.find("[DASHBOARD_MACOS] ✅ Configurando ventana de dashboard: <QNSWindow prefs>"), std::string::npos)
        << out;
    EXPECT_NE(out.find("[DASHBOARD] 📍 Centered on PRIMARY screen: "), std::string::npos) << out;
}

TEST(WebWindowMacOS, MissingWindowsUnreachableAppKitAndOtherSystems) {
    FakeMacWindowOps ops;
    FakeWindow other = window_named("other", "Stelvane Desktop");
    ops.app_windows = {&other};
    QWidget window;
    EXPECT_EQ(stdout_of([&] { apply_macos_window_config(window, connect_window_traits(), ops); }),
              "[CONNECT_MACOS] ⚠️ Ventana de connect no encontrada\n");
    EXPECT_EQ(stdout_of([&] { apply_macos_window_config(window, preferences_window_traits(), ops); }),
              "[DASHBOARD_MACOS] ⚠️ Ventana de dashboard no encontrada\n");

    // The preferences window ends through its error line when AppKit cannot be reached: nothing is scheduled.
    auto shared = std::make_shared<FakeMacWindowOps>();
    shared->appkit = false;
    FakeWindow prefs = window_named("prefs", "Stelvane - Preferences");
    shared->app_windows = {&prefs};
    const std::string refused = stdout_of([&] {
        setup_window_behavior(window, preferences_window_traits(), shared, "Darwin");
        run_timers_for(300);
    });
    EXPECT_NE(refused.find("[DASHBOARD] ⚠️ Error configurando comportamiento de ventana: No module named 'AppKit'"),
              std::string::npos)
        << refused;
    EXPECT_EQ(refused.find("Comportamiento de ventana configurado"), std::string::npos) << refused;
    EXPECT_TRUE(calls_on(*shared, "prefs").empty());

    // Another system schedules nothing with the same calls at hand.
    shared->appkit = true;
    stdout_of([&] {
        setup_window_behavior(window, connect_window_traits(), shared, "Linux");
        setup_window_behavior(window, preferences_window_traits(), shared, "Linux");
        run_timers_for(300);
    });
    EXPECT_TRUE(calls_on(*shared, "prefs").empty());
    EXPECT_EQ(shared->appkit_loads, 1);
}

}  // namespace
