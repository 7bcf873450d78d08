#pragma once
// Where the chat panel sits against a monitor edge: the window's x and its
// content's collapsed offset for an edge, and the panel's top during a
// vertical drag. Pure functions of whole pixels in logical screen coordinates.
#include <utility>

namespace stelvane {

inline constexpr int CHAT_WIDGET_EAR_PX = 16;

// Anchor "left" (exactly) docks at the left edge; anything else at the right.
// Returns (window x, collapsed content offset); the offset is negative at the
// left edge and positive at the right, 0 when the ear is as wide as the widget.
std::pair<int, int> horizontal_edge_targets(const char* anchor_side, int available_left, int available_width,
                                            int widget_width, int ear_width);

// The top offset for the pointer's movement since the drag began, kept within
// the available height (0 for a widget taller than it).
int vertical_drag_offset(int start_top, int start_pointer_y, int current_pointer_y, int available_height,
                         int widget_height);

}  // namespace stelvane
