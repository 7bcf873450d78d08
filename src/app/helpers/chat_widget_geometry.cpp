/*
 * Works out the panel's resting place at a screen edge and its top during a drag, using only its
 * arguments.
 */
#include "app/helpers/chat_widget_geometry.h"

#include <algorithm>
#include <cstring>

namespace stelvane {

std::pair<int, int> horizontal_edge_targets(const char* anchor_side, int available_left, int available_width,
                                            int widget_width, int ear_width) {
    // With a 412-pixel widget, a 16-pixel ear and a 1920-pixel screen starting at 0, the travel is
    // 396 and the right-hand x is 1508.
    const int travel = std::max(0, widget_width - ear_width);
    if (anchor_side && std::strcmp(anchor_side, "left") == 0) return {available_left, -travel};
    return {available_left + available_width - widget_width, travel};
}

int vertical_drag_offset(int start_top, int start_pointer_y, int current_pointer_y, int available_height,
                         int widget_height) {
    // Summed as long long so that extreme coordinates cannot overflow an int.
    const long long requested = static_cast<long long>(start_top) + current_pointer_y - start_pointer_y;
    const long long maximum = std::max(0, available_height - widget_height);
    return static_cast<int>(std::max(0LL, std::min(maximum, requested)));
}

}  // namespace stelvane
