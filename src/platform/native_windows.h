#pragma once
// What the overlays need of the native window system beyond Qt: click-through,
// the always-on-top band with a read-back, and the raw window styles the
// island's diagnostics report. Windows has its own calls for each (extended
// styles, SetWindowPos); X11 gets the equivalents through Qt's xcb window (an
// empty input shape, _NET_WM_STATE_ABOVE) and reads the state back from the
// X server; a fake plays any system in tests. User-interface thread only.
#include <QPoint>
#include <cstdint>
#include <memory>
#include <optional>

class QWidget;

namespace stelvane {

class PointerActivityWatch;

enum class WindowSystem { Windows, MacOS, X11, Other };

struct LayeredWindowAttributes {
    int alpha = 255;
    std::uint32_t color_key = 0;
    std::uint32_t flags = 0;  // LWA_COLORKEY 0x1, LWA_ALPHA 0x2
};

// The Windows state of a window handle; the optionals are empty when the
// system call reported failure.
struct NativeStyleReadout {
    std::uint64_t ex_style = 0;
    std::optional<LayeredWindowAttributes> layered;
    std::optional<std::uint32_t> display_affinity;
};

class NativeWindows {
public:
    virtual ~NativeWindows() = default;
    virtual WindowSystem system() const = 0;
    // Whether this system has a topmost band the program moves windows in and out of.
    virtual bool has_stacking() const = 0;

    // Lets the mouse pass through the whole window (true) or takes it again.
    // False when the window has no native window yet or the switch failed.
    virtual bool set_mouse_transparent(QWidget* window, bool transparent) = 0;

    // Moves the window into or out of the topmost band without hiding,
    // moving or activating it. Throws std::runtime_error with the system's
    // text when the change failed.
    virtual void set_topmost(QWidget* window, bool topmost) = 0;
    // Whether the window is in the topmost band; nullopt when the system
    // cannot tell (no window manager that keeps the state). Throws on a failed read.
    virtual std::optional<bool> is_topmost(QWidget* window) = 0;

    // After a size change of a window that takes the mouse: its input region
    // covers the window's new size. False when the window could not be reached.
    virtual bool follow_window_size(QWidget*) { return true; }

    // Whether a compositing manager blends the window's screen. Without one
    // (X11: nobody owns the screen's _NET_WM_CM_S<n> selection) translucent
    // pixels show black, and an overlay shows only what it shapes its window
    // to. Nullopt where the system always blends or cannot tell.
    virtual std::optional<bool> compositing_manager_running(QWidget*) { return std::nullopt; }
    // Whether windows can be given a shape (X11: the SHAPE extension).
    virtual bool can_shape_windows() { return false; }

    // Where the pointer is in the window's own coordinates, as the window
    // system sees it now; nullopt where it cannot tell (then the toolkit's
    // mapping of the global position serves). On X11 the toolkit's idea of a
    // window's place can lag behind the window manager's moves.
    virtual std::optional<QPoint> pointer_in_window(QWidget*) { return std::nullopt; }
    // The same, with the pointer's global position taken from the same
    // answer where it can be (each question to the X server is a round trip
    // that wakes the program); `global` nullopt where it cannot.
    struct PointerPlace {
        QPoint in_window;
        std::optional<QPoint> global;
    };
    virtual std::optional<PointerPlace> pointer_place(QWidget* window) {
        const std::optional<QPoint> in_window = pointer_in_window(window);
        if (!in_window) return std::nullopt;
        return PointerPlace{*in_window, std::nullopt};
    }

    // Reports the pointer's next sign of life to a poller that stopped while
    // it stood still; null where the system cannot (the poller keeps polling).
    // Made on first use and kept for the instance's life.
    virtual PointerActivityWatch* pointer_activity_watch() { return nullptr; }

    // The extended style, layered attributes and display affinity of a
    // Windows handle; nullopt on every other system. Throws on failure.
    virtual std::optional<NativeStyleReadout> read_styles(std::uint64_t handle) = 0;
};

std::unique_ptr<NativeWindows> make_platform_native_windows();

// The process-wide instance (the platform's unless a test installed another);
// set_native_windows(nullptr) restores the platform's.
NativeWindows& native_windows();
void set_native_windows(std::shared_ptr<NativeWindows> instance);

}  // namespace stelvane
