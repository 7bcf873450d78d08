#pragma once
// Where the island window stands: centred at the top edge of its monitor, its
// top one pixel above the screen, raised by the auto-hide slide offset; and
// how tall it is: the page's content height plus padding, within the screen.
// Plain rules on numbers; the window behaviour applies them.
#include <optional>

#include "app/helpers/screen_list.h"
#include "base/json_fwd.h"

namespace stelvane {

inline constexpr int WIDGET_TOP_PADDING_PX = -1;
inline constexpr const char* WIDGET_POSITION = "top";
inline constexpr int ISLAND_WINDOW_VPADDING_PX = 60;
inline constexpr int ISLAND_WINDOW_MIN_HEIGHT_PX = 400;

struct IslandAnchor {
    bool has_screen = false;
    ScreenRect screen;  // the whole screen (not its available area: a top panel does not push the island down)
    int x = 0;
    int y = WIDGET_TOP_PADDING_PX;
};

// x = screen x + floor((screen width - window width) / 2), y = screen y - 1.
IslandAnchor top_overlay_origin(const std::optional<ScreenRect>& screen, int window_width);

struct WindowPoint {
    int x = 0;
    int y = 0;
};
// The anchor raised by the offset (negative counts as 0), rounded half to even.
WindowPoint position_with_offset(const IslandAnchor& anchor, double offset_px);

// The window height for a reported content height, or nullopt when the
// report is unreadable, not positive, or within 1 px of the current height.
std::optional<int> island_window_height(const Json& content_height, const std::optional<int>& screen_height,
                                        int current_height);

}  // namespace stelvane
