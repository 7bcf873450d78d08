// Where the chat panel's six resize targets sit for each anchor side and
// size, and the window geometry a drag on each kind of target gives: the
// bounds of the settings, the available width and height, the minimum
// winning, and the edges that are not dragged staying put.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ui/chat_resize_handle.h"

namespace stelvane {
namespace {

struct Expected {
    QRect rect;
    Qt::Edges edges;
    Qt::CursorShape cursor;
};

// Compares by position, so the order is part of what is tested: top, bottom, upper side, lower
// side, top corner, bottom corner.
void expect_targets(int w, int h, bool left, const std::vector<Expected>& expected) {
    const auto targets = chat_resize_targets(w, h, left);
    // Stops here on a different count, because the loop would otherwise index past the end of
    // expected.
    ASSERT_EQ(expected.size(), targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        SCOPED_TRACE("target " + std::to_string(i) + " of " + std::to_string(w) + "x" + std::to_string(h) +
                     (left ? " left" : " right"));
        EXPECT_EQ(targets[i].rect, expected[i].rect);
        EXPECT_EQ(targets[i].edges, expected[i].edges);
        EXPECT_EQ(targets[i].cursor, expected[i].cursor);
    }
}

TEST(ChatResizeTargets, RightAnchoredPanelKeepsItsTargetsOnTheLeftClearOfTheEar) {
    // The corner spans x 12 to 40, so the top and bottom strips start at 40 and are 412 - 40 = 372
    // wide. The side strips run from 28 to 341 and from 439 to 752, leaving a 98 pixel gap centred
    // on 390, half the height. At height 360 the gap is still 98, from 131 to 229, and only the
    // strips get shorter.
    expect_targets(412, 780, false,
                   {{{40, 0, 372, 8}, Qt::TopEdge, Qt::SizeVerCursor},
                    {{40, 772, 372, 8}, Qt::BottomEdge, Qt::SizeVerCursor},
                    {{12, 28, 8, 313}, Qt::LeftEdge, Qt::SizeHorCursor},
                    {{12, 439, 8, 313}, Qt::LeftEdge, Qt::SizeHorCursor},
                    {{12, 0, 28, 28}, Qt::TopEdge | Qt::LeftEdge, Qt::SizeFDiagCursor},
                    {{12, 752, 28, 28}, Qt::BottomEdge | Qt::LeftEdge, Qt::SizeBDiagCursor}});
    // The smallest panel.
    expect_targets(300, 360, false,
                   {{{40, 0, 260, 8}, Qt::TopEdge, Qt::SizeVerCursor},
                    {{40, 352, 260, 8}, Qt::BottomEdge, Qt::SizeVerCursor},
                    {{12, 28, 8, 103}, Qt::LeftEdge, Qt::SizeHorCursor},
                    {{12, 229, 8, 103}, Qt::LeftEdge, Qt::SizeHorCursor},
                    {{12, 0, 28, 28}, Qt::TopEdge | Qt::LeftEdge, Qt::SizeFDiagCursor},
                    {{12, 332, 28, 28}, Qt::BottomEdge | Qt::LeftEdge, Qt::SizeBDiagCursor}});
}

TEST(ChatResizeTargets, LeftAnchoredPanelMirrorsThemWithTheCornerCursorsSwapped) {
    // Each x is the panel width minus the right-anchored x and the target's width: the side strip
    // goes to 412 - 12 - 8 = 392 and the corner to 412 - 12 - 28 = 372. The y values stay the
    // same.
    expect_targets(412, 780, true,
                   {{{0, 0, 372, 8}, Qt::TopEdge, Qt::SizeVerCursor},
                    {{0, 772, 372, 8}, Qt::BottomEdge, Qt::SizeVerCursor},
                    {{392, 28, 8, 313}, Qt::RightEdge, Qt::SizeHorCursor},
                    {{392, 439, 8, 313}, Qt::RightEdge, Qt::SizeHorCursor},
                    {{372, 0, 28, 28}, Qt::TopEdge | Qt::RightEdge, Qt::SizeBDiagCursor},
                    {{372, 752, 28, 28}, Qt::BottomEdge | Qt::RightEdge, Qt::SizeFDiagCursor}});
}

TEST(ChatResizeTargets, CornersShrinkOnShortPanelsAndTheSideTargetsVanish) {
    // Height 112 is the turning point: a quarter of it is exactly 28, and taller panels keep that
    // size.
    for (int h : {112, 360, 1400}) EXPECT_EQ(chat_resize_targets(412, h, false)[4].rect.width(), 28) << h;
    const auto short_panel = chat_resize_targets(412, 100, false);
    // A quarter of 100 is 25, and the bottom corner starts at 100 - 25 = 75.
    EXPECT_EQ(short_panel[4].rect, QRect(12, 0, 25, 25));
    EXPECT_EQ(short_panel[5].rect, QRect(12, 75, 25, 25));
    // Two corners leave 50 pixels, less than the 98 pixel gap, so the height has to stop at 0 and
    // not turn negative. The target stays in the list, which keeps the indexes of the others
    // valid.
    EXPECT_EQ(short_panel[2].rect.height(), 0);
    EXPECT_EQ(short_panel[3].rect.height(), 0);
    EXPECT_GT(short_panel[0].rect.width(), 0);
}

TEST(ChatResizeGeometry, DragsStayWithinTheBoundsAndTheAvailableArea) {
    const QRect monitor(0, 0, 2560, 1440);
    const QRect right_panel(2148, 100, 412, 780);  // right edge at x 2559
    struct Case {
        const char* label;
        QRect start;
        Qt::Edges edges;
        QPoint delta;
        QRect available;
        QRect expected;
    };
    // Dragging the left or top edge moves the origin so that the opposite edge stays. Far out, 412
    // + 1000 is cut to 900 and x becomes 2560 - 900 = 1660; the 7 in the {-40, 7} case is ignored
    // because no horizontal edge is dragged. In the available height case the bottom stays at 700
    // and the height is cut from 1000 to 800, giving y -100, well below the area's top of -500. On
    // the 250 wide monitor the width stays 300.
    const std::vector<Case> cases = {
        {"left edge far out stops at 900", right_panel, Qt::LeftEdge, {-1000, 0}, monitor, {1660, 100, 900, 780}},
        {"left edge far in stops at 300", right_panel, Qt::LeftEdge, {500, 0}, monitor, {2260, 100, 300, 780}},
        {"left edge by 40", right_panel, Qt::LeftEdge, {-40, 7}, monitor, {2108, 100, 452, 780}},
        {"right edge of a left panel", {0, 100, 412, 780}, Qt::RightEdge, {100, 0}, monitor, {0, 100, 512, 780}},
        {"right edge far in", {0, 100, 412, 780}, Qt::RightEdge, {-300, 0}, monitor, {0, 100, 300, 780}},
        {"bottom meets the available bottom",
         {2148, 20, 412, 700},
         Qt::BottomEdge,
         {0, 500},
         {0, 0, 2560, 800},
         {2148, 20, 412, 780}},
        {"top never above the available top",
         {2148, 100, 412, 500},
         Qt::TopEdge,
         {0, -400},
         {0, 40, 2560, 800},
         {2148, 40, 412, 560}},
        {"height never above the available height",
         {2148, 0, 412, 700},
         Qt::TopEdge | Qt::LeftEdge,
         {-30, -300},
         {0, -500, 2560, 800},
         {2118, -100, 442, 800}},
        {"bottom up stops at 360", right_panel, Qt::BottomEdge, {0, -900}, monitor, {2148, 100, 412, 360}},
        {"the minimum width wins over a narrow monitor",
         {0, 0, 300, 500},
         Qt::RightEdge,
         {-50, 0},
         {0, 0, 250, 800},
         {0, 0, 300, 500}},
        {"no monitor: only the setting bounds",
         right_panel,
         Qt::BottomEdge,
         {0, 2000},
         {-100000, -100000, 200000, 200000},
         {2148, 100, 412, 1400}},
        {"a corner moves both", right_panel, Qt::BottomEdge | Qt::LeftEdge, {-10, 20}, monitor, {2138, 100, 422, 800}},
    };
    // EXPECT and the label let the remaining cases run after a mismatch and name the one that
    // failed.
    for (const Case& c : cases)
        EXPECT_EQ(chat_resize_geometry(c.start, c.edges, c.delta, c.available), c.expected) << c.label;
}

}  // namespace
}  // namespace stelvane
