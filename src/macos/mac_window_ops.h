#pragma once
// The AppKit window calls of the overlays' macOS code: the island's native
// window settings, the frosted-glass child windows of the island and the chat
// panel, and the active-Space notification. The macOS body is
// mac_window_ops.mm; elsewhere there is none, and tests record the calls on
// a fake.
#include <QtGui/qwindowdefs.h>  // WId

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace stelvane {

// An NSWindow, not owned (the window list and the views keep it alive).
using MacWindowRef = void*;

// AppKit rectangle: origin at the bottom-left of the primary screen, in points.
struct MacRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const MacRect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};

struct MacPoint {
    double x = 0, y = 0;
    bool operator==(const MacPoint& o) const { return x == o.x && y == o.y; }
};

// One step of a mask path, as NSBezierPath takes it (unflipped image
// coordinates, y upward).
struct MaskOp {
    enum class Kind {
        MoveTo,         // p1
        LineTo,         // p1
        ArcFromPoint,   // appendBezierPathWithArcFromPoint:p1 toPoint:p2 radius:
        ArcWithCenter,  // centre p1, radius, start and end in degrees, clockwise
        Close,
        RoundedRect,  // rect, radius for both axes
        Rect,         // rect
    };
    Kind kind = Kind::Close;
    MacPoint p1, p2;
    double radius = 0;
    double start_degrees = 0, end_degrees = 0;
    bool clockwise = false;
    MacRect rect;
    bool operator==(const MaskOp& o) const {
        return kind == o.kind && p1 == o.p1 && p2 == o.p2 && radius == o.radius && start_degrees == o.start_degrees &&
               end_degrees == o.end_degrees && clockwise == o.clockwise && rect == o.rect;
    }
};

// A borderless, transparent child window below its host that holds a
// behind-window visual-effect view; released with the object.
class MacGlassWindow {
public:
    virtual ~MacGlassWindow() = default;
    virtual void set_frame(const MacRect& frame, bool display) = 0;
    virtual void set_alpha(double alpha) = 0;
    // Draws the path filled black (non-zero winding) into a width × height
    // image and makes it the effect view's mask.
    virtual void set_mask(double width, double height, const std::vector<MaskOp>& path) = 0;
    virtual void detach_from(MacWindowRef host) = 0;  // removeChildWindow:
    virtual void order_out() = 0;
};

class MacWindowOps {
public:
    virtual ~MacWindowOps() = default;
    // The AppKit names are reachable; otherwise false with the reason.
    virtual bool load_appkit(std::string* error) = 0;
    // The window of the AppKit view whose address is a Qt native handle;
    // nullptr when the view is in no window.
    virtual MacWindowRef window_of_view(WId view) = 0;
    virtual std::vector<MacWindowRef> application_windows() = 0;
    virtual std::string class_name(MacWindowRef window) = 0;
    virtual bool is_visible(MacWindowRef window) = 0;
    virtual std::string description(MacWindowRef window) = 0;
    virtual std::string title(MacWindowRef window) = 0;
    virtual MacRect frame(MacWindowRef window) = 0;

    virtual void set_level(MacWindowRef window, long level) = 0;
    virtual void set_background_clear(MacWindowRef window) = 0;
    virtual void set_opaque(MacWindowRef window, bool opaque) = 0;
    virtual void set_has_shadow(MacWindowRef window, bool shadow) = 0;
    virtual void set_collection_behavior(MacWindowRef window, unsigned long behavior) = 0;
    virtual void set_hides_on_deactivate(MacWindowRef window, bool hides) = 0;
    virtual void order_front_regardless(MacWindowRef window) = 0;
    virtual unsigned long style_mask(MacWindowRef window) = 0;
    virtual void set_style_mask(MacWindowRef window, unsigned long mask) = 0;
    virtual void set_titlebar_appears_transparent(MacWindowRef window, bool transparent) = 0;
    virtual void set_title_visibility(MacWindowRef window, long visibility) = 0;
    virtual void make_key_and_order_front(MacWindowRef window) = 0;
    virtual void order_out(MacWindowRef window) = 0;  // orderOut:

    // The window's top-left corner, in AppKit's bottom-up screen coordinates
    // (setFrameTopLeftPoint:).
    virtual void set_frame_top_left(MacWindowRef window, const MacPoint& point) = 0;
    // Clicks pass through the window to what lies below (setIgnoresMouseEvents:).
    virtual void set_ignores_mouse_events(MacWindowRef window, bool ignores) = 0;
    // Kept out of screenshots, recordings and screen sharing (sharing type none).
    virtual void set_sharing_type_none(MacWindowRef window) = 0;
    // The shared application is the active one; activateIgnoringOtherApps:YES.
    virtual bool application_is_active() = 0;
    virtual void activate_ignoring_other_apps() = 0;
    // Frames of NSScreen's screen list in its order, of its main screen and of
    // the screen the window is on (empty when there is none).
    virtual std::vector<MacRect> screen_frames() = 0;
    virtual std::optional<MacRect> main_screen_frame() = 0;
    virtual std::optional<MacRect> window_screen_frame(MacWindowRef window) = 0;

    // Registers for "NSWorkspaceActiveSpaceDidChangeNotification" for the
    // rest of the process; the callback runs on the thread that posts it.
    virtual void add_active_space_observer(std::function<void()> callback) = 0;

    // Creates the glass window configured for the host (level and collection
    // behaviour copied from it, excluded from capture when asked) and attaches
    // it below the host.
    virtual std::unique_ptr<MacGlassWindow> create_glass_window(MacWindowRef host, bool content_protection) = 0;
};

// AppKit on macOS; nullptr elsewhere.
std::shared_ptr<MacWindowOps> system_mac_window_ops();

}  // namespace stelvane
