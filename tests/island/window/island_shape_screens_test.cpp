// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 240
// The island's window shape as the X server holds it (xwininfo's bounding
// shape of the island's native window), on a display of two X screens and
// no compositor: a page that answers with no boxes keeps the shape, a change
// of the page during a read is read again at once (the pointer's ticks
// stopped, so nothing else would read it), and the native window the island
// gets on the other X screen is shaped too.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QWebEngineView>
#include <QWindow>
#include <optional>

#include "island/island_test_support.h"
#include "island/window/island_window_behaviour.h"
#include "island/window/island_window_shape.h"
#include "support/private_display.h"

namespace stelvane {
namespace {

const PrivateDisplayRequest island_shape_screens_display({"1920x1080x24", "1280x720x24"}, false);

using island_test::js;
using island_test::js_json;

// The size of the bounding shape's extents of an X window, as the X server has them.
std::optional<QSize> bounding_extents(WId window) {
    QProcess p;
    p.start("xwininfo", {"-shape", "-id", QString::number(window)});
    if (!p.waitForFinished(10000)) return std::nullopt;
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    // An unshaped window is its whole rectangle.
    if (out.contains("No window shape defined")) return QSize(1 << 20, 1 << 20);
    const QRegularExpression re(R"(Window shape extents:\s+(?:-geometry\s+)?(\d+)x(\d+))");
    const QRegularExpressionMatch m = re.match(out);
    if (!m.hasMatch()) return std::nullopt;
    return QSize(m.captured(1).toInt(), m.captured(2).toInt());
}

class IslandShapeScreensTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(island_shape_screens_display.ok());
        ASSERT_EQ(QGuiApplication::screens().size(), 2);
        folder_ = new TempDir();
        behaviour_ = std::make_shared<IslandWindowBehaviour>();
        OverlaySubsystems subsystems;
        subsystems.window = behaviour_;
        overlay_ = new TransparentOverlay(false, island_test::test_environment(folder_->path()), subsystems);
        overlay_->show();
        ASSERT_TRUE(wait_until([] { return overlay_->page_loaded(); }, PAGE_LOAD_BOUND_MS));
        ASSERT_TRUE(wait_until(
            [] { return behaviour_->shape() && behaviour_->shape()->mode() == IslandWindowShape::Mode::shaped; },
            15000));
        ASSERT_TRUE(wait_until([] { return shaped_on_the_server(); }, 15000));
    }
    static void TearDownTestSuite() {
        delete overlay_;
        overlay_ = nullptr;
        behaviour_.reset();
        delete folder_;
    }
    void TearDown() override {
        if (QTimer* ticks = overlay_->timers().mouse.data()) ticks->start();
    }

    static QWebEnginePage* page() { return overlay_->web_view()->page(); }
    static IslandWindowShape& shape() { return *behaviour_->shape(); }
    // The window's shape on the server is the page's parts: less than its
    // rectangle (an unshaped island is the whole 1100-pixel window: black
    // over the game), more than the one-pixel nothing a window waiting for
    // its page's first answer is shaped to.
    static bool shaped_on_the_server() {
        const std::optional<QSize> extents = bounding_extents(overlay_->winId());
        return extents && extents->width() > 10 && extents->width() < overlay_->width() - 100;
    }
    static bool wait_answers(int more) {
        const int from = shape().answers();
        return wait_until([&] { return shape().answers() >= from + more; }, 10000);
    }

    static inline TempDir* folder_ = nullptr;
    static inline std::shared_ptr<IslandWindowBehaviour> behaviour_;
    static inline TransparentOverlay* overlay_ = nullptr;
};

TEST_F(IslandShapeScreensTest, APageThatAnswersWithNoBoxesKeepsTheShape) {
    const QRegion before = shape().region();
    ASSERT_FALSE(before.isEmpty());
    js(page(), "document.body.style.visibility='hidden'; 1");
    ASSERT_TRUE(wait_answers(1));
    EXPECT_EQ(js_json(page(), "document.body.style.visibility"), "hidden");
    EXPECT_EQ(shape().region(), before);
    EXPECT_FALSE(overlay_->mask().isEmpty());
    EXPECT_TRUE(shaped_on_the_server());
    js(page(), "document.body.style.visibility=''; 1");
    ASSERT_TRUE(wait_answers(1));
}

TEST_F(IslandShapeScreensTest, AChangeDuringAReadIsReadAgainAtOnce) {
    QTimer* ticks = overlay_->timers().mouse.data();
    ASSERT_NE(ticks, nullptr);
    ticks->stop();
    ASSERT_TRUE(wait_until([] { return shape().answers() > 0; }));
    // A read goes out; the box is added after it in the page's order of
    // scripts, and the change is told while the read is still out: only a
    // second read can see the box.
    const QPoint box(1040, 330);
    ASSERT_FALSE(shape().region().contains(box));
    const int from = shape().answers();
    shape().content_changed();
    page()->runJavaScript(QString("(function(){var d=document.createElement('div');d.id='late-box';d.style.cssText="
                                  "'position:fixed;left:%1px;top:%2px;width:40px;height:40px;background:#c03;';"
                                  "document.body.appendChild(d);})()")
                              .arg(box.x() - 20)
                              .arg(box.y() - 20));
    shape().content_changed();
    EXPECT_TRUE(wait_until([&] { return shape().region().contains(box); }, 10000))
        << "answers " << shape().answers() - from;
    js(page(), "document.getElementById('late-box').remove(); 1");
    ticks->start();
    ASSERT_TRUE(wait_until([&] { return !shape().region().contains(box); }, 10000));
}

TEST_F(IslandShapeScreensTest, TheNativeWindowOnTheOtherXScreenIsShapedToo) {
    const WId first = overlay_->winId();
    ASSERT_TRUE(shaped_on_the_server());
    QScreen* other = QGuiApplication::screens()[1];
    overlay_->set_selected_monitor_index(1);
    behaviour_->_ensure_top_geometry(*overlay_);
    ASSERT_TRUE(wait_until([&] { return overlay_->screen() == other && overlay_->winId() != first; }, 15000))
        << overlay_->screen()->name().toStdString();
    ASSERT_TRUE(wait_until([] { return overlay_->windowHandle() && overlay_->windowHandle()->isExposed(); }, 15000));
    EXPECT_TRUE(wait_until([] { return shaped_on_the_server(); }, 10000))
        << bounding_extents(overlay_->winId()).value_or(QSize()).width();
    overlay_->set_selected_monitor_index(0);
    behaviour_->_ensure_top_geometry(*overlay_);
    ASSERT_TRUE(wait_until([&] { return overlay_->screen() != other; }, 15000));
    EXPECT_TRUE(wait_until([] { return shaped_on_the_server(); }, 10000));
}

}  // namespace
}  // namespace stelvane
