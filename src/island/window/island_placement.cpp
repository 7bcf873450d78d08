/*
 * Turns screen, window and page measurements into the island window's position and height without
 * touching a window. The origin from top_overlay_origin feeds position_with_offset; the height
 * rule stands apart.
 */
#include "island/window/island_placement.h"

#include <algorithm>
#include <cstdlib>

#include "base/json.h"
#include "base/py_values.h"

namespace stelvane {

IslandAnchor top_overlay_origin(const std::optional<ScreenRect>& screen, int window_width) {
    IslandAnchor anchor;
    if (!screen) return anchor;
    anchor.has_screen = true;
    anchor.screen = *screen;
    // Floored, not truncated: a 1101 px window on a 1000 px screen starts 51 px left of it.
    anchor.x = screen->x + static_cast<int>(py_floordiv(screen->width - window_width, 2));
    anchor.y = screen->y + WIDGET_TOP_PADDING_PX;
    return anchor;
}

WindowPoint position_with_offset(const IslandAnchor& anchor, double offset_px) {
    const double offset = std::max(0.0, offset_px);
    return {anchor.x, static_cast<int>(py_round_int(static_cast<double>(anchor.y) - offset))};
}

std::optional<int> island_window_height(const Json& content_height, const std::optional<int>& screen_height,
                                        int current_height) {
    std::optional<std::int64_t> content;
    if (content_height.is_null()) {
        // Null counts as zero, so it ends in nullopt like an unreadable value.
        content = 0;
    } else if (content_height.is_number() || content_height.is_boolean()) {
        content = py_int(content_height);
    }
    if (!content || *content <= 0) return std::nullopt;
    // Bounding the content first keeps the sum and the final cast to int in range.
    std::int64_t target = std::min<std::int64_t>(*content, 1'000'000) + ISLAND_WINDOW_VPADDING_PX;
    if (screen_height) {
        const int cap =
            std::max(1, WIDGET_TOP_PADDING_PX > 0 ? *screen_height - WIDGET_TOP_PADDING_PX : *screen_height);
        target = std::min<std::int64_t>(target, cap);
    }
    // The minimum comes last and beats the screen cap: content 500 on a 300 px screen gives 560,
    // 300, then 400.
    target = std::max<std::int64_t>(target, ISLAND_WINDOW_MIN_HEIGHT_PX);
    if (std::llabs(target - current_height) <= 1) return std::nullopt;
    return static_cast<int>(target);
}

}  // namespace stelvane
