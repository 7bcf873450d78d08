/*
 * Keeps the recent renderer-end times and turns their number into a reload wait.
 */
#include "island/page/island_render_recovery.h"

#include <algorithm>
#include <iterator>

namespace stelvane {

int IslandRenderRecovery::on_terminated(std::int64_t now_ms) {
    while (!ends_.empty() && now_ms - ends_.front() > WINDOW_MS) ends_.pop_front();
    ends_.push_back(now_ms);
    recovering_ = true;
    ++ends_since_load_;
    // Two ends in the window give index 1, 5 s; six are held at index 3, 60 s.
    const std::size_t last = std::size(RELOAD_DELAYS_S) - 1;
    return RELOAD_DELAYS_S[std::min(ends_.size() - 1, last)];
}

std::optional<int> IslandRenderRecovery::take_recovered() {
    ends_since_load_ = 0;
    if (!recovering_) return std::nullopt;
    recovering_ = false;
    return static_cast<int>(ends_.size());
}

}  // namespace stelvane
