#pragma once
// The chat panel's native window on macOS: the window behind the widget's
// view, its overlay configuration (floating level, clear background, no
// shadow, visible on every Space and beside full-screen applications, kept
// when the application deactivates, out of the window cycle) and making it
// the key window so the composer gets the keyboard. Other systems have no
// such window: the null implementation finds none and does nothing. The
// macOS body belongs to the macOS layer, which installs it. UI thread only.
#include <memory>

class QWidget;

namespace stelvane {

class PanelWindowNative {
public:
    virtual ~PanelWindowNative() = default;
    // Whether this system has the native window at all (macOS).
    virtual bool available() const = 0;
    // The native window behind the widget's view; nullptr when there is none. May throw.
    virtual void* native_window(QWidget* widget) = 0;
    // Level 1000, clear and non-opaque, no shadow, not hidden on deactivation,
    // joins all Spaces and full-screen apps, stationary, outside the window
    // cycle, then ordered to the front. Throws on failure.
    virtual void apply_overlay_config(void* window) = 0;
    // Make-key-and-order-front. Throws on failure.
    virtual void make_key_window(void* window) = 0;
};

// The process-wide instance (the null one unless the macOS layer or a test
// installed another); set_panel_window_native(nullptr) restores the null one.
PanelWindowNative& panel_window_native();
void set_panel_window_native(std::shared_ptr<PanelWindowNative> instance);

}  // namespace stelvane
