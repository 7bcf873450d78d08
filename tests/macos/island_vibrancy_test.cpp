/*
 * Drives IslandVibrancy and ChatGlassSync against recorded window calls, so placement, masks and
 * failures are checked without a real macOS window. Each island test goes through a Glass fixture:
 * set_rect reaches the fake ops, and the test then reads the frames, alphas and masks kept in the
 * newest glass record. Mask paths are also rasterised and compared with an independent geometric
 * description of the same outline. The last test calls the event filter directly and counts its
 * callbacks.
 */
#include <gtest/gtest.h>

#include <QHideEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QShowEvent>
#include <QWidget>
#include <cmath>
#include <functional>

#include "base/log_capture.h"
#include "macos/chat_glass_sync.h"
#include "macos/fake_mac_window_ops.h"
#include "macos/island_vibrancy.h"
#include "macos/mask_raster.h"

using namespace stelvane;
using macos_test::FakeMacWindowOps;
using macos_test::FakeWindow;
using macos_test::GlassRecord;

namespace {

FakeWindow named_window(const std::string& name) {
    FakeWindow w;
    w.name = name;
    return w;
}

// Ties a host widget to a fake native window through the host's winId, which must be in the views
// map before set_rect looks for a window. Members are destroyed in reverse order, so the glass
// goes before the ops, the native window and the host it was built on.
struct Glass {
    QWidget host;
    FakeWindow native = named_window("island");
    std::shared_ptr<FakeMacWindowOps> ops = std::make_shared<FakeMacWindowOps>();
    std::unique_ptr<IslandVibrancy> glass;

    explicit Glass(bool protection = true, const std::string& system = "Darwin") {
        native.frame = {100, 200, 400, 80};
        ops->views[host.winId()] = &native;
        glass = std::make_unique<IslandVibrancy>(&host, protection, ops, system);
    }
    // Refers to the newest glass, so one must have been created first: back() on an empty list is
    // undefined. After a reinstall the same call gives the new window's record.
    GlassRecord& record() { return *ops->glasses.back(); }
};

bool hits(double x, double y, double cx, double cy, double r) {
    return std::hypot(x - cx, y - cy) <= r;
}

// The silhouettes as geometry, in mask coordinates.
bool in_notch(double x, double y, double s, double w, double W, double H, double r) {
    // Mask coordinates have y = 0 at the bottom, so the tests for y < r round the two lower
    // corners while the top edge stays straight. The pill starts at x = s because the left
    // shoulder takes up the first s units.
    bool pill = x >= s && x <= s + w && y >= 0 && y <= H;
    if (pill && x < s + r && y < r && !hits(x, y, s + r, r, r)) pill = false;
    if (pill && x > s + w - r && y < r && !hits(x, y, s + w - r, r, r)) pill = false;
    if (pill || s <= 0) return pill;
    // Each shoulder is a square of side s at the top, minus a disc centred on its outer lower
    // corner. With s = 10 and H = 36 the left disc sits at (0, 26): point (9.5, 35.5) is about
    // 13.4 away and is glass, while (0.5, 26.5) is about 0.7 away and is clear.
    const bool left = x >= 0 && x <= s && y >= H - s && y <= H && !hits(x, y, 0, H - s, s);
    const bool right = x >= W - s && x <= W && y >= H - s && y <= H && !hits(x, y, W, H - s, s);
    return left || right;
}

bool in_panel(double x, double y, double W, double H, double r, bool right) {
    if (x < 0 || x > W || y < 0 || y > H) return false;
    // The strip of width r on the flat side is accepted whole, which leaves both its corners
    // square. The loop below can therefore only cut the two corners of the opposite side.
    if (right ? x >= W - r : x <= r) return true;
    for (const auto& [cx, cy] : {std::pair{r, r}, {W - r, r}, {r, H - r}, {W - r, H - r}}) {
        const bool corner = (cx == r ? x < r : x > W - r) && (cy == r ? y < r : y > H - r);
        if (corner && !hits(x, y, cx, cy, r)) return false;
    }
    return true;
}

// Pixel by pixel, wherever the pixel lies wholly on one side of the outline.
int compare(const QImage& image, double H, const std::function<bool(double, double)>& inside, std::string* where) {
    // Counts the pixels that could be judged, or gives -1 at the first mismatch and describes it
    // in where.
    int checked = 0;
    for (int j = 0; j < image.height(); ++j) {
        for (int i = 0; i < image.width(); ++i) {
            // Image rows run downwards while mask y runs upwards, so row 0 of a mask 36 high
            // covers y from 35 to 36.
            const double y0 = H - j - 1, y1 = H - j;
            const bool c = inside(i + 0.5, y0 + 0.5);
            // Four points just inside the pixel's corners must agree with its centre. If they
            // don't, the outline crosses the pixel and its partial coverage proves nothing, so it
            // is skipped.
            if (inside(i + 0.02, y0 + 0.02) != c || inside(i + 0.98, y0 + 0.02) != c ||
                inside(i + 0.02, y1 - 0.02) != c || inside(i + 0.98, y1 - 0.02) != c)
                continue;
            ++checked;
            const bool filled = qAlpha(image.pixel(i, j)) > 0;
            if (filled != c) {
                *where = "pixel " + std::to_string(i) + "," + std::to_string(j) +
                         (c ? " should be filled" : " should be clear");
                return -1;
            }
        }
    }
    return checked;
}

}  // namespace

