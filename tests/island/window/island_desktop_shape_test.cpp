// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 240
// The island on a plain desktop, the way a streamer meets it: a private X
// server with openbox, a full-screen window of one colour standing in for
// the game, and screenshots of the root window (`import`) judged by pixels,
// without a compositing manager and with xcompmgr started and stopped under
// the running island. The gear menu is opened and every row of it clicked
// with real pointer input after the window grew. Screenshots go to
// test-output/island.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QTimer>
#include <QWebEngineView>
#include <QWidget>
#include <QWindow>
#include <memory>
#include <string>
#include <vector>

#include "app/helpers/window_stacking.h"
#include "app/ui/chat_widget_overlay.h"
#include "island/island_test_support.h"
#include "island/window/island_window_behaviour.h"
#include "island/window/island_window_shape.h"
#include "support/captured_output.h"
#include "support/compositor.h"
#include "support/private_display.h"
#include "support/window_manager.h"

namespace stelvane {

namespace {

const PrivateDisplayRequest island_desktop_display({"1920x1080x24"}, true);

using island_test::js;
using island_test::js_json;

const QColor BACKDROP(46, 139, 87);

// The game: a full-screen window of one colour that counts the presses reaching it.
class Backdrop final : public QWidget {
public:
    Backdrop() : QWidget(nullptr, Qt::FramelessWindowHint) {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, BACKDROP);
        setPalette(p);
    }
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

QImage screenshot(const std::string& name) {
    const QString folder = QString::fromStdString(island_test::output_folder());
    QDir().mkpath(folder);
    const QString path = folder + "/" + QString::fromStdString(name) + ".png";
    QFile::remove(path);
    QProcess p;
    p.start("import", {"-window", "root", path});
    p.waitForFinished(20000);
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

struct Box {
    QRect rect;  // global pixels
    std::string name;
};

class IslandDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(island_desktop_display.ok());
        backdrop_ = new Backdrop();
        // Not the whole screen: openbox takes an undecorated window of the
        // screen's size for a full-screen one and, while it has the focus,
        // stacks it above the "above" layer the island lives in.
        backdrop_->setGeometry(0, 0, 1920, 1040);
        backdrop_->show();
        ASSERT_TRUE(wait_until([] { return backdrop_->windowHandle() && backdrop_->windowHandle()->isExposed(); }));
        folder_ = new TempDir();
        behaviour_ = std::make_shared<IslandWindowBehaviour>();
        OverlaySubsystems subsystems;
        subsystems.window = behaviour_;
        overlay_ = new TransparentOverlay(false, island_test::test_environment(folder_->path()), subsystems);
        overlay_->show();
        ASSERT_TRUE(
            wait_until([] { return overlay_->page_loaded() && overlay_->windowOpacity() > 0.99; }, PAGE_LOAD_BOUND_MS));
        // The window manager has taken the island into its above layer.
        ASSERT_TRUE(wait_until([] { return is_window_topmost(overlay_) == std::optional<bool>(true); }, 10000));
        ASSERT_TRUE(wait_until(
            [] {
                const auto v = js(page(), "window.stelvaneIslandShapeSent === true");
                return v && v->toBool();
            },
            15000));
        wait_for_a_steady_pill();
        // Online and live, with a figure row and a card under the pill: the
        // layers an open menu has to stand above.
        js(page(),
           "fireIslandEvent('set-online',{}); fireIslandEvent('set-compact',{});"
           "fireIslandEvent('update-stream-params',{viewers:1287,progressPercentage:40});"
           "fireIslandEvent('activate-marquee',{marqueeTitle:'Raid',marqueeText:'Un raid llega',"
           "marqueeDuration:600}); 1");
        install_row_recorder();
        wait_for_a_steady_pill();
    }
    // Clicks on the rows are recorded and stop there, so that "Salir" and
    // the others do not act; the test lets one through when it wants it.
    static void install_row_recorder() {
        js(page(),
           "window.__rows=[]; window.__passRows=false;"
           "document.getElementById('gear-menu').addEventListener('click',function(e){"
           "var b=e.target.closest('button[data-ui-event]'); if(!b) return;"
           "window.__rows.push(b.dataset.uiEvent); if(!window.__passRows) e.stopPropagation();},true); 1");
    }
    // The island settles its state in the first seconds (the pill changes
    // size with it, and the gear and its menu move): the pill's place and
    // state unchanged for two seconds.
    static void wait_for_a_steady_pill() {
        std::string last;
        int same = 0;
        wait_until(
            [&] {
                const auto v = js(page(),
                                  "(function(){var e=document.getElementById('island'),r=e.getBoundingClientRect();"
                                  "return e.dataset.state+':'+[r.left,r.top,r.width,r.height].join(',');})()");
                const std::string now = v ? v->toString().toStdString() : "";
                same = (!now.empty() && now == last) ? same + 1 : 0;
                last = now;
                if (same >= 8) return true;
                process_events_for(250);
                return false;
            },
            30000);
    }
    static void TearDownTestSuite() {
        delete overlay_;
        overlay_ = nullptr;
        behaviour_.reset();
        delete folder_;
        delete backdrop_;
    }
    void SetUp() override {
        ASSERT_NE(overlay_, nullptr);
        overlay_->raise();
    }

