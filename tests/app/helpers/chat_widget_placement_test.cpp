// The chat panel against a monitor edge: the edge and drag rules, monitor
// identifiers and options, the monitor the settings choose, and the fitted
// placement, each as a table of the cases that matter.
#include <gtest/gtest.h>

#include <vector>

#include "app/helpers/chat_widget_geometry.h"
#include "app/helpers/chat_widget_placement.h"

namespace stelvane {

// The pair is the x of the open panel and the shift that collapses it, which leaves only the ear
// visible. The shift is widget minus ear, negative on the left edge and never past zero.
TEST(ChatWidgetGeometry, EdgeTargets) {
    struct Case {
        const char* side;
        int left, width, widget, ear;
        std::pair<int, int> expected;
    };
    // On the right edge x is left + width - widget: 1920 + 2560 - 412 = 4068, with a shift of 412
    // - 16 = 396. An ear wider than the widget (300 against 400) gives 0, not -100. Only the exact
    // text "left" selects the left edge; "Left", "top" and an empty text all mean right.
    const std::vector<Case> cases = {
        {"right", 1920, 2560, 412, 16, {4068, 396}}, {"left", -1920, 1920, 412, 16, {-1920, -396}},
        {"left", 0, 1920, 16, 16, {0, 0}},           {"right", 0, 1920, 300, 400, {1620, 0}},
        {"Left", 0, 1920, 412, 16, {1508, 396}},     {"", 0, 1920, 412, 16, {1508, 396}},
        {"top", 0, 1920, 412, 16, {1508, 396}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(horizontal_edge_targets(c.side, c.left, c.width, c.widget, c.ear), c.expected) << c.side;
}

// The new top is the starting top plus the pointer's travel, held between 0 and the free height.
TEST(ChatWidgetGeometry, VerticalDrag) {
    struct Case {
        int start_top, start_y, y, available, widget, expected;
    };
    // 135 + (525 - 400) = 260 is used as it is, a result of -365 stops at 0, and 2735 stops at
    // 2880 - 1400 = 1480. A widget taller than the area (900 in 700) has no free height, so it
    // stays at 0 in both directions.
    const std::vector<Case> cases = {
        {135, 400, 525, 2880, 1400, 260}, {135, 400, -100, 2880, 1400, 0}, {135, 400, 3000, 2880, 1400, 1480},
        {0, 0, 500, 700, 900, 0},         {0, 0, -500, 700, 900, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vertical_drag_offset(c.start_top, c.start_y, c.y, c.available, c.widget), c.expected) << c.y;
}

TEST(ChatWidgetPlacement, MonitorIdentifiersOptionsAndChoice) {
    ChatScreenList snapshot;
    // The first two monitors share a name and have no second text, so only their position tells
    // them apart. The third has spaces to trim, and the fourth has no name and a negative x.
    snapshot.screens = {
        {"DISPLAY1", "", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}},
        {"DISPLAY1", "", {1920, 0, 1280, 720}, {1920, 0, 1280, 720}},
        {" HDMI-2 ", " ABC123 ", {3200, 0, 2560, 1440}, {3200, 0, 2560, 1400}},
        {"", "", {-800, 0, 800, 600}, {-800, 0, 800, 600}},
    };
    snapshot.primary_index = 1;
    EXPECT_EQ(chat_screen_identifier(snapshot.screens[0]), "DISPLAY1::@0,0");
    EXPECT_EQ(chat_screen_identifier(snapshot.screens[1]), "DISPLAY1::@1920,0");
    EXPECT_EQ(chat_screen_identifier(snapshot.screens[2]), "HDMI-2::ABC123");
    EXPECT_EQ(chat_screen_identifier(snapshot.screens[3]), "::@-800,0");
    // Labels count from 1 and show the full size, 1920×1080, not the available 1920×1040. A
    // monitor without a name is labelled "Monitor". Comparing dumps also fixes the key order.
    EXPECT_EQ(
        chat_screen_options(snapshot).dump(),
        Json::array(
            {{{"name", "DISPLAY1::@0,0"}, {"label", "1. DISPLAY1 · 1920×1080"}, {"isPrimary", false}},
             {{"name", "DISPLAY1::@1920,0"}, {"label", "2. DISPLAY1 · 1280×720 · Principal"}, {"isPrimary", true}},
             {{"name", "HDMI-2::ABC123"}, {"label", "3. HDMI-2 · 2560×1440"}, {"isPrimary", false}},
             {{"name", "::@-800,0"}, {"label", "4. Monitor · 800×600"}, {"isPrimary", false}}})
            .dump());

    struct Case {
        Json screen_name;
        int provider;
        int expected;
    };
    // The saved text is trimmed and tried as a full identifier, then as a bare name, then the
    // provider's index is used, and last the primary. An index outside the list, such as 9 or -1,
    // counts as no provider.
    const std::vector<Case> cases = {
        {"DISPLAY1::@1920,0", 0, 1},
        {" HDMI-2::ABC123 ", 0, 2},
        {"HDMI-2", 0, 2},     // a bare name when no identifier matches
        {"DISPLAY1", 3, 0},   // the first of two with that name
        {"GONE::XYZ", 3, 3},  // a disconnected monitor: the provider's
        {"GONE::XYZ", 9, 1},  // and without one, the primary
        {"", 2, 2},
        {Json(), -1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose_chat_screen(snapshot, Json{{"screenName", c.screen_name}}, c.provider), c.expected)
            << c.screen_name;
    // With no monitors the result is -1, so callers must check it before using it as an index.
    EXPECT_EQ(choose_chat_screen(ChatScreenList{}, Json::object(), 0), -1);
}

TEST(ChatWidgetPlacement, FittedToTheAvailableArea) {
    struct Case {
        const char* label;
        Json settings;
        std::optional<ScreenRect> available;
        ChatPlacement expected;
    };
    // Compares all five fields, including the collapsed offset, which a check of the rectangle
    // alone would miss.
    const auto eq = [](const ChatPlacement& a, const ChatPlacement& b) {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
               a.collapsed_offset == b.collapsed_offset;
    };
    // Empty settings show the defaults: top 20, width 412, height 780. In the short area 260 of
    // height is kept free, so the top drops from 600 to 700 - 260 = 440. In the narrow one the
    // width stops at 300 and x becomes 280 - 300 = -20, slightly off the area. The top offset
    // counts from the area's own top: 30 + 100 = 130. Without a screen, x is 0 and the settings
    // apply unfitted.
    const std::vector<Case> cases = {
        {"right edge, defaults", Json::object(), ScreenRect{0, 0, 1920, 1040}, {1508, 20, 412, 780, 396}},
        {"left edge, defaults", {{"anchorSide", "left"}}, ScreenRect{0, 0, 1920, 1040}, {0, 20, 412, 780, -396}},
        {"right edge of a second monitor",
         {{"anchorSide", "right"}},
         ScreenRect{1920, 0, 2560, 1400},
         {4068, 20, 412, 780, 396}},
        {"left edge of a monitor at negative x",
         {{"anchorSide", "left"}},
         ScreenRect{-1920, 0, 1920, 1040},
         {-1920, 20, 412, 780, -396}},
        {"a short area lowers the top and the height",
         {{"topOffsetPx", 600}, {"heightPx", 780}},
         ScreenRect{0, 0, 1920, 700},
         {1508, 440, 412, 260, 396}},
        {"a narrow area keeps 300 of width", {{"widthPx", 412}}, ScreenRect{0, 0, 280, 800}, {-20, 20, 300, 780, 284}},
        {"a top area offset", {{"topOffsetPx", 100}}, ScreenRect{0, 30, 1920, 1010}, {1508, 130, 412, 780, 396}},
        {"\"Left\" is the right edge",
         {{"anchorSide", "Left"}},
         ScreenRect{0, 0, 1920, 1040},
         {1508, 20, 412, 780, 396}},
        {"no screen",
         {{"anchorSide", "right"}, {"topOffsetPx", 55}, {"widthPx", 500}},
         std::nullopt,
         {0, 55, 500, 780, 484}},
    };
    for (const Case& c : cases) {
        const ChatPlacement p = chat_placement(c.settings, c.available);
        EXPECT_TRUE(eq(p, c.expected)) << c.label << ": " << p.x << "," << p.y << " " << p.width << "x" << p.height
                                       << " off " << p.collapsed_offset;
    }
}

}  // namespace stelvane