// Each case gives raw input plus the shoulder and radius expected after normalising. Shoulders
// lose their fraction and stop at 0 (6.9 becomes 6, -5 becomes 0), and the radius is held between
// 0 and half the shorter side, so 500 on a 160 by 40 pill becomes 20. Shapes other than "notch"
// are drawn as panels, flat on the right only if the name ends in "right".
TEST(IslandVibrancy, MasksMatchTheSilhouettesPixelByPixel) {
    struct Case {
        const char* name;
        int w, h;
        double radius, shoulder;
        std::string shape;
        double s, r;  // expected shoulder and clamped radius
    };
    const std::vector<Case> cases = {
        {"pill with shoulders", 120, 36, 18, 10, "notch", 10, 18},
        {"pill without shoulders", 120, 36, 12, 0, "notch", 0, 12},
        {"negative shoulder", 90, 30, 8, -5, "notch", 0, 8},
        {"fractional shoulder", 90, 30, 8, 6.9, "notch", 6, 8},
        {"radius above half the height", 160, 40, 500, 12, "notch", 12, 20},
        {"radius above half the width", 30, 80, 100, 4, "notch", 4, 15},
        {"negative radius", 100, 40, -3, 8, "notch", 8, 0},
        {"shoulder taller than the pill", 60, 10, 5, 14, "notch", 14, 5},
        {"panel flat left", 200, 300, 26, 0, "panel-flat-left", 0, 26},
        {"panel flat right", 200, 300, 26, 0, "panel-flat-right", 0, 26},
        {"unknown shape", 150, 120, 26, 0, "weird", 0, 26},
        {"shape ending in right", 150, 120, 26, 0, "my-right", 0, 26},
        {"panel with shoulder", 180, 100, 26, 8, "panel-flat-right", 8, 26},
        {"square panel", 80, 60, 0, 0, "panel-flat-left", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Glass g;
        g.glass->set_rect(30, 5, c.w, c.h, c.radius, c.shoulder, c.shape);
        ASSERT_EQ(g.record().masks.size(), 1u);
        const auto& mask = g.record().masks[0];
        // Shoulders widen the mask on both sides, for panels too: 120 with a shoulder of 10 gives
        // 140, and the 180 wide panel with 8 gives 196.
        const double W = c.w + 2 * c.s, H = c.h;
        EXPECT_EQ(mask.width, W);
        EXPECT_EQ(mask.height, H);
        const QImage image = macos_test::MaskRasteriser().fill(mask.width, mask.height, mask.path);
        const bool right = c.shape.size() >= 5 && c.shape.compare(c.shape.size() - 5, 5, "right") == 0;
        std::function<bool(double, double)> inside;
        if (c.shape == "notch")
            inside = [&](double x, double y) { return in_notch(x, y, c.s, c.w, W, H, c.r); };
        else
            inside = [&](double x, double y) { return in_panel(x, y, W, H, c.r, right); };
        std::string where;
        const int checked = compare(image, H, inside, &where);
        // Demands that at least about 80% of the pixels were judged, so a comparison that skipped
        // nearly everything can't pass. A mismatch returns -1 and fails here as well.
        EXPECT_GT(checked, int(W * H * 0.8)) << where;
        // Beside the pill's top corners the fillets are glass; at the far
        // side of their quarter discs they are not.
        if (c.shape == "notch" && c.s >= 4) {
            const int s = int(c.s);
            EXPECT_GT(qAlpha(image.pixel(s - 1, 0)), 0);
            EXPECT_GT(qAlpha(image.pixel(int(W) - s, 0)), 0);
            // With a shoulder of 14 on a pill 10 high, row s - 1 = 13 lies outside the image, so
            // the far side of the disc can't be sampled.
            if (c.s < H) {
                EXPECT_EQ(qAlpha(image.pixel(0, s - 1)), 0);
                EXPECT_EQ(qAlpha(image.pixel(int(W) - 1, s - 1)), 0);
            }
        }
    }
}

// Page y runs down from the host's top, while the native frame's y runs up from its bottom edge.
// In the first case x = 100 + 30 - 10 = 120, y = 200 + 80 - 5 - 36 = 239, and the width is 120 + 2
// * 10 = 140. The third case shows a negative host origin and a shoulder of -3 counted as 0.
TEST(IslandVibrancy, FrameFollowsTheHostFromPageCoordinates) {
    struct Case {
        MacRect host;
        int x, y, w, h;
        double shoulder;
        MacRect glass;
    };
    const std::vector<Case> cases = {
        {{100, 200, 400, 80}, 30, 5, 120, 36, 10, {120, 239, 140, 36}},
        {{0, 0, 300, 900}, 12, 0, 288, 900, 0, {12, 0, 288, 900}},
        {{-1440, 50, 500, 100}, 0, 20, 100, 40, -3, {-1440, 90, 100, 40}},
    };
    for (const Case& c : cases) {
        Glass g;
        g.native.frame = c.host;
        g.glass->set_rect(c.x, c.y, c.w, c.h, 10, c.shoulder);
        ASSERT_FALSE(g.record().frames.empty());
        EXPECT_EQ(g.record().frames.back(), c.glass);
        EXPECT_EQ(g.record().alphas.back(), 1.0);
    }
}

// The key is x, y, width, height, radius, shoulder and shape. An identical call still places the
// frame again but draws no mask, whereas a change of x or y alone draws one although the outline
// is the same. First call, x, y and shape add up to 4 masks.
TEST(IslandVibrancy, MaskIsDrawnOncePerSevenValueKey) {
    Glass g;
    g.glass->set_rect(30, 5, 120, 36, 18, 10);
    g.glass->set_rect(30, 5, 120, 36, 18, 10);
    EXPECT_EQ(g.record().frames.size(), 2u);
    EXPECT_EQ(g.record().masks.size(), 1u);
    g.glass->set_rect(31, 5, 120, 36, 18, 10);  // only x changed
    g.glass->set_rect(31, 6, 120, 36, 18, 10);  // only y changed
    g.glass->set_rect(31, 6, 120, 36, 18, 10, "panel-flat-left");
    EXPECT_EQ(g.record().masks.size(), 4u);

    // Hidden: alpha 0 only; the same key shows it again without a new mask.
    const std::size_t frames = g.record().frames.size();
    g.glass->set_rect(31, 6, 0, 36, 18, 10);
    EXPECT_EQ(g.record().alphas.back(), 0.0);
    EXPECT_EQ(g.record().frames.size(), frames);
    g.native.frame = {300, 300, 400, 80};
    g.glass->set_rect(31, 6, 120, 36, 18, 10, "panel-flat-left");
    EXPECT_EQ(g.record().masks.size(), 4u);
    // The moved host is picked up on showing: x = 300 + 31 - 10 = 321 and y = 300 + 80 - 6 - 36 =
    // 338.
    EXPECT_EQ(g.record().frames.back(), (MacRect{321, 338, 140, 36}));
    EXPECT_EQ(g.record().alphas.back(), 1.0);

    // A host move: resync places the glass again and keeps the mask.
    g.native.frame = {0, 0, 400, 80};
    g.glass->resync();
    EXPECT_EQ(g.record().frames.back(), (MacRect{21, 38, 140, 36}));
    EXPECT_EQ(g.record().masks.size(), 4u);
    EXPECT_EQ(g.ops->glasses.size(), 1u);
}

TEST(IslandVibrancy, InstallRemoveAndResyncStates) {
    Glass g(false);
    g.glass->resync();                   // nothing placed yet
    // A zero width or a negative height counts as hidden, and hiding creates no window when there
    // is none.
    g.glass->set_rect(0, 0, 0, 30, 10);  // hidden before any installation
    g.glass->set_rect(0, 0, 30, -1, 10);
    EXPECT_TRUE(g.ops->glasses.empty());
    EXPECT_FALSE(g.glass->active());

    LogCapture log;
    g.glass->set_rect(0, 0, 50, 30, 10);
    ASSERT_TRUE(g.glass->active());
    EXPECT_FALSE(g.record().content_protection);
    EXPECT_TRUE(log.contains(LogLevel::Info, "[VIBRANCY] ventana hija con NSVisualEffectView instalada"));
    // Kept because record() will point at the replacement window after the reinstall below.
    auto first = g.ops->glasses.back();

    g.glass->remove();
    EXPECT_FALSE(g.glass->active());
    EXPECT_TRUE(first->detached);
    EXPECT_TRUE(first->ordered_out);
    EXPECT_TRUE(first->released);
    g.glass->resync();  // nothing remembered after remove
    g.glass->remove();
    EXPECT_EQ(g.ops->glasses.size(), 1u);

    g.glass->set_rect(0, 0, 50, 30, 10);  // a new window, a new mask
    EXPECT_EQ(g.ops->glasses.size(), 2u);
    // The rectangle equals the one used before remove(), yet the new window gets its own mask: the
    // remembered key must not outlive the window it was drawn for.
    EXPECT_EQ(g.record().masks.size(), 1u);
}

TEST(IslandVibrancy, ContentProtectionReachesTheGlassWindow) {
    Glass g(true);
    g.glass->set_rect(0, 0, 50, 30, 10);
    EXPECT_TRUE(g.record().content_protection);
    EXPECT_EQ(g.ops->calls, (std::vector<std::string>{"create_glass_window island protected"}));
}

TEST(IslandVibrancy, InertOffMacOs) {
    // Either condition is enough to do nothing: another system with working ops, or "Darwin" with
    // null ops.
    for (bool null_ops : {false, true}) {
        Glass g(true, "Linux");
        if (null_ops) g.glass = std::make_unique<IslandVibrancy>(&g.host, true, nullptr, "Darwin");
        LogCapture log;
        g.glass->set_rect(0, 0, 50, 30, 10);
        g.glass->resync();
        g.glass->remove();
        EXPECT_FALSE(g.glass->active());
        EXPECT_TRUE(g.ops->calls.empty());
        EXPECT_EQ(g.ops->appkit_loads, 0);
        EXPECT_TRUE(log.records().empty());
    }
}

TEST(IslandVibrancy, MissingAppKitWarnsOnceThenStaysInert) {
    Glass g;
    g.ops->appkit = false;
    LogCapture log;
    g.glass->set_rect(0, 0, 50, 30, 10);
    // A different width rules out an unchanged rectangle as the reason for silence; the failed
    // AppKit load itself is remembered, so there is still one load and one warning.
    g.glass->set_rect(0, 0, 60, 30, 10);
    EXPECT_EQ(g.ops->appkit_loads, 1);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, LogLevel::Warning);
    EXPECT_EQ(log.records()[0].message.rfind("[VIBRANCY] ", 0), 0u);
    EXPECT_NE(log.records()[0].message.find("No module named 'AppKit'"), std::string::npos);
    EXPECT_FALSE(g.glass->available());
}

