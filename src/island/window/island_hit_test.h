#pragma once
// Click-through by hit test: five times a second the page says what lies
// under the pointer; over the island pill or an interactive element the
// window takes the mouse, elsewhere clicks pass through to the windows below.
// The same verdicts drive the hover opacity and the page's hover events.
//
// The wanted native state is compared with the state last switched to on
// every result, not only when a verdict changes, and recorded only once a
// switch succeeded: otherwise a window that starts out taking the mouse over
// an empty background, or whose switch failed once, keeps blocking clicks
// to the applications below its invisible 1100-pixel rectangle.
#include <optional>
#include <string>

#include "base/json.h"

namespace stelvane {

// The page script that answers {isHover, isInteractive, info} for a point.
std::string hit_test_script(int x, int y);
// The page script that describes the element under a click.
std::string click_probe_script(int x, int y);
// "[CLICK] 🖱️ Elemento clickeado: ..." and whether the element is the Twitch-connect affordance.
struct ClickVerdict {
    std::string line;
    bool opens_connect = false;
};
std::optional<ClickVerdict> click_verdict(const Json& result);

class IslandHitTest final {
public:
    struct Outcome {
        bool hover_changed = false;  // re-apply the opacity and tell the page
        bool hover = false;
        bool notify_page = false;                 // send idle-hover-enter / idle-hover-leave
        std::optional<bool> switch_mouse_events;  // the native switch to make
        std::optional<std::string> line;          // the "[HIT_TEST] ..." line
    };

    // A result of the hit-test script, at `now_s` (wall-clock seconds).
    Outcome handle_result(const Json& result, double now_s);
    // The pointer is outside the window.
    Outcome pointer_outside();
    // After the native switch: record what the window now does.
    void mouse_events_switched(bool enabled) { mouse_events_enabled_ = enabled; }

    bool mouse_over_content() const { return mouse_over_content_; }
    bool mouse_over_interactive() const { return mouse_over_interactive_; }
    bool mouse_events_enabled() const { return mouse_events_enabled_; }
    const std::optional<std::string>& last_element_info() const { return last_element_info_; }
    const std::optional<double>& last_hit_test_at() const { return last_hit_test_at_; }

private:
    bool mouse_over_content_ = false;
    bool mouse_over_interactive_ = false;
    bool mouse_events_enabled_ = true;  // the window is created taking the mouse
    std::optional<std::string> last_element_info_;
    std::optional<double> last_hit_test_at_;
};

}  // namespace stelvane
