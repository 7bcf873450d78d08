// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 300
// The chat panel of a signed-in island on a private X server with a window
// manager (openbox), driven by the real pointer (xdotool): a press, drag and
// release on each resize target of a right- and a left-anchored panel, and on
// the shipped page's title bar, each saved to chat_widget_config.json and
// sent to the page without the panel ever hiding; the page's appearance and
// the glass following the island's; and the panel stepping behind a popup of
// the program with the island and coming back on top with it. Screenshots of
// the resized panel at each edge and in the glass appearance go to
// test-output/island.
#include <gtest/gtest.h>

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QPropertyAnimation>
#include <QScreen>
#include <QWebEnginePage>
#include <memory>

#include "app/helpers/chat_widget_config.h"
#include "app/helpers/window_stacking.h"
#include "app/ui/chat_resize_handle.h"
#include "app/ui/chat_widget_overlay.h"
#include "base/files.h"
#include "base/py_json.h"
#include "island/hosts/chat_widget_host.h"
#include "island/island_test_support.h"
#include "island/window/island_stacking.h"
#include "support/env_guard.h"
#include "support/private_display.h"
#include "support/window_manager.h"

namespace stelvane {

namespace {

const PrivateDisplayRequest chat_widget_pointer_display({"1600x900x24"}, true);

// Every rectangle the host hands the glass, and its removal.
struct GlassLog {
    std::vector<ChatGlassRect> rects;
    int removed = 0;
};

class RecordingGlass final : public ChatGlass {
public:
    explicit RecordingGlass(std::shared_ptr<GlassLog> log) : log_(std::move(log)) {}
    void set_rect(int x, int y, int w, int h, double radius, double shoulder, const std::string& shape) override {
        log_->rects.push_back({x, y, w, h, radius, shoulder, shape});
    }
    void remove() override { ++log_->removed; }

private:
    std::shared_ptr<GlassLog> log_;
};

// Counts the panel window's hide events.
class HideCounter final : public QObject {
public:
    int hides = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide) ++hides;
        return false;
    }
};

class ChatWidgetPointerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(chat_widget_pointer_display.ok());
        env_ = new EnvGuard;
        folder_ = new TempDir;
        env_->set("APPDATA", folder_->file("roaming"));
        env_->set("LOCALAPPDATA", folder_->file("local"));
        glass_ = std::make_shared<GlassLog>();
        host_ = std::make_shared<ChatWidgetHost>();
        host_->set_glass_factory([](QWidget*, bool) { return std::make_unique<RecordingGlass>(glass_); });
        OverlaySubsystems subsystems;
        subsystems.chat = host_;
        overlay_ = new TransparentOverlay(false, island_test::test_environment(folder_->path()), subsystems);
        overlay_->show();
        ASSERT_TRUE(wait_until([] { return overlay_->page_loaded(); }, PAGE_LOAD_BOUND_MS));
        QDir().mkpath(QString::fromStdString(island_test::output_folder()));
    }
    static void TearDownTestSuite() {
        host_->_shutdown_chat_widget(*overlay_);
        delete overlay_;
        overlay_ = nullptr;
        host_.reset();
        delete folder_;
        delete env_;
    }
    void TearDown() override {
        if (host_->chat_widget()) host_->set_chat_widget_enabled(*overlay_, false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A fresh panel at the given edge, out and at rest, its page ready and watched.
    static ChatWidgetOverlay* open_panel(const std::string& side) {
        Json settings = overlay_->chat_widget_settings();
        settings["anchorSide"] = side;
        settings["autoHideDelaySeconds"] = 3600;
        settings["widthPx"] = 412;
        settings["heightPx"] = 780;
        settings["topOffsetPx"] = 20;
        overlay_->set_chat_widget_settings(settings);
        host_->set_chat_widget_enabled(*overlay_, true);
        auto* panel = dynamic_cast<ChatWidgetOverlay*>(host_->chat_widget());
        if (!panel) return nullptr;
        if (!wait_until([&] { return panel->native_ready() && !panel->hidden(); }, 30000)) return nullptr;
        if (!wait_until([&] { return panel->animation()->state() != QAbstractAnimation::Running; })) return nullptr;
        run(panel,
            "window.__cfg=[];window.__vis=[];var w=window.diduzUhatWidget,r=w.receive;"
            "w.receive=function(n,p){if(n==='chat:widget:config')window.__cfg.push(p);"
            "if(n==='chat:widget:visibility')window.__vis.push(p);return r.apply(this,arguments);};true");
        process_events_for(200);
        return panel;
    }
    static Json run(ChatWidgetOverlay* panel, const std::string& script) {
        auto result = std::make_shared<std::optional<QVariant>>();
        panel->page()->runJavaScript(QString::fromStdString(script), [result](const QVariant& v) { *result = v; });
        wait_until([&] { return result->has_value(); }, 10000);
        if (!result->has_value()) return Json();
        return py_loads((*result)->toString().toStdString());
    }
    // What the file holds now; null when there is none.
    static Json saved() {
        const std::optional<std::string> text = read_file(chat_widget_config_path(folder_->path()));
        if (!text) return Json();
        const Json data = py_loads(*text);
        return data.is_object() ? data.value("chatWidget", Json()) : Json();
    }
    static void forget_saved() { QFile::remove(QString::fromStdString(chat_widget_config_path(folder_->path()))); }
    // A drag may run past the screen's edge (the pointer stops there): "--"
    // lets xdotool take a negative x for a coordinate rather than an option.
    static void drag(QPoint from, QPoint delta, const std::function<bool()>& pressed = {}) {
        EXPECT_TRUE(xdotool({"mousemove", "--", QString::number(from.x()), QString::number(from.y())}));
        process_events_for(150);
        xdotool({"mousedown", "1"});
        if (pressed) {
            EXPECT_TRUE(wait_until(pressed, 5000)) << "the press did not start the gesture";
        }
        process_events_for(60);
        for (int step = 1; step <= 4; ++step) {
            EXPECT_TRUE(xdotool({"mousemove", "--", QString::number(from.x() + delta.x() * step / 4),
                                 QString::number(from.y() + delta.y() * step / 4)}));
            process_events_for(60);
        }
        xdotool({"mouseup", "1"});
    }
    static void screenshot(const std::string& name) {
        process_events_for(300);
        QProcess::execute(
            "import", {"-window", "root", QString::fromStdString(island_test::output_folder() + "/" + name + ".png")});
    }

    struct Gesture {
        int target;
        QPoint delta;
        int width, height, top;  // what the panel holds and stores afterwards
    };
    static void run_gestures(ChatWidgetOverlay* panel, const std::string& side, const std::vector<Gesture>& gestures) {
        const QRect a = panel->_screen()->availableGeometry();
        HideCounter hides;
        panel->installEventFilter(&hides);
        for (const Gesture& g : gestures) {
            SCOPED_TRACE(side + " target " + std::to_string(g.target));
            panel->update_settings({{"widthPx", 412}, {"heightPx", 780}, {"topOffsetPx", 20}}, false);
            process_events_for(150);
            ResizeHandle* handle = panel->resize_handles()[static_cast<std::size_t>(g.target)];
            ASSERT_TRUE(handle->isVisible());
            // The settings just given reach the page as a config of their own:
            // count from after it, however long a loaded machine takes to deliver it.
            ASSERT_TRUE(wait_until(
                [&] { return !panel->delivery().in_flight() && panel->delivery().queued_count() == 0; }, 30000));
            const int configs = run(panel, "JSON.stringify(window.__cfg.length)").get<int>();
            forget_saved();
            drag(handle->mapToGlobal(handle->rect().center()), g.delta, [&] { return panel->interactive_resizing(); });
            ASSERT_TRUE(wait_until([&] { return !panel->interactive_resizing(); }, 5000));
            process_events_for(150);
            EXPECT_EQ(panel->width(), g.width);
            EXPECT_EQ(panel->height(), g.height);
            EXPECT_EQ(panel->y(), a.top() + g.top);
            if (side == "left") {
                EXPECT_EQ(panel->geometry().left(), a.left());
            } else {
                EXPECT_EQ(panel->geometry().right(), a.right());
            }
            EXPECT_LE(panel->geometry().bottom(), a.bottom());
            const Json stored = saved();
            EXPECT_EQ(stored["widthPx"], g.width);
            EXPECT_EQ(stored["heightPx"], g.height);
            EXPECT_EQ(stored["topOffsetPx"], g.top);
            EXPECT_EQ(stored["enabled"], true);
            EXPECT_TRUE(wait_until(
                [&] { return run(panel, "JSON.stringify(window.__cfg.length)") == Json(configs + 1); }, 30000));
            const Json last = run(panel, "JSON.stringify(window.__cfg[window.__cfg.length-1])");
            EXPECT_EQ(last["widthPx"], g.width);
            EXPECT_EQ(last["heightPx"], g.height);
            EXPECT_EQ(last["topOffsetPx"], g.top);
            screenshot("chat-resize-" + side + "-target" + std::to_string(g.target));
        }
        EXPECT_EQ(hides.hides, 0);
        EXPECT_FALSE(panel->hidden());
        EXPECT_EQ(run(panel, "JSON.stringify(window.__vis.filter(function(v){return v.hidden;}).length)"), Json(0));
        panel->removeEventFilter(&hides);
    }

    static inline EnvGuard* env_ = nullptr;
    static inline TempDir* folder_ = nullptr;
    static inline std::shared_ptr<GlassLog> glass_;
    static inline std::shared_ptr<ChatWidgetHost> host_;
    static inline TransparentOverlay* overlay_ = nullptr;
};

TEST_F(ChatWidgetPointerTest, EachExposedEdgeOfARightAnchoredPanelResizesWithinItsBounds) {
    ChatWidgetOverlay* panel = open_panel("right");
    ASSERT_TRUE(panel);
    run_gestures(panel, "right",
                 {
                     {0, {0, -60}, 412, 800, 0},      // the top stops at the available area's top
                     {1, {0, 300}, 412, 880, 20},     // the bottom stops at the available area's bottom
                     {2, {-100, 0}, 512, 780, 20},    // the exposed side, above the ear
                     {3, {200, 0}, 300, 780, 20},     // below the ear; the minimum width wins
                     {4, {-50, 40}, 462, 740, 60},    // the top corner
                     {5, {-30, -100}, 442, 680, 20},  // the bottom corner
                 });
}

TEST_F(ChatWidgetPointerTest, EachExposedEdgeOfALeftAnchoredPanelResizesWithinItsBounds) {
    ChatWidgetOverlay* panel = open_panel("left");
    ASSERT_TRUE(panel);
    run_gestures(panel, "left",
                 {
                     {0, {0, 40}, 412, 740, 60},
                     {1, {0, -500}, 412, 360, 20},  // the minimum height wins
                     {2, {100, 0}, 512, 780, 20},
                     {3, {-600, 0}, 300, 780, 20},
                     {4, {700, -10}, 900, 790, 10},  // at most 900 wide
                     {5, {-30, 60}, 382, 840, 20},
                 });
}

TEST_F(ChatWidgetPointerTest, ThePagesTitleBarDragsThePanelOnlyVerticallyWithinTheAvailableArea) {
    ChatWidgetOverlay* panel = open_panel("right");
    ASSERT_TRUE(panel);
    const QRect a = panel->_screen()->availableGeometry();
    HideCounter hides;
    panel->installEventFilter(&hides);
    struct Case {
        int dy;
        int top;
    };
    for (const Case& c : std::vector<Case>{{90, 110}, {-300, 0}, {600, a.height() - 780}}) {
        SCOPED_TRACE(c.dy);
        panel->update_settings({{"topOffsetPx", 20}}, false);
        process_events_for(150);
        const int x = panel->x();
        forget_saved();
        const Json title = run(panel,
                               "JSON.stringify((function(){var r=document.getElementById('headTitle')"
                               ".getBoundingClientRect();return [r.left+r.width/2,r.top+r.height/2];})())");
        ASSERT_TRUE(title.is_array());
        const QPoint from = panel->mapToGlobal(
            QPoint(static_cast<int>(title[0].get<double>()), static_cast<int>(title[1].get<double>())));
        std::vector<int> xs;
        drag(from, QPoint(0, c.dy), [&] { return panel->vertical_dragging(); });
        ASSERT_TRUE(wait_until(
            [&] {
                xs.push_back(panel->x());
                return !panel->vertical_dragging();
            },
            5000))
            << "the drag did not end at the release";
        for (int seen : xs) EXPECT_EQ(seen, x);
        EXPECT_EQ(panel->x(), x);
        EXPECT_EQ(panel->y(), a.top() + c.top);
        EXPECT_EQ(saved()["topOffsetPx"], c.top);
        EXPECT_TRUE(wait_until([&] {
            return run(panel,
                       "JSON.stringify(window.__cfg.length ? window.__cfg[window.__cfg.length-1].topOffsetPx : -1)") ==
                   Json(c.top);
        }));
    }
    EXPECT_EQ(hides.hides, 0);
    EXPECT_FALSE(panel->hidden());
    panel->removeEventFilter(&hides);
}

TEST_F(ChatWidgetPointerTest, ThePageAndTheGlassFollowTheIslandsAppearance) {
    ChatWidgetOverlay* panel = open_panel("right");
    ASSERT_TRUE(panel);
    Json island = overlay_->widget_settings();
    island["appearance"] = " GLASS ";
    overlay_->set_widget_settings(island);
    glass_->rects.clear();
    host_->apply_chat_appearance(*overlay_, "");
    EXPECT_TRUE(wait_until([&] { return run(panel, "JSON.stringify(document.body.dataset.appearance)") == "glass"; }));
    ASSERT_FALSE(glass_->rects.empty());
    EXPECT_TRUE(glass_->rects.back() == (ChatGlassRect{12, 0, 400, 780, 26, 0, "panel-flat-right"}));
    screenshot("chat-glass-right");
    // Sliding in, the glass follows the card on every frame, and hides at the ear.
    glass_->rects.clear();
    panel->conceal("test");
    ASSERT_TRUE(wait_until([&] { return panel->animation()->state() != QAbstractAnimation::Running; }));
    ASSERT_GE(glass_->rects.size(), 3u);
    EXPECT_GT(glass_->rects[glass_->rects.size() / 2].x, 12);
    EXPECT_EQ(glass_->rects.back().w, 0);
    panel->reveal("test");
    ASSERT_TRUE(wait_until([&] { return panel->animation()->state() != QAbstractAnimation::Running; }));
    EXPECT_TRUE(glass_->rects.back() == (ChatGlassRect{12, 0, 400, 780, 26, 0, "panel-flat-right"}));

    // Any other word is dark and hides the glass.
    island["appearance"] = "blue";
    overlay_->set_widget_settings(island);
    host_->apply_chat_appearance(*overlay_, "");
    EXPECT_TRUE(wait_until([&] { return run(panel, "JSON.stringify(document.body.dataset.appearance)") == "dark"; }));
    EXPECT_EQ(glass_->rects.back().w, 0);
    // A hidden panel hides the glass whatever the appearance.
    island["appearance"] = "glass";
    overlay_->set_widget_settings(island);
    host_->apply_chat_appearance(*overlay_, "");
    EXPECT_GT(glass_->rects.back().w, 0);
    panel->hide();
    EXPECT_EQ(glass_->rects.back().w, 0);
    panel->show_panel();
    // Disabling takes the glass away with the panel.
    const int removed = glass_->removed;
    host_->set_chat_widget_enabled(*overlay_, false);
    EXPECT_EQ(glass_->removed, removed + 1);
    EXPECT_EQ(host_->chat_vibrancy(), nullptr);
    island["appearance"] = "dark";
    overlay_->set_widget_settings(island);
}

TEST_F(ChatWidgetPointerTest, ADisplayChangePlacesThePanelAtOnceAndTellsItsPage) {
    // Without a panel there is nothing to place or raise.
    host_->reposition_chat_widget(*overlay_);
    EXPECT_FALSE(host_->set_chat_widget_stack_topmost(*overlay_, true));
    ChatWidgetOverlay* panel = open_panel("left");
    ASSERT_TRUE(panel);
    const QRect placed = panel->geometry();
    panel->move(500, 300);
    const int configs = run(panel, "JSON.stringify(window.__cfg.length)").get<int>();
    host_->reposition_chat_widget(*overlay_);
    EXPECT_EQ(panel->geometry(), placed);
    EXPECT_EQ(panel->content_host()->pos(), QPoint(0, 0));
    EXPECT_NE(panel->animation()->state(), QAbstractAnimation::Running);
    EXPECT_TRUE(wait_until([&] { return run(panel, "JSON.stringify(window.__cfg.length)") == Json(configs + 1); }));
    const Json config = run(panel, "JSON.stringify(window.__cfg[window.__cfg.length-1])");
    EXPECT_EQ(config["anchorSide"], "left");
    EXPECT_TRUE(config["activeScreenName"].is_string());
    EXPECT_EQ(config["availableScreens"].size(), 1u);
}

// With the pointer standing still away from the panel its hover poll stops;
// the panel still hides when its delay is over, and pointing at its ear
// brings it back out.
TEST_F(ChatWidgetPointerTest, WithThePointerStillThePanelHidesAfterItsDelayAndItsEarStillAnswers) {
    ChatWidgetOverlay* panel = open_panel("right");
    ASSERT_TRUE(panel);
    ASSERT_TRUE(xdotool({"mousemove", "100", "800"}));
    panel->update_settings({{"autoHideDelaySeconds", 3}}, false);
    panel->reveal("test");
    ASSERT_TRUE(wait_until([&] { return panel->hover_asleep(); }, 5000)) << "the hover poll never stopped";
    ASSERT_FALSE(panel->hidden());
    EXPECT_TRUE(wait_until([&] { return panel->hidden(); }, 8000)) << "the panel did not hide after its delay";
    ASSERT_TRUE(wait_until([&] { return panel->animation()->state() != QAbstractAnimation::Running; }));
    EXPECT_TRUE(wait_until([&] { return panel->hover_asleep(); }, 5000));
    const QRect a = panel->_screen()->availableGeometry();
    ASSERT_TRUE(
        xdotool({"mousemove", QString::number(a.right() - 2), QString::number(panel->y() + panel->height() / 2)}));
    EXPECT_TRUE(wait_until([&] { return !panel->hidden(); }, 5000)) << "the ear did not bring the panel out";
}

TEST_F(ChatWidgetPointerTest, ThePanelStepsBehindAPopupWithTheIslandAndComesBackOnTop) {
    ChatWidgetOverlay* panel = open_panel("right");
    ASSERT_TRUE(panel);
    ASSERT_TRUE(wait_until([&] { return is_window_topmost(panel) == std::optional<bool>(true); }, 10000));
    IslandStacking& stacking = island_stacking(*overlay_);
    auto popup = std::make_unique<QWidget>();
    popup->setWindowTitle("connect");
    popup->setGeometry(900, 100, 600, 600);  // over the panel
    auto other = std::make_unique<QWidget>();
    other->setWindowTitle("another application");
    other->setGeometry(100, 500, 300, 200);
    stacking._register_popup_for_island(popup.get());
    popup->show();
    popup->activateWindow();
    ASSERT_TRUE(wait_until([&] { return stacking.lowered(); }, 10000));
    EXPECT_TRUE(wait_until([&] { return is_window_topmost(panel) == std::optional<bool>(false); }));
    EXPECT_TRUE(wait_until([&] { return stacked_above(*popup, *panel); })) << "the popup is not above the panel";
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(panel->hidden());

    // A panel shown while the island is lowered goes behind the popup too.
    host_->set_chat_widget_enabled(*overlay_, false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    panel = open_panel("right");
    ASSERT_TRUE(panel);
    EXPECT_TRUE(wait_until([&] { return is_window_topmost(panel) == std::optional<bool>(false); }));
    popup->activateWindow();
    EXPECT_TRUE(wait_until([&] { return stacked_above(*popup, *panel); })) << "the new panel is above the popup";

    // The user goes elsewhere: island and panel are back on top of both.
    other->show();
    other->activateWindow();
    ASSERT_TRUE(wait_until([&] { return !stacking.lowered(); }, 10000));
    EXPECT_TRUE(wait_until([&] { return is_window_topmost(panel) == std::optional<bool>(true); }));
    EXPECT_TRUE(wait_until([&] { return stacked_above(*panel, *popup) && stacked_above(*panel, *other); }));
    popup.reset();
    EXPECT_FALSE(stacking.lowered());
}

}  // namespace

}  // namespace stelvane