TEST(IslandVibrancy, FailedInstallDropsTheWindowAndTriesAgainLater) {
    Glass g;
    g.ops->glass_fails = true;
    LogCapture log;
    g.glass->set_rect(0, 0, 50, 30, 10);
    EXPECT_FALSE(g.glass->active());
    EXPECT_TRUE(log.contains_substring("[VIBRANCY] instalación fallida: initWithContentRect failed")) << log.dump();
    g.ops->glass_fails = false;
    // Unlike missing AppKit, a failed window creation is not final, and the same rectangle
    // installs once creation works.
    g.glass->set_rect(0, 0, 50, 30, 10);
    EXPECT_TRUE(g.glass->active());

    // A host without a native window yet: quietly nothing, the next call tries again.
    Glass h;
    // With no entry for the host's winId the ops have no native window to offer, which is treated
    // as not ready instead of as a failure and so isn't logged.
    h.ops->views.clear();
    LogCapture quiet;
    h.glass->set_rect(0, 0, 50, 30, 10);
    EXPECT_FALSE(h.glass->active());
    EXPECT_TRUE(quiet.records().empty());
}

TEST(ChatGlassSync, ResyncsOnGeometryAndVisibilityAndPassesEveryEventOn) {
    QObject overlay;
    int syncs = 0;
    bool fail = false;
    // The overlay owns the filter as its QObject parent and deletes it, which is why the raw
    // pointer has no delete here.
    auto* filter = new ChatGlassSync(&overlay, [&] {
        ++syncs;
        if (fail) throw std::runtime_error("glass gone");
    });
    QWidget panel;
    QResizeEvent resize(QSize(10, 10), QSize(5, 5));
    QMoveEvent move(QPoint(1, 1), QPoint(0, 0));
    QShowEvent show;
    QHideEvent hide;
    QEvent title(QEvent::WindowTitleChange);
    // Resize, move, show and hide each sync once and the title change doesn't, hence 4. Returning
    // false from eventFilter lets Qt deliver the event to the panel.
    for (QEvent* e : std::vector<QEvent*>{&resize, &move, &show, &hide, &title}) {
        EXPECT_FALSE(filter->eventFilter(&panel, e));
    }
    EXPECT_EQ(syncs, 4);
    // An exception from the callback must stop inside the filter, and the event must still be
    // passed on.
    fail = true;
    EXPECT_FALSE(filter->eventFilter(&panel, &resize));
    EXPECT_EQ(syncs, 5);
    EXPECT_EQ(filter->parent(), &overlay);
}
