// ctest: RESOURCE_LOCK port_8000 port_8085
// ctest: TIMEOUT 240
// The end of an island's life against the real page server and web view: the
// once-only shutdown, the clean-up, quit, restart and the window's close, and
// what the Q key, focus and activation do.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <memory>

#include "app/auth/auth_notifier.h"
#include "app/auth/callback_server.h"
#include "app/helpers/widget_config.h"
#include "base/log_capture.h"
#include "base/py_json.h"
#include "island/island_test_support.h"
#include "island/window/island_window_behaviour.h"
#include "shell/shell_test_helpers.h"

namespace stelvane {

namespace island_test {
namespace {

using shell_test::connect_to;
using shell_test::StreamCapture;

// Runs the application's own loop until the code under test quits it; -99
// when nothing did within the time.
int run_until_quit(const std::function<void()>& action, int timeout_ms = 8000) {
    // The zero timer queues the action until exec() is running. Called directly here, an exit()
    // inside the action would come before the loop existed and be lost, and the run would end at
    // the guard.
    QTimer::singleShot(0, qApp, action);
    // The guard lives on the stack, so it dies with this call and a late timeout cannot end the
    // next run's loop. A return of 0 or 1 therefore comes from the code under test, and -99 means
    // the loop was still running at the limit.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-99); });
    guard.start(timeout_ms);
    return QApplication::exec();
}

// Tells whether something accepts connections on the port right now. The probe closes its own
// descriptor at once, so repeated checks hold no connection to the server being tested.
bool port_open(int port) {
    const int fd = connect_to(port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// What the relaunch callback saw at the moment it ran. The flags start at true, the opposite of
// what the restart test expects, so a callback that failed to fill them in would show up as a
// failure.
struct RelaunchSeen {
    int calls = 0;
    bool page_server_open = true;
    bool callback_running = true;
    bool island_visible = true;
    bool tray_visible = true;
};

class OverlayLifecycleTest : public ::testing::Test {
protected:
    // With Qt's default, closing the last window can end the loop by itself. The tests tell a quit
    // from a mere hide by the loop's exit code, so that automatic quit has to be off.
    void SetUp() override { qApp->setQuitOnLastWindowClosed(false); }
    void TearDown() override {
        // The QPointer turns null when the overlay is destroyed, so a test that has already
        // deleted it causes no second delete here. tray_ is a plain pointer: a test that deletes
        // it must also set it to null. The overlay goes first because it was handed the tray
        // pointer.
        if (overlay_) delete overlay_.data();
        delete tray_;
        (void)stop_global_callback_server();
    }

    // Builds, shows and loads an island, and returns once its page has loaded. The wait uses
    // EXPECT because gtest's ASSERT macros need a void function, so after a timeout the test still
    // carries on with the overlay.
    TransparentOverlay& make_overlay(bool welcome = false) {
        OverlayEnvironment env = test_environment(config_.path());
        // The callback replaces the real relaunch with a snapshot. It reads port_, overlay_ and
        // tray_ through this when it is called, which is why it can be installed before any of
        // them is set.
        env.relaunch_process = [this] {
            ++relaunch_.calls;
            relaunch_.page_server_open = port_open(port_);
            relaunch_.callback_running = callback_server_running();
            relaunch_.island_visible = overlay_ && overlay_->isVisible();
            relaunch_.tray_visible = tray_ && tray_->isVisible();
        };
        overlay_ = new TransparentOverlay(welcome, env);
        overlay_->show();
        // Kept in the fixture so that the port can still be probed after the overlay has shut down
        // or been deleted.
        port_ = overlay_->server_port();
        EXPECT_TRUE(wait_until([&] { return overlay_->page_loaded(); }, PAGE_LOAD_BOUND_MS));
        return *overlay_;
    }

    // Call this after make_overlay(), since it dereferences overlay_. The fixture keeps ownership
    // of the icon and deletes it in TearDown.
    void give_tray_icon() {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::red);
        tray_ = new QSystemTrayIcon(QIcon(pixmap));
        tray_->show();
        overlay_->set_tray_icon(tray_);
    }

    TempDir config_;
    QPointer<TransparentOverlay> overlay_;
    QSystemTrayIcon* tray_ = nullptr;
    int port_ = 0;
    RelaunchSeen relaunch_;
};

TEST_F(OverlayLifecycleTest, ShutdownRunsOnceAndLeavesThePageServerToTheCleanUp) {
    TransparentOverlay& o = make_overlay();
    auto* reconnect = new QTimer(&o);
    // A minute is far longer than the test runs, so the timer can be found inactive later just
    // because the shutdown stopped it. The overlay is its parent and deletes it.
    reconnect->start(60000);
    o.timers().reconnect = reconnect;
    {
        StreamCapture out(1);
        o._shutdown_overlay();
        EXPECT_NE(out.text().find("[SHUTDOWN] Deteniendo overlay...\n"), std::string::npos) << out.text();
        EXPECT_NE(out.text().find("[SHUTDOWN] ✅ Overlay detenido\n"), std::string::npos);
    }
    EXPECT_TRUE(o.overlay_shut_down());
    EXPECT_EQ(o.web_view(), nullptr);
    EXPECT_FALSE(o._webview_available());
    EXPECT_FALSE(o.timers().mouse.data()->isActive());
    EXPECT_FALSE(reconnect->isActive());
    EXPECT_TRUE(port_open(port_));  // the page server is the clean-up's
    {
        // The second call must print nothing at all, which shows that the whole sequence was
        // skipped and not merely repeated without effect.
        StreamCapture out(1);
        o._shutdown_overlay();
        EXPECT_EQ(out.text(), "");
    }
    LogCapture logs;
    o.inject_island_event("set-online");
    // Gives a queued event time to be handled. Without this wait the check for a missing log line
    // would pass even if the queue still accepted events.
    process_events_for(50);
    EXPECT_FALSE(logs.contains_substring("set-online"));  // the queue takes nothing any more
    {
        StreamCapture out(1);
        o.cleanup();
        EXPECT_NE(
            out.text().find("[HTTP_SERVER] Servidor de isla detenido; puerto " + std::to_string(port_) + " liberado\n"),
            std::string::npos)
            << out.text();
    }
    EXPECT_FALSE(port_open(port_));
}

TEST_F(OverlayLifecycleTest, ShutdownStopsTheWindowTimersAndTheCleanUpTheDisplayDebounce) {
    TransparentOverlay& o = make_overlay();
    // The overlay holds its window part through a base type, and the methods driven below belong
    // to the concrete class. The assertion stops the test if another implementation is plugged in.
    auto* window = dynamic_cast<IslandWindowBehaviour*>(o.subsystems().window.get());
    ASSERT_NE(window, nullptr);
    // A marquee's opacity override, a slide under way and a display change waiting out its debounce.
    window->_start_marquee_opacity_override_from_payload(o, {{"marqueeText", "raid"}, {"marqueeDuration", 30}});
    // These pointers are taken before the shutdown and used after it, so the test relies on the
    // timers being stopped there, not deleted.
    QTimer* opacity = o.timers().opacity_override.data();
    QTimer* motion = o.timers().auto_hide_motion.data();
    ASSERT_NE(opacity, nullptr);
    ASSERT_NE(motion, nullptr);
    EXPECT_TRUE(opacity->isActive());
    // Started by hand in place of a real slide: what matters is that the timer is active when the
    // shutdown comes.
    motion->start();
    window->_schedule_display_reposition(o);
    QTimer* display = o.timers().display_reposition.data();
    ASSERT_NE(display, nullptr);
    EXPECT_TRUE(display->isActive());

    o._shutdown_overlay();
    EXPECT_FALSE(opacity->isActive());
    EXPECT_FALSE(motion->isActive());
    // The debounce is the clean-up's to stop; after the shutdown nothing starts it again.
    display->stop();
    // The timer was stopped just before, so if it were active now, this call would have started
    // it. It has to stay idle once the overlay is shut down.
    window->_schedule_display_reposition(o);
    EXPECT_FALSE(display->isActive());
    // Armed directly, past the refusal just checked, and for a minute, so that the clean-up is
    // what makes it inactive.
    display->start(60000);
    o.cleanup();
    EXPECT_FALSE(display->isActive());
}

// One combination of capture and stream id. Either one alone is enough for the clean-up to leave
// live mode, so leaves_live_mode is false just for the row that has neither.
struct LiveStateCase {
    const char* name;
    bool capture;
    std::optional<std::string> stream_id;
    bool leaves_live_mode;
};

// What the clean-up sees of live mode, and every exit from it.
class LiveStateController final : public OverlayController {
public:
    bool capture = false;
    std::optional<std::string> stream_id;
    std::vector<std::string> exits;
    bool stream_capture_running(TransparentOverlay&) override { return capture; }
    std::optional<std::string> active_stream_id(TransparentOverlay&) override { return stream_id; }
    // Records the reason and the stop flag as one string: reason "cleanup" with stop set becomes
    // "cleanup stop". It then clears both states, as a real exit would, so a later query in the
    // same clean-up finds live mode already left.
    void _stop_capture_and_clear_active(TransparentOverlay&, const std::string& reason, bool stop) override {
        exits.push_back(reason + (stop ? " stop" : ""));
        capture = false;
        stream_id.reset();
    }
};

TEST_F(OverlayLifecycleTest, TheCleanUpLeavesLiveModeForACaptureOrAStreamIdAlone) {
    const LiveStateCase cases[] = {
        {"neither", false, std::nullopt, false},
        {"only a stream id", false, std::string("st-9"), true},
        {"only a capture", true, std::nullopt, true},
        {"both", true, std::string("st-9"), true},
    };
    for (const LiveStateCase& c : cases) {
        // The test keeps its own shared pointer, so the recorded exits can be read after the
        // controller has been handed to the overlay.
        auto controller = std::make_shared<LiveStateController>();
        controller->capture = c.capture;
        controller->stream_id = c.stream_id;
        OverlaySubsystems subsystems;
        subsystems.controller = controller;
        // Built directly, without make_overlay(), because the scripted controller has to be passed
        // in. This overlay is neither shown nor given time to load, so the clean-up also has to
        // cope with that state.
        overlay_ = new TransparentOverlay(true, test_environment(config_.path()), subsystems);
        overlay_->cleanup();
        // Comparing the whole list also catches a second exit or a different reason, not just a
        // missing one.
        EXPECT_EQ(controller->exits,
                  c.leaves_live_mode ? std::vector<std::string>{"cleanup stop"} : std::vector<std::string>{})
            << c.name;
        // Deleted before the next round assigns overlay_ again. A QPointer does not own its
        // object, so overwriting it would leak the previous overlay.
        delete overlay_.data();
    }
}

TEST_F(OverlayLifecycleTest, QuitClosesEveryWindowStopsTheServersAndEndsTheLoop) {
    TransparentOverlay& o = make_overlay();
    give_tray_icon();
    AuthNotifier notifier;
    ASSERT_TRUE(start_global_callback_server(&notifier));
    // A window with no tie to the island. If it is hidden afterwards, the quit reached the
    // application's other windows and not just its own.
    auto other = std::make_unique<QWidget>();
    other->show();
    LogCapture logs;
    // Zero is the normal exit code. Had the quit hidden the windows without ending the loop, the
    // guard would have returned -99.
    EXPECT_EQ(run_until_quit([&] { o.quit_application(); }), 0);
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[SHUTDOWN] Quit solicitado desde el menú del tray"));
    EXPECT_FALSE(other->isVisible());
    EXPECT_FALSE(tray_->isVisible());
    EXPECT_FALSE(o.isVisible());
    EXPECT_FALSE(callback_server_running());
    EXPECT_FALSE(port_open(port_));
    EXPECT_TRUE(o.overlay_shut_down());
    // Neither a second quit nor a restart starts again.
    EXPECT_EQ(run_until_quit(
                  [&] {
                      // Both requests come after a completed quit. The loop running into its 600
                      // ms limit shows that neither ended it again, and the relaunch count of 0
                      // shows that the restart did not get through either.
                      o.quit_application();
                      o.restart_application();
                  },
                  600),
              -99);
    EXPECT_EQ(relaunch_.calls, 0);
}

TEST_F(OverlayLifecycleTest, RestartReleasesEverythingBeforeTheRelaunchAndEndsWhenItFails) {
    TransparentOverlay& o = make_overlay();
    give_tray_icon();
    AuthNotifier notifier;
    ASSERT_TRUE(start_global_callback_server(&notifier));
    LogCapture logs;
    // The recording relaunch returns, as a failed one does: the program ends with 1.
    EXPECT_EQ(run_until_quit([&] { o.restart_application(); }), 1);
    ASSERT_EQ(relaunch_.calls, 1);
    // These values were recorded inside the relaunch callback. Checking the ports and windows
    // after the loop would show that they were released, but not that this happened before the new
    // process was to start and need the same ports.
    EXPECT_FALSE(relaunch_.page_server_open);
    EXPECT_FALSE(relaunch_.callback_running);
    EXPECT_FALSE(relaunch_.island_visible);
    EXPECT_FALSE(relaunch_.tray_visible);
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[RESTART] Reinicio solicitado desde Preferencias"));
    EXPECT_TRUE(logs.contains(LogLevel::Error, "[RESTART] El programa termina: no se pudo relanzar")) << logs.dump();
    // A restart that has already run is not repeated: the loop times out and the count stays at 1.
    EXPECT_EQ(run_until_quit([&] { o.restart_application(); }, 600), -99);
    EXPECT_EQ(relaunch_.calls, 1);
}

TEST_F(OverlayLifecycleTest, ClosingWithAVisibleTrayIconOnlyHides) {
    TransparentOverlay& o = make_overlay();
    give_tray_icon();
    StreamCapture out(1);
    // Here the timeout is the expected result. Hiding must leave the loop running, the overlay not
    // shut down and the page server reachable.
    EXPECT_EQ(run_until_quit([&] { o.close(); }, 600), -99);
    EXPECT_NE(out.text().find("[CLOSE_EVENT] Usuario cerró ventana - ocultando al tray\n"), std::string::npos);
    EXPECT_FALSE(o.isVisible());
    EXPECT_FALSE(o.overlay_shut_down());
    EXPECT_TRUE(port_open(port_));
}

TEST_F(OverlayLifecycleTest, ClosingWithoutATrayIconCleansUpAndQuits) {
    TransparentOverlay& o = make_overlay();
    StreamCapture out(1);
    // No tray icon was given, so hiding would leave the user no way back to the window. The same
    // close() call therefore ends the loop with 0.
    EXPECT_EQ(run_until_quit([&] { o.close(); }), 0);
    EXPECT_NE(out.text().find("[CLOSE_EVENT] Cerrando aplicación completamente\n"), std::string::npos);
    EXPECT_FALSE(o.isVisible());
    EXPECT_TRUE(o.overlay_shut_down());
    EXPECT_FALSE(port_open(port_));
}

TEST_F(OverlayLifecycleTest, AHandOverCloseCleansUpWithoutQuitting) {
    TransparentOverlay& o = make_overlay();
    // The resources are released as in a full close, but the loop goes on until the guard ends it,
    // leaving the application running for whoever takes over.
    EXPECT_EQ(run_until_quit([&] { o.close_for_handover(); }, 600), -99);
    EXPECT_FALSE(o.isVisible());
    EXPECT_FALSE(port_open(port_));
}

// The modifiers vary within both groups to show that they make no difference: Shift+Q still hides
// beside a tray icon, and Ctrl+Q still quits without one.
struct KeyCase {
    Qt::KeyboardModifiers modifiers;
    bool tray;
};

TEST_F(OverlayLifecycleTest, TheQKeyHidesBesideATrayIconElseCleansUpAndQuits) {
    const KeyCase cases[] = {
        {Qt::NoModifier, true}, {Qt::ShiftModifier, true}, {Qt::NoModifier, false}, {Qt::ControlModifier, false}};
    for (const KeyCase& c : cases) {
        TransparentOverlay& o = make_overlay();
        if (c.tray) give_tray_icon();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Q, c.modifiers, "q");
        // sendEvent() delivers synchronously and does not take ownership, so an event on the stack
        // is fine. A hide has to wait out the whole limit, hence 600 ms. A quit returns as soon as
        // it happens, so its 8000 ms is just an upper bound.
        const int rc = run_until_quit([&] { QCoreApplication::sendEvent(&o, &press); }, c.tray ? 600 : 8000);
        EXPECT_TRUE(press.isAccepted());
        if (c.tray) {
            EXPECT_EQ(rc, -99);
            EXPECT_FALSE(o.isVisible());
            EXPECT_TRUE(port_open(port_));
        } else {
            // Cleaned up and quit; the window itself is left to the quit.
            EXPECT_EQ(rc, 0);
            EXPECT_TRUE(o.overlay_shut_down());
            EXPECT_FALSE(port_open(port_));
        }
        delete overlay_.data();
        delete tray_;
        // Needed because tray_ is a plain pointer: TearDown would delete the icon a second time.
        tray_ = nullptr;
    }
}

TEST_F(OverlayLifecycleTest, TypingQIntoATextFieldOfThePageNeitherHidesNorQuits) {
    TransparentOverlay& o = make_overlay();
    o.activateWindow();
    QWebEnginePage* page = o.web_view()->page();
    // The script's last expression tells whether the new field really has the focus, and that is
    // what the assertion checks. Without focus the keys would go nowhere and the test would prove
    // nothing.
    ASSERT_TRUE(js(page,
                   "var f=document.createElement('input');f.id='probe-field';"
                   "f.style='position:fixed;left:10px;top:10px;width:200px;height:30px;z-index:99999';"
                   "document.body.appendChild(f);f.focus();document.activeElement===f"));
    o.web_view()->setFocus();
    ASSERT_TRUE(wait_until([&] { return o.web_view()->focusProxy() != nullptr; }, 5000));
    // The web view passes keyboard focus to an inner widget, its focus proxy. Keys sent to the
    // view itself would not take the path that real typing takes.
    QWidget* target = o.web_view()->focusProxy();
    const int rc = run_until_quit(
        [&] {
            for (int i = 0; i < 3; ++i) {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, "q");
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_Q, Qt::NoModifier, "q");
                QCoreApplication::sendEvent(target, &press);
                QCoreApplication::sendEvent(target, &release);
            }
        },
        3000);
    // The run lasts the full three seconds. That leaves the keys time to reach the page, which
    // handles them asynchronously, and gives any wrong hide or quit time to happen.
    EXPECT_EQ(rc, -99);
    // The text "qqq" proves that the three presses arrived once each. If the page gives no answer,
    // the empty QVariant becomes an empty string and the comparison fails without throwing.
    EXPECT_EQ(js(page, "document.getElementById('probe-field').value").value_or(QVariant()).toString(), "qqq");
    EXPECT_TRUE(o.isVisible());
    EXPECT_FALSE(o.overlay_shut_down());
}

TEST_F(OverlayLifecycleTest, LosingTheUserDismissesThePageMenusAndTriggersReachThePage) {
    TransparentOverlay& o = make_overlay();
    QWebEnginePage* page = o.web_view()->page();
    // The page counts dismissals and collects trigger names, so the checks below look at what
    // arrived in the page and not at what was sent. The closing true gives the assertion a value
    // to test.
    ASSERT_TRUE(
        js(page,
           "window.__dismissed=0;window.addEventListener('island-dismiss-menus',function(){window.__dismissed++;});"
           "window.__triggers=[];window.onTriggerReceived=function(t){window.__triggers.push(t);};true"));
    o._on_application_state_changed(Qt::ApplicationActive);
    o._on_application_state_changed(Qt::ApplicationInactive);
    o.force_island_idle("test");  // no gate holds the dismissal back
    o._on_application_state_changed(Qt::ApplicationHidden);
    // Three state changes were reported, but two dismissals are expected: one for Inactive and one
    // for Hidden. Becoming active adds none.
    ASSERT_TRUE(wait_until([&] { return js_json(page, "window.__dismissed") == Json(2); }, 5000))
        << js_json(page, "window.__dismissed").dump();
    // Both kinds of quote and a backslash would break a script that pasted the name in unescaped.
    // The name has to come out of the page exactly as it went in.
    const std::string name = "it's a \"quoted\" \\ name";
    {
        StreamCapture out(1);
        o.send_trigger_to_frontend(name);
        EXPECT_NE(out.text().find("[TRIGGER] Trigger '" + name + "' enviado al frontend\n"), std::string::npos);
    }
    ASSERT_TRUE(wait_until([&] { return js_json(page, "window.__triggers").size() == 1; }, 5000));
    EXPECT_EQ(js_json(page, "window.__triggers"), Json::array({name}));
}

TEST_F(OverlayLifecycleTest, PreferencesPersistedBeforeARestartKeepEveryOtherKey) {
    TransparentOverlay& o = make_overlay();
    Json before = o.widget_settings();
    // Changed in memory first, while the call below passes contentProtection alone. The saved file
    // must therefore combine the current settings with that one key, not just write what it was
    // given.
    before["appearance"] = "glass";
    o.set_widget_settings(before);
    LogCapture logs;
    o.persist_widget_preferences_before_restart(Json{{"contentProtection", false}});
    // Read back from disk through the normal loader, so this checks the file itself. The overlay's
    // copy in memory is compared separately.
    const Json saved = load_widget_config([this] { return config_.path(); });
    Json expected = before;
    expected["contentProtection"] = false;
    EXPECT_EQ(saved, expected);
    EXPECT_EQ(o.widget_settings(), expected);
    EXPECT_TRUE(logs.contains(
        LogLevel::Info,
        "[RESTART] Preferencias del widget persistidas antes de relanzar (contentProtection=False, appearance=glass)"))
        << logs.dump();
}

}  // namespace
}  // namespace island_test

}  // namespace stelvane