    static QWebEnginePage* page() { return overlay_->web_view()->page(); }

    // The page's visible elements, in global pixels.
    static std::vector<Box> visible_boxes() {
        const Json list = js_json(page(), R"JS((function(){
var out=[];
document.querySelectorAll('#island, #gear-menu, #toast, #producer, .live-panel > *').forEach(function(el){
  var r=el.getBoundingClientRect(), cs=getComputedStyle(el);
  if(r.width>0&&r.height>0&&cs.display!=='none'&&cs.visibility==='visible')
    out.push([el.id||el.className, r.left, r.top, r.width, r.height]);
});
return out;})())JS");
        std::vector<Box> boxes;
        const QPoint origin = overlay_->mapToGlobal(QPoint(0, 0));
        for (const Json& b : list) {
            const QRect r(static_cast<int>(b[1].get<double>()), static_cast<int>(b[2].get<double>()),
                          static_cast<int>(b[3].get<double>()) + 1, static_cast<int>(b[4].get<double>()) + 1);
            boxes.push_back({r.translated(origin), b[0].get<std::string>()});
        }
        return boxes;
    }

    static const Box* box_named(const std::vector<Box>& boxes, const std::string& name) {
        for (const Box& b : boxes)
            if (b.name == name) return &b;
        return nullptr;
    }

    // Pixels of the island window's rectangle that lie `margin` pixels or
    // more outside every visible element and differ from the backdrop.
    static int foreign_pixels(const QImage& shot, const std::vector<Box>& boxes, int margin, QPoint* first) {
        const QRect window = overlay_->frameGeometry().intersected(shot.rect());
        int count = 0;
        for (int y = window.top(); y <= window.bottom(); ++y) {
            for (int x = window.left(); x <= window.right(); ++x) {
                bool near = false;
                for (const Box& b : boxes)
                    near = near || b.rect.adjusted(-margin, -margin, margin, margin).contains(x, y);
                if (near || QColor(shot.pixel(x, y)) == BACKDROP) continue;
                if (count++ == 0 && first) *first = QPoint(x, y);
            }
        }
        return count;
    }

    // Screenshots until no pixel `margin` or more outside the visible
    // elements differs from the backdrop (the shape follows the page within
    // a pointer tick, and the page may still be settling), for up to 10 s.
    // The count of the last one; `boxes` and `shot` are the last ones read.
    static int settled_foreign_pixels(const std::string& name, int margin, std::vector<Box>& boxes, QImage& shot,
                                      QPoint& first) {
        int count = -1;
        wait_until(
            [&] {
                boxes = visible_boxes();
                shot = screenshot(name);
                if (shot.isNull()) return false;
                count = foreign_pixels(shot, boxes, margin, &first);
                return count == 0;
            },
            10000);
        return count;
    }

    static void open_menu() {
        const Json gear = js_json(page(),
                                  "(function(){var r=document.getElementById('gear').getBoundingClientRect();"
                                  "return [r.left+r.width/2, r.top+r.height/2];})()");
        ASSERT_TRUE(gear.is_array());
        const QPoint at = overlay_->mapToGlobal(QPoint(gear[0].get<int>(), gear[1].get<int>()));
        ASSERT_TRUE(point_and_wait_for_capture(at));
        ASSERT_TRUE(xdotool({"click", "1"}));
        ASSERT_TRUE(wait_until([] {
            const auto v = js(page(), "!document.getElementById('gear-menu').hidden");
            return v && v->toBool();
        }));
        // The window grows to hold the menu.
        ASSERT_TRUE(wait_until([] { return overlay_->height() > 400; })) << overlay_->height();
    }

    static void close_menu() {
        js(page(), "window.dispatchEvent(new Event('island-dismiss-menus')); 1");
        EXPECT_TRUE(wait_until([] { return overlay_->height() == 400; })) << overlay_->height();
    }

    // Moves the pointer there and waits until the island takes the mouse.
    static bool point_and_wait_for_capture(const QPoint& at) {
        if (!xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())})) return false;
        return wait_until([] { return behaviour_->mouse_events_enabled(); }, 5000);
    }

    // Opens the menu and clicks every row with real pointer input (the
    // recorder keeps them from acting); "Más opciones…" is let through and
    // must open the app menu.
    static void click_every_row() {
        ASSERT_NO_FATAL_FAILURE(open_menu());
        const Json rows = js_json(page(), R"JS((function(){
    var out=[];
    document.querySelectorAll('#gear-menu button[data-ui-event]').forEach(function(b){
      var r=b.getBoundingClientRect(), x=r.left+r.width/2, y=r.top+r.height/2, top=document.elementFromPoint(x,y);
      out.push([b.dataset.uiEvent, x, y, !!(top&&b.contains(top))]);
    });
    return out;})())JS");
        ASSERT_TRUE(rows.is_array());
        ASSERT_GE(rows.size(), 10u);
        js(page(), "window.__rows=[]; 1");
        int below_old_edge = 0;
        std::vector<std::string> expected;
        for (const Json& row : rows) {
            const std::string event = row[0].get<std::string>();
            EXPECT_TRUE(row[3].get<bool>()) << event << " is covered";
            const QPoint at = overlay_->mapToGlobal(QPoint(row[1].get<int>(), row[2].get<int>()));
            if (at.y() - overlay_->y() >= 400) ++below_old_edge;
            if (event == "open-app-menu") continue;
            ASSERT_TRUE(point_and_wait_for_capture(at)) << event;
            ASSERT_TRUE(xdotool({"click", "1"}));
            expected.push_back(event);
            EXPECT_TRUE(wait_until([&] { return js_json(page(), "window.__rows").size() == expected.size(); }, 5000))
                << event << " at " << at.y() << " did not get the click";
        }
        EXPECT_GE(below_old_edge, 1) << "no row below the old edge";
        const Json got = js_json(page(), "window.__rows");
        EXPECT_EQ(got, Json(expected));
        EXPECT_EQ(backdrop_->presses, 0) << "clicks went through to the window below";

        // "Más opciones…" goes through to the program and opens its menu.
        js(page(), "window.__passRows=true; 1");
        for (const Json& row : rows) {
            if (row[0].get<std::string>() != "open-app-menu") continue;
            const QPoint at = overlay_->mapToGlobal(QPoint(row[1].get<int>(), row[2].get<int>()));
            ASSERT_TRUE(point_and_wait_for_capture(at));
            ASSERT_TRUE(xdotool({"click", "1"}));
            EXPECT_TRUE(wait_until([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }))
                << "the app menu did not open";
            if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        }
        js(page(), "window.__passRows=false; 1");
        EXPECT_TRUE(wait_until([] { return overlay_->height() == 400; })) << overlay_->height();
    }

    static inline Backdrop* backdrop_ = nullptr;
    static inline TempDir* folder_ = nullptr;
    static inline std::shared_ptr<IslandWindowBehaviour> behaviour_;
    static inline TransparentOverlay* overlay_ = nullptr;
};

