// ctest: TIMEOUT 180
// The chat panel's settings while it runs, in its real web view with the
// shipped page under Xvfb and an injected clock: the auto-hide deadline after
// each control, what the page's settings slots save and push, previews that
// do neither, pushed preferences without a save, `enabled` that no path
// changes, the topmost band through the stacking layer, the native macOS
// window calls on a recording stand-in, and the vertical drag and the resize
// driven through their own operations with a scripted pointer.
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QWebEngineView>
#include <stdexcept>

#include "app/ui/chat_resize_handle.h"
#include "base/log_capture.h"
#include "chat_panel_fixture.h"
#include "platform/fake_native_windows.h"
#include "platform/panel_window_native.h"

namespace stelvane {
namespace chat_panel_test {
namespace {

double fake_now = 1000.0;
QPoint fake_pointer;
Qt::MouseButtons fake_buttons = Qt::NoButton;

class RecordingPanelNative final : public PanelWindowNative {
public:
    bool available() const override { return true; }
    void* native_window(QWidget*) override { return this; }
    void apply_overlay_config(void*) override { calls().add("native config"); }
    void make_key_window(void*) override {
        calls().add("native key");
        if (fail_key) throw std::runtime_error("no key window");
    }
    bool fail_key = false;
};

class ChatWidgetLiveSettingsTest : public ChatPanelTest {
public:
    static void SetUpTestSuite() {
        start_panel(8800, [](ChatWidgetOverlay& panel) {
            panel.set_clock([] { return fake_now; });
            panel.show_panel();
        });
        ASSERT_TRUE(wait_until([] { return panel_->animation()->state() != QAbstractAnimation::Running; }));
    }
    static void TearDownTestSuite() { stop_panel(); }

protected:
    void SetUp() override {
        ASSERT_TRUE(wait_delivered());
        panel_->set_pointer_source({});
        panel_->set_mouse_buttons_source({});
        panel_->update_settings({{"pinned", false},
                                 {"autoHideDelaySeconds", 3600},
                                 {"widthPx", 412},
                                 {"heightPx", 780},
                                 {"topOffsetPx", 20}},
                                false);
        if (panel_->hidden()) panel_->reveal("test");
        ASSERT_TRUE(wait_until([] { return panel_->animation()->state() != QAbstractAnimation::Running; }));
        ASSERT_TRUE(wait_delivered());
        clear_log();
        calls().take();
    }
    void TearDown() override {
        panel_->set_pointer_source({});
        panel_->set_mouse_buttons_source({});
        set_panel_window_native(nullptr);
        set_native_windows(nullptr);
    }
    static int configs_pushed() {
        wait_delivered();
        int n = 0;
        for (const Json& e : page_log())
            if (e.is_array() && e[0] == "chat:widget:config") ++n;
        return n;
    }
    static std::vector<std::string> saves() {
        process_events_for(30);
        std::vector<std::string> out;
        for (std::string& l : calls().take())
            if (l.rfind("settings_changed", 0) == 0) out.push_back(l);
        return out;
    }
};

TEST_F(ChatWidgetLiveSettingsTest, EachControlLeavesTheAutoHideDeadlineAsItShould) {
    panel_->set_auto_hide_seconds(8);
    struct Step {
        const char* label;
        std::function<void()> act;
        double expected;  // < 0: unchanged
    };
    const std::vector<Step> steps = {
        {"unpinned, new delay 20", [] { panel_->set_auto_hide_seconds(20); }, 1020.0},
        {"pin", [] { panel_->set_pinned(true); }, 0.0},
        {"delay while pinned", [] { panel_->set_auto_hide_seconds(30); }, -1},
        {"composer unfocused while pinned", [] { panel_->set_composer_focused(false); }, 0.0},
        {"unpin", [] { panel_->set_pinned(false); }, 1030.0},
        {"apply preferences",
         [] {
             panel_->update_settings({{"showTimestamps", false}}, false);
         },
         -1},
        {"preview of the delay",
         [] {
             panel_->preview_settings({{"autoHideDelaySeconds", 45}});
         },
         1045.0},
        {"preview of something else",
         [] {
             panel_->preview_settings({{"fontSize", 15}});
         },
         -1},
        {"composer focused", [] { panel_->set_composer_focused(true); }, 0.0},
        {"composer unfocused", [] { panel_->set_composer_focused(false); }, 1045.0},
    };
    for (const Step& step : steps) {
        const double before = panel_->hide_deadline();
        step.act();
        EXPECT_DOUBLE_EQ(panel_->hide_deadline(), step.expected < 0 ? before : step.expected) << step.label;
    }
    // Pinning reveals a collapsed panel.
    panel_->conceal("test");
    ASSERT_TRUE(panel_->hidden());
    panel_->set_pinned(true);
    EXPECT_FALSE(panel_->hidden());
    // A second pin without persisting does nothing at all.
    ASSERT_TRUE(wait_delivered());
    clear_log();
    panel_->set_pinned(true);
    EXPECT_EQ(configs_pushed(), 0);
    EXPECT_TRUE(saves().empty());
    panel_->set_pinned(false);
    panel_->set_composer_focused(false);
}

TEST_F(ChatWidgetLiveSettingsTest, PageSettingsSaveOncePreviewsNeitherSaveNorPushAndEnabledNeverMoves) {
    // The page's settings form: one save, one configuration, enabled kept.
    call_slot("updateSettings", "'{\"widthPx\": 2000, \"enabled\": false, \"notASetting\": 1}'");
    EXPECT_EQ(saves().size(), 1u);
    EXPECT_EQ(configs_pushed(), 1);
    EXPECT_EQ(panel_->settings()["widthPx"], 900);
    EXPECT_EQ(panel_->width(), 900);
    EXPECT_FALSE(panel_->settings().contains("notASetting"));
    EXPECT_EQ(panel_->settings()["enabled"], true);

    // A slider frame: applied at once, nothing saved or pushed.
    clear_log();
    call_slot("previewSettings", "'{\"heightPx\": 500, \"enabled\": false}'");
    EXPECT_EQ(panel_->height(), 500);
    EXPECT_TRUE(saves().empty());
    EXPECT_EQ(configs_pushed(), 0);
    EXPECT_EQ(panel_->settings()["enabled"], true);

    // A pushed preference: the panel changes and tells its page, but saves nothing itself.
    clear_log();
    panel_->update_settings({{"widthPx", 640}, {"enabled", false}}, false);
    EXPECT_EQ(panel_->width(), 640);
    EXPECT_TRUE(saves().empty());
    EXPECT_EQ(configs_pushed(), 1);
    EXPECT_EQ(panel_->settings()["enabled"], true);

    // The delay control: clamped, pushed and saved; the pin likewise.
    clear_log();
    call_slot("setAutoHideSeconds", "0");
    EXPECT_EQ(panel_->settings()["autoHideDelaySeconds"], 1);
    call_slot("setAutoHideSeconds", "5000");
    EXPECT_EQ(panel_->settings()["autoHideDelaySeconds"], 3600);
    EXPECT_EQ(saves().size(), 2u);
    EXPECT_EQ(configs_pushed(), 2);
    EXPECT_EQ(panel_->settings()["enabled"], true);
}

TEST_F(ChatWidgetLiveSettingsTest, AFailingSaveIsLoggedAndTheSettingsStayInEffect) {
    ChatWidgetCallbacks callbacks;
    callbacks.settings_changed = [](const Json&) { throw std::runtime_error("disk full"); };
    auto* other = new ChatWidgetOverlay("http://127.0.0.1:9/chat-widget.html", {{"enabled", true}},
                                        std::move(callbacks), nullptr);
    other->show_panel();
    LogCapture log;
    other->set_auto_hide_seconds(42, true);
    EXPECT_TRUE(log.contains_substring("[CHAT_WIDGET] Error guardando preferencias: disk full"));
    EXPECT_EQ(other->settings()["autoHideDelaySeconds"], 42);
    // A panel shutting down is never put into or out of the topmost band.
    auto fake = std::make_shared<FakeNativeWindows>(WindowSystem::X11);
    fake->names[other] = "other";
    set_native_windows(fake);
    EXPECT_TRUE(other->set_stack_topmost(true));
    other->shutdown();
    EXPECT_FALSE(other->set_stack_topmost(true));
    EXPECT_EQ(fake->calls, std::vector<std::string>{"topmost other 1"});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(ChatWidgetLiveSettingsTest, TopmostGoesThroughTheStackingLayerOnlyForAShownPanel) {
    auto fake = std::make_shared<FakeNativeWindows>(WindowSystem::X11);
    fake->names[panel_] = "chat";
    set_native_windows(fake);
    EXPECT_TRUE(panel_->set_stack_topmost(false));
    EXPECT_TRUE(panel_->set_stack_topmost(true));
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"topmost chat 0", "topmost chat 1"}));
    // Collapsed to its ear it is still shown.
    panel_->conceal("test");
    EXPECT_TRUE(panel_->set_stack_topmost(true));
    panel_->hide();
    EXPECT_FALSE(panel_->set_stack_topmost(true));
    EXPECT_EQ(fake->calls.size(), 3u);
    panel_->show_panel();
    ASSERT_TRUE(wait_until([] { return panel_->animation()->state() != QAbstractAnimation::Running; }));
}

TEST_F(ChatWidgetLiveSettingsTest, NativeMacWindowIsConfiguredAtReadyAndMadeKeyForTheComposer) {
    auto native = std::make_shared<RecordingPanelNative>();
    set_panel_window_native(native);
    panel_->on_native_ready();
    EXPECT_TRUE(wait_until([] {
        for (const std::string& l : calls().take())
            if (l == "native config") return true;
        return false;
    }));
    panel_->set_composer_focused(true);
    EXPECT_EQ(calls().take(), std::vector<std::string>{"native key"});
    native->fail_key = true;
    LogCapture log;
    panel_->set_composer_focused(true);
    EXPECT_TRUE(log.contains_substring("[CHAT_WIDGET] No se pudo activar teclado en macOS: no key window"));
    EXPECT_DOUBLE_EQ(panel_->hide_deadline(), 0.0);  // the rest of the focus handling ran
    panel_->set_composer_focused(false);
}

TEST_F(ChatWidgetLiveSettingsTest, VerticalDragFollowsTheCursorWithinTheAvailableAreaAndSavesOnRelease) {
    const QRect a = panel_->_screen()->availableGeometry();
    panel_->set_pointer_source([] { return fake_pointer; });
    panel_->set_mouse_buttons_source([] { return fake_buttons; });
    const int x = panel_->x();
    ASSERT_EQ(panel_->y(), a.y() + 20);

    // Refused while collapsed or resizing; nothing changes.
    panel_->conceal("test");
    EXPECT_FALSE(panel_->begin_vertical_drag(400));
    panel_->reveal("test");
    ASSERT_TRUE(wait_until([] { return panel_->animation()->state() != QAbstractAnimation::Running; }));
    ASSERT_TRUE(panel_->_begin_interactive_resize(Qt::LeftEdge, QPoint(x, 300)));
    EXPECT_FALSE(panel_->begin_vertical_drag(400));
    EXPECT_FALSE(panel_->vertical_dragging());
    panel_->_finish_interactive_resize();
    ASSERT_TRUE(wait_delivered());
    calls().take();
    clear_log();

    fake_pointer = QPoint(x + 100, 400);
    fake_buttons = Qt::LeftButton;
    // The page's own y is not used while the cursor answers.
    ASSERT_TRUE(panel_->begin_vertical_drag(9999));
    EXPECT_FALSE(panel_->begin_vertical_drag(400));  // already dragging
    EXPECT_DOUBLE_EQ(panel_->hide_deadline(), 0.0);
    EXPECT_TRUE(panel_->resize_handles_visible());
    for (ResizeHandle* h : panel_->resize_handles()) EXPECT_FALSE(h->isVisible());
    EXPECT_FALSE(panel_->_begin_interactive_resize(Qt::TopEdge, QPoint(x, 300)));

    struct Move {
        int pointer_y;
        int top;
    };
    const int room = a.height() - panel_->height();
    for (const Move& m : std::vector<Move>{{525, 145}, {-100, 0}, {a.height() + 3000, room}, {410, 30}}) {
        fake_pointer = QPoint(x - 300, m.pointer_y);
        panel_->_poll_vertical_drag();
        EXPECT_EQ(panel_->y(), a.y() + m.top) << m.pointer_y;
        EXPECT_EQ(panel_->x(), x);
        panel_->conceal("autohide");  // refused while dragging
        EXPECT_FALSE(panel_->hidden());
    }
    // The button comes up: the last position is applied, then the drag ends on
    // the timer. The pointer is off the panel, so the hover poll leaves the deadline be.
    fake_pointer = QPoint(x - 300, 460);
    fake_buttons = Qt::NoButton;
    LogCapture log;
    ASSERT_TRUE(wait_until([] { return !panel_->vertical_dragging(); }, 2000));
    EXPECT_FALSE(panel_->vertical_drag_timer()->isActive());
    EXPECT_EQ(panel_->y(), a.y() + 80);
    EXPECT_EQ(panel_->settings()["topOffsetPx"], 80);
    EXPECT_EQ(panel_->settings()["enabled"], true);
    EXPECT_EQ(saves().size(), 1u);
    EXPECT_EQ(configs_pushed(), 1);
    EXPECT_TRUE(log.contains_substring("[CHAT_WIDGET] Movido verticalmente, top=80"));
    EXPECT_DOUBLE_EQ(panel_->hide_deadline(), fake_now + 3600);
    int visible = 0;
    for (ResizeHandle* h : panel_->resize_handles()) visible += h->isVisible() ? 1 : 0;
    EXPECT_EQ(visible, 6);

    // Pinned: no deadline after the drag.
    panel_->set_pinned(true);
    fake_buttons = Qt::NoButton;
    ASSERT_TRUE(panel_->begin_vertical_drag(0));
    ASSERT_TRUE(wait_until([] { return !panel_->vertical_dragging(); }, 2000));
    EXPECT_DOUBLE_EQ(panel_->hide_deadline(), 0.0);
    panel_->set_pinned(false);
}

TEST_F(ChatWidgetLiveSettingsTest, ResizeKeepsTheMonitorEdgeAndStoresTheNewSize) {
    const QRect start = panel_->geometry();
    ASSERT_EQ(start.width(), 412);
    panel_->conceal("test");
    EXPECT_FALSE(panel_->_begin_interactive_resize(Qt::LeftEdge, start.topLeft()));
    panel_->reveal("test");
    // Accepted while the content still slides: the slide is cut short.
    ASSERT_EQ(panel_->animation()->state(), QAbstractAnimation::Running);
    LogCapture log;
    ASSERT_TRUE(panel_->_begin_interactive_resize(Qt::LeftEdge | Qt::BottomEdge, QPoint(start.left(), 500)));
    EXPECT_NE(panel_->animation()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(panel_->content_host()->pos(), QPoint(0, 0));
    EXPECT_DOUBLE_EQ(panel_->hide_deadline(), 0.0);
    panel_->_continue_interactive_resize(QPoint(start.left() - 88, 540));
    EXPECT_EQ(panel_->geometry(), QRect(start.left() - 88, start.top(), 500, 820));
    EXPECT_EQ(panel_->geometry().right(), start.right());
    panel_->conceal("autohide");  // refused while resizing
    EXPECT_FALSE(panel_->hidden());
    ASSERT_TRUE(wait_delivered());
    calls().take();
    clear_log();
    panel_->_finish_interactive_resize();
    EXPECT_EQ(panel_->settings()["widthPx"], 500);
    EXPECT_EQ(panel_->settings()["heightPx"], 820);
    EXPECT_EQ(panel_->settings()["topOffsetPx"], 20);
    EXPECT_EQ(panel_->settings()["enabled"], true);
    EXPECT_EQ(saves().size(), 1u);
    EXPECT_EQ(configs_pushed(), 1);
    EXPECT_TRUE(log.contains_substring("[CHAT_WIDGET] Redimensionado a 500x820, top=20"));
    EXPECT_DOUBLE_EQ(panel_->hide_deadline(), fake_now + 3600);
    // A stray move or release after the end does nothing.
    panel_->_continue_interactive_resize(QPoint(0, 0));
    panel_->_finish_interactive_resize();
    EXPECT_EQ(panel_->width(), 500);
    EXPECT_TRUE(saves().empty());
}

}  // namespace
}  // namespace chat_panel_test
}  // namespace stelvane
