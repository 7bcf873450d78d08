/*
 * Checks the arithmetic that centres the island at the top of a screen, raises it by an offset and
 * sizes it to its page. The functions take plain rectangles and numbers, so no window or display
 * is needed.
 */
#include "island/window/island_placement.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace stelvane {

namespace {

TEST(IslandPlacement, AnchorTable) {
    struct Row {
        ScreenRect screen;
        int width;
        int x, y;
    };
    const Row rows[] = {
        {{0, 0, 1920, 1080}, 1100, 410, -1},         {{1920, 0, 2560, 1440}, 1100, 2650, -1},
        {{0, 0, 1921, 1080}, 1100, 410, -1},         {{0, 0, 1023, 768}, 1100, -39, -1},
        {{-1280, 200, 1280, 720}, 1100, -1190, 199},
    };
    // The x is the screen's left edge plus half the spare width, rounded down: (1023 - 1100) / 2 =
    // -38.5 gives -39. The y is one pixel above the screen's top.
    for (const Row& r : rows) {
        const IslandAnchor a = top_overlay_origin(r.screen, r.width);
        EXPECT_TRUE(a.has_screen);
        EXPECT_EQ(a.x, r.x) << r.screen.width;
        EXPECT_EQ(a.y, r.y) << r.screen.width;
    }
    EXPECT_FALSE(top_overlay_origin(std::nullopt, 1100).has_screen);
}

TEST(IslandPlacement, OffsetRaisesTheWindowRoundedHalfToEven) {
    const IslandAnchor a = top_overlay_origin(ScreenRect{0, 0, 1920, 1080}, 1100);
    EXPECT_EQ(position_with_offset(a, 41).y, -42);
    // A negative offset counts as zero, so the window is never pushed down.
    EXPECT_EQ(position_with_offset(a, -5).y, -1);
    EXPECT_EQ(position_with_offset(a, 0.5).y, -2);  // -1.5 goes to the even -2
    EXPECT_EQ(position_with_offset(a, 1.5).y, -2);  // -2.5 goes to the even -2
    EXPECT_EQ(position_with_offset(a, 41).x, 410);
}

TEST(IslandPlacement, HeightFollowsTheContent) {
    struct Row {
        Json content;
        int current;
        std::optional<int> result;
    };
    const Row rows[] = {
        {300, 1100, 400},           {900, 400, 960},          {2000, 400, 1080},      {340, 400, std::nullopt},
        {341, 400, std::nullopt},   {342, 400, 402},          {0, 500, std::nullopt}, {Json(), 500, std::nullopt},
        {"300", 500, std::nullopt}, {-20, 500, std::nullopt}, {899.7, 400, 959},
    };
    // The height is the content plus 60, at least 400 and at most the screen's. A change under 2
    // pixels gives nothing: 341 makes 401 against 400. Fractions are dropped, so 899.7 gives 959.
    for (const Row& r : rows) EXPECT_EQ(island_window_height(r.content, 1080, r.current), r.result) << r.content;
    // Without a screen height there is no cap.
    EXPECT_EQ(island_window_height(Json(2000), std::nullopt, 400), 2060);
    EXPECT_EQ(island_window_height(Json(2000), 300, 500), 400);  // the floor applies after the cap
}

}  // namespace

}  // namespace stelvane