TEST_F(IslandDesktopTest, WithoutACompositorOnlyTheVisiblePartsShowAndFollowTheMenu) {
    ASSERT_TRUE(wait_until(
        [] { return behaviour_->shape() && behaviour_->shape()->mode() == IslandWindowShape::Mode::shaped; }, 10000));
    xdotool({"mousemove", "200", "900"});
    ASSERT_TRUE(wait_until([] { return !behaviour_->shape()->region().isEmpty(); }));

    std::vector<Box> boxes;
    QImage shot;
    QPoint first;
    EXPECT_EQ(settled_foreign_pixels("desktop-no-compositor", 1, boxes, shot, first), 0)
        << "first at " << first.x() << "," << first.y();
    ASSERT_FALSE(shot.isNull());
    const Box* pill = box_named(boxes, "island");
    ASSERT_NE(pill, nullptr);
    ASSERT_NE(box_named(boxes, "card"), nullptr) << "no card under the pill";
    EXPECT_NE(QColor(shot.pixel(pill->rect.center())), BACKDROP) << "the pill is not drawn";
    // The pill's rounded corner shows the backdrop too.
    EXPECT_EQ(QColor(shot.pixel(pill->rect.topLeft() + QPoint(2, 2))), BACKDROP);

    ASSERT_NO_FATAL_FAILURE(open_menu());
    std::vector<Box> open;
    EXPECT_EQ(settled_foreign_pixels("desktop-no-compositor-menu", 1, open, shot, first), 0)
        << "first at " << first.x() << "," << first.y();
    const Box* menu = box_named(open, "gear-menu");
    ASSERT_NE(menu, nullptr);
    // The menu below the old 400-pixel edge is drawn, not cut away (the
    // shape follows the opened menu on the next pointer tick).
    ASSERT_GT(menu->rect.bottom(), overlay_->y() + 400);
    const QPoint below_old_edge(menu->rect.center().x(), menu->rect.bottom() - 12);
    const bool drawn = wait_until(
        [&] {
            shot = screenshot("desktop-no-compositor-menu");
            return !shot.isNull() && QColor(shot.pixel(below_old_edge)) != BACKDROP;
        },
        10000);
    EXPECT_TRUE(drawn) << "the menu's lower rows are cut away";
    close_menu();
}

