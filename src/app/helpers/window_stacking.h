#pragma once
// The one place that moves the overlays' native windows into and out of the
// topmost band, reads whether a window is in it, and decides from the states
// of the program's popups whether the island steps down behind them.
//
// The band is changed natively, not through Qt's WindowStaysOnTopHint:
// QWidget::setWindowFlags re-creates the native window (hidden, then shown
// again, with its web view, input shape and capture exclusion), and on
// Windows the chat panel, a window owned by the island, leaves the band with
// its owner and is never put back by Qt. Windows also ignores a promotion of
// the owner while its owned window is still topmost, and drops changes made
// during a popup's minimise or restore animation, so callers drop both
// windows first, promote the owner first, and verify on
// STACKING_RETRY_DELAYS_MS. User-interface thread only.
#include <array>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace stelvane {

// Delays of the successive verifications after a stacking change (index 0 first).
inline constexpr std::array<int, 3> STACKING_RETRY_DELAYS_MS{120, 350, 800};
inline constexpr int GWL_EXSTYLE = -20;

struct PopupState {
    bool visible = false;
    bool minimised = false;
    bool active = false;  // the popup is the active window
};

// True only when the change was made; false for a null or hidden widget, a
// window without a native handle, a system without a topmost band (all
// silent) and a failed change (logged with the label).
bool set_window_topmost(QWidget* widget, bool topmost, const std::string& label = "window");

// Whether the window is in the topmost band; nullopt when the question does
// not apply or the state cannot be read. A verifier must not take nullopt for false.
std::optional<bool> is_window_topmost(QWidget* widget);

// The island is lowered only while a popup is really in front of the user:
// visible, not minimised and active.
bool should_lower_overlay(const std::vector<PopupState>& popup_states);

}  // namespace stelvane
