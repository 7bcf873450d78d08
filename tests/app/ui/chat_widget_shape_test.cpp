// The chat panel's window mask at the points that matter: the rounded body,
// the 12 px strip left for the ear, the ear itself, and the ear alone once
// collapsed.
#include <gtest/gtest.h>

#include <vector>

#include "app/ui/chat_widget_shape.h"

namespace stelvane {

TEST(ChatWidgetShape, BodyAndEarOpenEarAloneCollapsed) {
    const int w = 412;
    const int h = 780;
    const int ear_top = (h - 86) / 2;  // 347
    struct Case {
        const char* label;
        bool left;
        int offset;
        bool hidden;
        QPoint point;
        bool inside;
    };
    const std::vector<Case> cases = {
        // Right-anchored and open: the body from x 12, round on its left, square on the right.
        {"body", false, 0, false, {200, 400}, true},
        {"strip above the ear", false, 0, false, {5, 100}, false},
        {"ear", false, 0, false, {5, ear_top + 43}, true},
        {"ear's top end is round", false, 0, false, {0, ear_top}, false},
        {"below the ear", false, 0, false, {5, ear_top + 90}, false},
        {"round top-left corner", false, 0, false, {13, 1}, false},
        {"square top-right corner", false, 0, false, {411, 0}, true},
        // Left-anchored and open: the mirror image.
        {"left body", true, 0, false, {200, 400}, true},
        {"left strip", true, 0, false, {406, 100}, false},
        {"left ear", true, 0, false, {406, ear_top + 43}, true},
        {"left square top-left corner", true, 0, false, {0, 0}, true},
        // Collapsed right: only the ear, flush with the screen edge.
        {"collapsed ear", false, w - 16, true, {w - 8, ear_top + 43}, true},
        {"collapsed nothing else", false, w - 16, true, {w - 20, ear_top + 43}, false},
        {"collapsed nothing above", false, w - 16, true, {w - 8, 100}, false},
        // Mid-slide while hiding: body and ear at the offset, cut at the window.
        {"half way", false, 200, true, {300, 100}, true},
        {"half way, left of the body", false, 200, true, {150, 100}, false},
        {"half way, ear", false, 200, true, {205, ear_top + 43}, true},
        // Collapsed left.
        {"collapsed left ear", true, -(w - 16), true, {8, ear_top + 43}, true},
        {"collapsed left nothing else", true, -(w - 16), true, {20, ear_top + 43}, false},
    };
    for (const Case& c : cases) {
        const QRegion mask = chat_widget_mask(w, h, c.left, c.offset, c.hidden);
        EXPECT_EQ(mask.contains(c.point), c.inside) << c.label;
        EXPECT_TRUE(QRegion(0, 0, w, h).contains(mask.boundingRect())) << c.label;
    }
    // The ear is a pill: radius 11 is clamped to half its width.
    EXPECT_EQ(_rounded_region(QRect(0, 0, 16, 86), 11), _rounded_region(QRect(0, 0, 16, 86), 8));
    EXPECT_EQ(chat_ear_top(50), 0);
}

}  // namespace stelvane