// Every row of the open menu lies above the live row and the card, and a
// real click on it reaches it, also below the window's height before the
// menu opened; "Más opciones…" opens the app menu before any right click on
// the gear.
TEST_F(IslandDesktopTest, EveryGearMenuRowTakesARealClick) {
    click_every_row();
}

// The island's renderer killed, without a compositor and with one: from
// the end of the page until the new one shows, no pixel of the island's
// window differs from the game below (no slab of the dead page, white or
// black); then the new page's parts show, shaped from it alone, and every
// row of the menu ("Salir" included) takes a real click.
TEST_F(IslandDesktopTest, AfterItsRendererEndsTheIslandShowsNothingUntilItsNewPageAndThenEveryRowWorks) {
    for (const bool composited : {false, true}) {
        SCOPED_TRACE(composited ? "with xcompmgr" : "without a compositor");
        std::unique_ptr<Compositor> compositor;
        if (composited) compositor = std::make_unique<Compositor>();
        const IslandWindowShape::Mode mode =
            composited ? IslandWindowShape::Mode::composited : IslandWindowShape::Mode::shaped;
        ASSERT_TRUE(wait_until([&] { return behaviour_->shape()->mode() == mode; }, 10000));
        xdotool({"mousemove", "200", "900"});
        const std::string name = composited ? "renderer-end-compositor" : "renderer-end-no-compositor";
        const QRect window = overlay_->frameGeometry();
        const qint64 pid = page()->renderProcessPid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        ASSERT_TRUE(wait_until([] { return behaviour_->shape()->waiting_for_page(); }, 10000));
        int gap_shots = 0;
        while (behaviour_->shape()->waiting_for_page()) {
            // What the program asked of the X server is sent at its next turn.
            process_events_for(50);
            if (!behaviour_->shape()->waiting_for_page()) break;
            const QImage shot = screenshot(name + "-gap-" + std::to_string(gap_shots + 1));
            // Only a picture taken wholly inside the gap counts.
            if (shot.isNull() || !behaviour_->shape()->waiting_for_page()) break;
            ++gap_shots;
            int foreign = 0;
            QPoint first;
            const QRect seen = window.intersected(shot.rect());
            for (int y = seen.top(); y <= seen.bottom(); ++y)
                for (int x = seen.left(); x <= seen.right(); ++x)
                    if (QColor(shot.pixel(x, y)) != BACKDROP && foreign++ == 0) first = QPoint(x, y);
            EXPECT_EQ(foreign, 0) << "shot " << gap_shots << ", first at " << first.x() << "," << first.y();
            process_events_for(50);
        }
        EXPECT_GE(gap_shots, 1) << "no screenshot inside the gap";
        ASSERT_TRUE(wait_until([] { return !behaviour_->shape()->waiting_for_page(); }, 30000));
        ASSERT_TRUE(wait_until(
            [] {
                const auto v = js(page(), "window.stelvaneIslandShapeSent === true");
                return v && v->toBool();
            },
            15000));
        install_row_recorder();
        wait_for_a_steady_pill();
        std::vector<Box> boxes;
        QImage shot;
        QPoint first;
        EXPECT_EQ(settled_foreign_pixels(name + "-back", composited ? 44 : 1, boxes, shot, first), 0)
            << "first at " << first.x() << "," << first.y();
        const Box* pill = box_named(boxes, "island");
        ASSERT_NE(pill, nullptr);
        EXPECT_NE(QColor(shot.pixel(pill->rect.center())), BACKDROP) << "the new pill is not drawn";
        click_every_row();
    }
    ASSERT_TRUE(wait_until([] { return behaviour_->shape()->mode() == IslandWindowShape::Mode::shaped; }, 10000));
}

