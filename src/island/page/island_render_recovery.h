#pragma once
// When the island page's renderer ends, the page is loaded again after a
// wait that grows with the ends of the last five minutes (1, 5, 30, 60 s,
// then every 60 s): a renderer that keeps dying cannot keep the machine busy,
// and the island still always comes back. When the engine can no longer
// start a renderer at all (its zygote died: every reload's renderer ends
// before its page loads), only a new run of the program brings it back.
// UI thread only.
#include <cstdint>
#include <deque>
#include <optional>

namespace stelvane {

class IslandRenderRecovery final {
public:
    static constexpr int RELOAD_DELAYS_S[] = {1, 5, 30, 60};
    static constexpr std::int64_t WINDOW_MS = 5 * 60 * 1000;

    // A renderer end at `now_ms` (a steady clock): the seconds to wait before
    // the reload, by the ends of the window, this one included.
    int on_terminated(std::int64_t now_ms);
    int ends_in_window() const { return static_cast<int>(ends_.size()); }
    // A page loaded: the ends it recovered from, once per recovery. Called
    // at every load.
    std::optional<int> take_recovered();
    bool recovering() const { return recovering_; }
    // True once the reload after an end has itself ended before any page
    // loaded: the engine cannot start renderers any more.
    bool engine_cannot_start() const { return ends_since_load_ >= 2; }

private:
    std::deque<std::int64_t> ends_;
    bool recovering_ = false;
    int ends_since_load_ = 0;
};

}  // namespace stelvane
