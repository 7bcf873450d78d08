#pragma once
// The island window's native settings on macOS: a high level, clear and
// shadowless, on every Space and beside full-screen applications, never
// hidden on deactivation, flush with the top of the screen under a hidden
// transparent title bar. Applied shortly after start, on every active-Space
// change (while the island shows and is not lowered) and whenever the island
// overlay asks. Elsewhere every method returns at once. User-interface thread.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "macos/mac_scheduler.h"
#include "macos/mac_window_ops.h"

class QScreen;

namespace stelvane {

inline constexpr long MACOS_OVERLAY_WINDOW_LEVEL = 1000;
// CanJoinAllSpaces | Stationary | IgnoresCycle | FullScreenAuxiliary | CanJoinAllApplications.
inline constexpr unsigned long MACOS_ISLAND_COLLECTION_BEHAVIOR =
    (1ul << 0) | (1ul << 4) | (1ul << 6) | (1ul << 8) | (1ul << 18);
inline constexpr unsigned long NS_WINDOW_STYLE_MASK_FULL_SIZE_CONTENT_VIEW = 1ul << 15;
inline constexpr long NS_WINDOW_TITLE_HIDDEN = 1;

// What the island overlay lends to its native configuration.
struct IslandNativeHost {
    QPointer<QWidget> window;                  // the island's own window
    std::function<bool()> is_lowered;          // behind one of the program's popups
    std::function<QScreen*()> monitor_screen;  // the chosen monitor's screen, or nullptr
    std::function<void(QScreen*)> set_screen;  // default: the window's setScreen
    std::function<double()> auto_hide_offset;  // points auto-hide has slid the island up
    std::function<void(double)> position_with_auto_hide_offset;
};

class IslandNativeConfig final {
public:
    explicit IslandNativeConfig(IslandNativeHost host, std::shared_ptr<MacWindowOps> ops = system_mac_window_ops(),
                                std::shared_ptr<MacScheduler> scheduler = qt_mac_scheduler(),
                                const std::string& system_name = {});
    ~IslandNativeConfig();
    IslandNativeConfig(const IslandNativeConfig&) = delete;
    IslandNativeConfig& operator=(const IslandNativeConfig&) = delete;

    // Schedules the configuration at +50 and +1000 ms and registers the
    // active-Space observer once.
    void setup_native_macos_persistence();
    // The settings on the island's own window, then front; without that
    // window, again in a second.
    void apply_native_macos_config();
    void _apply_macos_flush_top();
    // The island's own native window; nullptr off macOS or on any failure.
    MacWindowRef _macos_get_native_window();
    // The island's window, else the first visible Qt window of the application.
    MacWindowRef _macos_find_island_window();
    void _macos_make_key_window();

    // Behind one of the program's popups the native window goes to the normal
    // level; back in front, to MACOS_OVERLAY_WINDOW_LEVEL and ordered to the
    // front regardless of activation. False without a native window.
    bool lower_behind_popup();
    bool restore_front_after_popup();
    // Click-through of the native window; taking the mouse also makes the
    // application active when it is not. False without a native window.
    bool set_mouse_events_enabled(bool enabled);
    // Places the window's top-left on the native screen that matches `screen`
    // (else the window's own screen): centred, `top_padding` below the top,
    // raised by `offset`. False when the step could not run (no native window
    // or screen, or it failed: logged), so the caller moves the window itself.
    bool position_natively(QScreen* screen, double top_padding, double offset);
    // Keeps the native window out of screen capture; false without one.
    bool exclude_from_capture();

    bool space_observer_registered() const;
    // The configuration acts: the system is macOS and AppKit's calls are there.
    bool on_macos() const;
    // The anchoring of the island on macOS: the native window made, kept off
    // screen while the island is hidden, then flush with the top of its screen.
    void _anchor_native_window();

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace stelvane