// A compositor started under the running island takes the shape away (the
// window is blended), and stopping it brings the shape back.
TEST_F(IslandDesktopTest, TheShapeFollowsACompositorThatComesAndGoes) {
    ASSERT_TRUE(wait_until([] { return behaviour_->shape()->mode() == IslandWindowShape::Mode::shaped; }));
    LogCapture logs;
    const std::string composited = IslandWindowShape::mode_line(IslandWindowShape::Mode::composited);
    const std::string shaped = IslandWindowShape::mode_line(IslandWindowShape::Mode::shaped);
    {
        Compositor compositor;
        ASSERT_TRUE(
            wait_until([] { return behaviour_->shape()->mode() == IslandWindowShape::Mode::composited; }, 10000));
        EXPECT_TRUE(behaviour_->shape()->region().isEmpty());
        EXPECT_TRUE(overlay_->mask().isEmpty());
        xdotool({"mousemove", "200", "900"});
        // Blended: the empty parts show the backdrop; only the shadows (up to
        // 40 pixels around a box) tint it.
        std::vector<Box> boxes;
        QImage shot;
        QPoint first;
        EXPECT_EQ(settled_foreign_pixels("desktop-compositor", 44, boxes, shot, first), 0)
            << "first at " << first.x() << "," << first.y();
        ASSERT_FALSE(shot.isNull());
        const Box* pill = box_named(boxes, "island");
        ASSERT_NE(pill, nullptr);
        EXPECT_NE(QColor(shot.pixel(pill->rect.center())), BACKDROP);
        // The change of mode is told once, not at every check.
        EXPECT_EQ(count_logs(logs, composited), 1u);
        EXPECT_EQ(count_logs(logs, shaped), 0u);
    }
    EXPECT_TRUE(wait_until([] { return behaviour_->shape()->mode() == IslandWindowShape::Mode::shaped; }, 10000));
    EXPECT_TRUE(wait_until([] { return !behaviour_->shape()->region().isEmpty(); }));
    std::vector<Box> boxes;
    QImage shot;
    QPoint first;
    EXPECT_EQ(settled_foreign_pixels("desktop-compositor-gone", 1, boxes, shot, first), 0)
        << "first at " << first.x() << "," << first.y();
    EXPECT_EQ(count_logs(logs, composited), 1u);
    EXPECT_EQ(count_logs(logs, shaped), 1u);
}

