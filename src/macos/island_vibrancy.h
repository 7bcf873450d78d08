#pragma once
// Frosted glass behind a translucent overlay window on macOS. A page cannot
// blur what lies behind its own window, so the blur comes from a
// visual-effect view in a glass window of its own: a child window ordered
// below the host, moving and hiding with it, masked to the silhouette the
// host's page reports. The host's own view hierarchy is never touched (a view
// under Qt's breaks its mouse tracking). Elsewhere the object does nothing.
// User-interface thread only.
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "macos/mac_window_ops.h"

namespace stelvane {

class IslandVibrancy final {
public:
    // Nothing native is created here. ops nullptr (every system but macOS)
    // or a system other than "Darwin": inert.
    IslandVibrancy(QWidget* window, bool content_protection,
                   std::shared_ptr<MacWindowOps> ops = system_mac_window_ops(), const std::string& system_name = {});
    ~IslandVibrancy();
    IslandVibrancy(const IslandVibrancy&) = delete;
    IslandVibrancy& operator=(const IslandVibrancy&) = delete;

    // The silhouette in page coordinates (origin at the host's top-left, y
    // downward, points). w or h ≤ 0 hides the glass. Never throws.
    void set_rect(int x, int y, int w, int h, double radius, double shoulder = 0, const std::string& shape = "notch");
    // Takes the glass window down; a later set_rect builds a new one. Never throws.
    void remove();
    // The remembered silhouette again, against the host's current frame. Never throws.
    void resync();
    bool active() const { return child_ != nullptr; }
    bool available() const { return available_; }

    // Creates and attaches the glass window; true only when it did so now.
    bool _install();
    // The host's native window; throws when its handle cannot be had.
    MacWindowRef _parent_nswindow();

    using Key = std::tuple<int, int, int, int, double, double, std::string>;

private:
    QPointer<QWidget> window_;
    std::shared_ptr<MacWindowOps> ops_;
    std::unique_ptr<MacGlassWindow> child_;  // the glass window with its effect view and mask
    std::optional<Key> last_rect_;
    bool available_;
    bool content_protection_;
};

}  // namespace stelvane
