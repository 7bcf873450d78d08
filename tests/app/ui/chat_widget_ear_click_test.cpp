// ctest: TIMEOUT 240
// The collapsed chat panel on a private X server with two screens and a
// window manager: at either edge of either screen, real clicks (xdotool)
// just beside the ear (left or right of it, above, below, its rounded
// corner) reach the window below, a click on the ear reaches the panel's
// page, which slides the panel out. Screenshots of each collapsed ear over a
// light window go to test-output/app/ui.
#include <QDir>
#include <QMouseEvent>
#include <QPixmap>
#include <QProcess>
#include <QPropertyAnimation>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "app/helpers/chat_widget_geometry.h"
#include "app/ui/chat_widget_shape.h"
#include "chat_panel_fixture.h"
#include "support/private_display.h"
#include "support/window_manager.h"

namespace stelvane {
namespace chat_panel_test {
namespace {

const PrivateDisplayRequest chat_widget_ear_click_display({"1600x900x24", "1280x720x24"}, true);

// A plain window of another program under the panel: counts the presses it gets.
class WindowBelow final : public QWidget {
public:
    WindowBelow() {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(0xd8, 0xdc, 0xe4));
        setPalette(p);
    }
    void mousePressEvent(QMouseEvent* event) override {
        ++presses;
        last = event->globalPosition().toPoint();
    }
    int presses = 0;
    QPoint last;
};

bool click_at(int screen, const QPoint& at) {
    return xdotool({"mousemove", "--screen", QString::number(screen), QString::number(at.x()), QString::number(at.y()),
                    "click", "1"});
}

QScreen* target_screen = nullptr;

class ChatWidgetEarClickTest : public ChatPanelTest {
public:
    static void SetUpTestSuite() {
        ASSERT_TRUE(chat_widget_ear_click_display.ok());
        ASSERT_EQ(QGuiApplication::screens().size(), 2);
        target_screen = QGuiApplication::screens().at(0);
        auto started = start_http_server(shipped_pages(), 8670);
        server_ = started.first.release();
        const std::string url = "http://127.0.0.1:" + std::to_string(started.second) + "/chat-widget.html";
        ChatWidgetCallbacks callbacks = recording_callbacks();
        callbacks.screen_provider = [] { return target_screen; };
        Json settings = {{"enabled", true}, {"anchorSide", "right"}, {"autoHideDelaySeconds", 3600}};
        panel_ = new ChatWidgetOverlay(url, settings, std::move(callbacks), nullptr);
        // The hover poll never sees the real pointer, so only clicks open the panel here.
        panel_->set_pointer_source([] { return QPoint(-10000, -10000); });
        panel_->show_panel();
        ASSERT_TRUE(wait_until([] { return panel_->native_ready(); }, 30000));
    }
    static void TearDownTestSuite() { stop_panel(); }

protected:
    static bool settled() { return panel_->animation()->state() != QAbstractAnimation::Running; }
};

struct Edge {
    int screen;
    const char* side;
};

TEST_F(ChatWidgetEarClickTest, ClicksBesideTheEarReachTheWindowBelowAndOneOnTheEarOpensThePanel) {
    QDir().mkpath(QString::fromStdString(output_folder()));
    for (const Edge& edge : {Edge{0, "right"}, Edge{0, "left"}, Edge{1, "right"}, Edge{1, "left"}}) {
        const std::string name = "screen " + std::to_string(edge.screen) + " " + edge.side;
        SCOPED_TRACE(name);
        target_screen = QGuiApplication::screens().at(edge.screen);
        panel_->update_settings({{"anchorSide", edge.side}}, false);
        panel_->conceal("test");
        ASSERT_TRUE(wait_until(settled, 5000));
        ASSERT_TRUE(panel_->hidden());
        ASSERT_EQ(panel_->screen(), target_screen);
        const QRect a = target_screen->availableGeometry();
        const bool left = std::string(edge.side) == "left";
        ASSERT_EQ(left ? panel_->x() : panel_->x() + panel_->width() - 1, left ? a.left() : a.right());

        WindowBelow below;
        below.setScreen(target_screen);
        below.setGeometry(a);
        below.show();
        ASSERT_TRUE(wait_until([&] { return below.windowHandle() && below.windowHandle()->isExposed(); }, 10000));
        panel_->raise();
        process_events_for(300);

        const QRect g = panel_->geometry();
        const int ear_x = left ? g.left() : g.right() - CHAT_WIDGET_EAR_PX + 1;
        const QRect ear(ear_x, g.top() + (g.height() - CHAT_WIDGET_EAR_HEIGHT) / 2, CHAT_WIDGET_EAR_PX,
                        CHAT_WIDGET_EAR_HEIGHT);
        const int inward = left ? 1 : -1;  // towards the middle of the screen
        const QPoint mid = ear.center();
        // Each is inside the panel window's rectangle, outside its ear.
        const std::vector<QPoint> beside = {
            {(left ? ear.right() : ear.left()) + 3 * inward, mid.y()},
            {mid.x(), ear.top() - 3},
            {mid.x(), ear.bottom() + 3},
            {left ? ear.right() : ear.left(), ear.top()},  // the rounded corner's cut-out
        };
        for (const QPoint& at : beside) {
            ASSERT_TRUE(g.contains(at)) << at.x() << "," << at.y();
            const int before = below.presses;
            ASSERT_TRUE(click_at(edge.screen, at));
            EXPECT_TRUE(wait_until([&] { return below.presses == before + 1; }, 5000)) << at.x() << "," << at.y();
            EXPECT_EQ(below.last, at);
            EXPECT_TRUE(panel_->hidden());
        }
        const std::string file =
            output_folder() + "/chat-ear-screen" + std::to_string(edge.screen) + "-" + edge.side + ".png";
        const QRect shot(left ? a.left() : a.right() - 199, ear.top() - 100, 200, ear.height() + 200);
        target_screen->grabWindow(0, shot.x(), shot.y(), shot.width(), shot.height())
            .save(QString::fromStdString(file));

        // On the ear: the page takes the click and the panel slides out.
        const int before = below.presses;
        ASSERT_TRUE(click_at(edge.screen, mid));
        EXPECT_TRUE(wait_until([] { return !panel_->hidden(); }, 5000));
        ASSERT_TRUE(wait_until(settled, 5000));
        EXPECT_EQ(below.presses, before);
        EXPECT_EQ(panel_->content_host()->pos(), QPoint(0, 0));
    }
}

}  // namespace
}  // namespace chat_panel_test
}  // namespace stelvane

namespace stelvane {
namespace chat_panel_test {
namespace {

// The panel comes on screen while the streamer is in another program (the
// game, OBS): showing it must leave that program's window the active one,
// or the game would lose the keyboard each time the panel appears.
TEST_F(ChatWidgetEarClickTest, ShowingThePanelLeavesTheActiveWindowActive) {
    WindowBelow game;
    game.setWindowTitle("game");
    game.setGeometry(target_screen->geometry().adjusted(100, 100, -400, -100));
    game.show();
    game.activateWindow();
    ASSERT_TRUE(wait_until([&] { return game.isActiveWindow(); }, 10000)) << "the stand-in game never became active";
    panel_->hide();
    ASSERT_TRUE(wait_until([] { return !panel_->isVisible(); }, 5000));
    panel_->show();
    // Mapped and drawn: the window manager has had it, the moment it would take the focus.
    ASSERT_TRUE(wait_until(
        [&] { return panel_->isVisible() && panel_->windowHandle() && panel_->windowHandle()->isExposed(); }, 10000));
    process_events_for(500);
    EXPECT_TRUE(game.isActiveWindow());
    EXPECT_FALSE(panel_->isActiveWindow());
}

}  // namespace
}  // namespace chat_panel_test
}  // namespace stelvane