// With the pointer away from a live island whose auto-hide counts down, the
// pointer's ticks run nothing in the page: its renderer sleeps. What the
// page draws still reaches the window's shape: a pill that grows wider,
// with the window's size unchanged and no read of the page, is shaped to
// its new width from the page's own report.
TEST_F(IslandDesktopTest, AwayFromTheIslandTheTicksAskThePageNothingAndItsChangesStillReachTheShape) {
    ASSERT_TRUE(wait_until([] { return behaviour_->shape()->mode() == IslandWindowShape::Mode::shaped; }, 10000));
    const Json settings_before = overlay_->widget_settings();
    Json settings = settings_before;
    settings["autoHideDelaySeconds"] = 3600;
    overlay_->set_widget_settings(settings);
    behaviour_->set_stream_live_source([] { return true; });
    behaviour_->_sync_auto_hide_live_state(*overlay_);
    xdotool({"mousemove", "200", "900"});
    // The tick stops once the pointer rests; a test pointer source standing
    // where the pointer is keeps it running, so that its ticks can be counted.
    behaviour_->set_cursor_source([] { return QPoint(200, 900); });
    struct Restore {
        ~Restore() { behaviour_->set_cursor_source(nullptr); }
    } restore;
    // What any script of the island's own would call to read the page: the
    // hit test, the shape's boxes, the auto-hide snapshot.
    ASSERT_TRUE(js(page(), R"JS((function(){
window.__asked=0;
function count(owner,name){var f=owner[name];owner[name]=function(){window.__asked++;return f.apply(this,arguments);};}
count(document,'elementFromPoint');count(document,'querySelector');count(window,'getComputedStyle');
count(Element.prototype,'getElementsByTagName');count(window.__stelvaneIslandStore,'get');
return 1;})())JS"));
    QTimer* ticks = overlay_->timers().mouse.data();
    ASSERT_NE(ticks, nullptr);
    int ticked = 0;
    const QMetaObject::Connection c = QObject::connect(ticks, &QTimer::timeout, [&] { ++ticked; });
    const auto asked = [] { return js_json(page(), "window.__asked"); };
    // Settled: the page is asked nothing for five ticks in a row.
    Json last = asked();
    int quiet = 0;
    wait_until(
        [&] {
            const int from = ticked;
            if (!wait_until([&] { return ticked > from; }, 2000)) return false;
            const Json now = asked();
            quiet = now == last ? quiet + 1 : 0;
            last = now;
            return quiet >= 5;
        },
        10000);
    const Json start = asked();
    const int reads = behaviour_->shape()->reads();
    const int from = ticked;
    ASSERT_TRUE(wait_until([&] { return ticked >= from + 15; }, 10000));
    EXPECT_EQ(asked(), start) << "the page was asked over " << ticked - from << " ticks";
    EXPECT_EQ(behaviour_->shape()->reads(), reads);
    EXPECT_NE(behaviour_->auto_hide().hide_deadline_ms(), 0) << "the auto-hide did not count down";
    QObject::disconnect(c);

    // Wider, in the window as it is.
    const int height = overlay_->height();
    const Json pill = js_json(page(),
                              "(function(){var r=document.getElementById('island').getBoundingClientRect();"
                              "return [r.left,r.top,r.width,r.height];})()");
    ASSERT_TRUE(pill.is_array());
    const int grown = static_cast<int>(pill[2].get<double>()) + 160;
    const QPoint beyond(static_cast<int>(pill[0].get<double>() + pill[2].get<double>()) + 60,
                        static_cast<int>(pill[1].get<double>() + pill[3].get<double>() / 2));
    ASSERT_FALSE(behaviour_->shape()->region().contains(beyond));
    const int reports = behaviour_->paint_reports();
    js(page(), QString("document.getElementById('island').style.minWidth='%1px'; 1").arg(grown));
    EXPECT_TRUE(wait_until([&] { return behaviour_->shape()->region().contains(beyond); }, 5000))
        << "the wider pill did not reach the shape";
    EXPECT_GT(behaviour_->paint_reports(), reports);
    EXPECT_EQ(behaviour_->shape()->reads(), reads) << "the page was read";
    EXPECT_EQ(overlay_->height(), height);
    const QPoint on_screen = overlay_->mapToGlobal(beyond);
    EXPECT_TRUE(wait_until(
        [&] {
            const QImage shot = screenshot("desktop-no-compositor-wider-pill");
            return !shot.isNull() && QColor(shot.pixel(on_screen)) != BACKDROP;
        },
        10000))
        << "the wider pill is cut away";

    js(page(), "document.getElementById('island').style.minWidth=''; 1");
    EXPECT_TRUE(wait_until([&] { return !behaviour_->shape()->region().contains(beyond); }, 5000));
    behaviour_->set_stream_live_source(nullptr);
    overlay_->set_widget_settings(settings_before);
    behaviour_->_sync_auto_hide_live_state(*overlay_);
}

