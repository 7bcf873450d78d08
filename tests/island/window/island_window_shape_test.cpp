// The island's window shape from the page's visible boxes: what a page
// answer is taken for, and the region the boxes give the window.
#include <gtest/gtest.h>

#include <QRegion>
#include <optional>
#include <string>
#include <vector>

#include "base/py_json.h"
#include "island/window/island_window_shape.h"

namespace stelvane {

namespace {

std::optional<std::vector<IslandShapeBox>> boxes_of(const std::string& json) {
    return island_shape_boxes(py_loads(json));
}

TEST(IslandShapeBoxes, OnlyAListOfFiveNumbersPerBoxIsTaken) {
    struct Case {
        const char* answer;
        std::optional<std::size_t> boxes;
    } cases[] = {
        {"[]", 0},
        {"[[1, 2, 3, 4, 5]]", 1},
        {"[[1, 2, 3, 4, 5], [0, 0, 0, 10, 0], [0, 0, 10, -1, 0]]", 1},  // empty boxes are left out
        {"null", std::nullopt},
        {"{\"x\": 1}", std::nullopt},
        {"[[1, 2, 3, 4]]", std::nullopt},
        {"[[1, 2, 3, 4, \"5\"]]", std::nullopt},
        {"[[1, 2, 3, 4, 5], 7]", std::nullopt},
        {"[[1, 2, NaN, 4, 5]]", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = boxes_of(c.answer);
        ASSERT_EQ(got.has_value(), c.boxes.has_value()) << c.answer;
        if (got) {
            EXPECT_EQ(got->size(), *c.boxes) << c.answer;
        }
    }
}

TEST(IslandShapeRegion, BoxesBecomeRoundedWindowRegionsClippedToTheWindow) {
    const QSize window(1100, 400);
    // The pill: square corners cut, its middle and edges kept.
    const QRegion pill = island_shape_region({{400, 10, 300, 48, 24}}, 1, 1, window);
    EXPECT_EQ(pill.boundingRect(), QRect(400, 10, 300, 48));
    EXPECT_FALSE(pill.contains(QPoint(401, 11)));
    EXPECT_FALSE(pill.contains(QPoint(698, 56)));
    EXPECT_TRUE(pill.contains(QPoint(550, 10)));
    EXPECT_TRUE(pill.contains(QPoint(400, 34)));
    EXPECT_TRUE(pill.contains(QPoint(699, 34)));

    // Fractional CSS pixels widen to whole window pixels.
    EXPECT_EQ(island_shape_region({{10.5, 20.25, 100.2, 30.6, 0}}, 1, 1, window).boundingRect(),
              QRect(QPoint(10, 20), QPoint(110, 50)));
    // A page at twice the window's pixels: halved.
    EXPECT_EQ(island_shape_region({{200, 100, 400, 60, 0}}, 2, 2, window).boundingRect(), QRect(100, 50, 200, 30));
    // A scale that is no scale counts as one.
    EXPECT_EQ(island_shape_region({{200, 100, 40, 60, 0}}, 0, -1, window).boundingRect(), QRect(200, 100, 40, 60));
    // Beyond the window's edges: cut at them; wholly outside: nothing.
    EXPECT_EQ(island_shape_region({{1000, 380, 300, 300, 0}}, 1, 1, window).boundingRect(),
              QRect(QPoint(1000, 380), QPoint(1099, 399)));
    EXPECT_TRUE(island_shape_region({{2000, 10, 50, 50, 0}, {-90, -90, 50, 50, 0}}, 1, 1, window).isEmpty());
    EXPECT_TRUE(island_shape_region({{1e300, 1e300, 1e300, 1e300, 1e300}}, 1, 1, window).isEmpty());
    // Several boxes: their union, a menu below the window's old height included.
    const QRegion open = island_shape_region({{400, 10, 300, 48, 24}, {500, 66, 240, 330, 14}}, 1, 1, QSize(1100, 514));
    EXPECT_TRUE(open.contains(QPoint(600, 390)));
    EXPECT_FALSE(open.contains(QPoint(450, 200)));
}

}  // namespace

}  // namespace stelvane