// The chat panel without a compositor: its window shows the card and the
// ear, revealed, and the ear alone, collapsed; the rest of its rectangle
// shows the backdrop.
TEST_F(IslandDesktopTest, TheChatPanelShowsOnlyItsCardAndEar) {
    ASSERT_TRUE(wait_until([] { return behaviour_->shape()->mode() == IslandWindowShape::Mode::shaped; }));
    const std::string url = "http://127.0.0.1:" + std::to_string(overlay_->server_port()) + "/chat-widget.html";
    auto* panel = new ChatWidgetOverlay(url, Json::object(), ChatWidgetCallbacks{}, overlay_);
    panel->show_panel();
    QWebEngineView* view = panel->findChild<QWebEngineView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(wait_until(
        [&] {
            const auto v = js(panel->page(), "!!document.querySelector('.card') && document.readyState === 'complete'");
            return v && v->toBool();
        },
        20000));
    // The page's card and ear, in global pixels, and the screen's pixels of
    // the panel's window outside them that are not the backdrop.
    const auto foreign = [&](const std::string& name, bool card_shown, QPoint& first) {
        const Json parts = js_json(panel->page(), R"JS((function(){
var out=[];
['.card','.ear'].forEach(function(s){var e=document.querySelector(s); if(!e) return;
  var r=e.getBoundingClientRect(); out.push([r.left,r.top,r.width,r.height]);});
return out;})())JS");
        if (!parts.is_array() || parts.size() != 2) return -1;
        std::vector<QRect> boxes;
        for (const Json& p : parts)
            boxes.push_back(QRect(view->mapToGlobal(QPoint(p[0].get<int>(), p[1].get<int>())),
                                  QSize(p[2].get<int>() + 1, p[3].get<int>() + 1))
                                .adjusted(-1, -1, 1, 1));
        const QImage shot = screenshot(name);
        if (shot.isNull()) return -1;
        if (card_shown && QColor(shot.pixel(boxes[0].center())) == BACKDROP) return -2;
        if (QColor(shot.pixel(boxes[1].center())) == BACKDROP) return -3;
        const QRect window = panel->frameGeometry().intersected(shot.rect());
        int count = 0;
        for (int y = window.top(); y <= window.bottom(); ++y)
            for (int x = window.left(); x <= window.right(); ++x) {
                const bool card = card_shown && boxes[0].contains(x, y);
                if (card || boxes[1].contains(x, y) || QColor(shot.pixel(x, y)) == BACKDROP) continue;
                if (count++ == 0) first = QPoint(x, y);
            }
        return count;
    };
    QPoint first;
    int count = -1;
    panel->reveal("test");
    EXPECT_TRUE(wait_until([&] { return (count = foreign("desktop-no-compositor-chat", true, first)) == 0; }, 15000))
        << count << ", first at " << first.x() << "," << first.y();
    panel->conceal("test");
    EXPECT_TRUE(
        wait_until([&] { return (count = foreign("desktop-no-compositor-chat-ear", false, first)) == 0; }, 15000))
        << count << ", first at " << first.x() << "," << first.y();
    panel->shutdown();
    delete panel;
}

}  // namespace

}  // namespace stelvane
