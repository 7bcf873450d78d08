/*
 * Keeps a glass child window under the host aligned with the silhouette the page reports.
 * set_rect() does the main work: it installs the child on the first non-empty rectangle, converts
 * page coordinates to AppKit's, moves the glass and rebuilds the mask only when the silhouette
 * differs from last_rect_. resync() replays that remembered value, and remove() clears it together
 * with the child.
 */
#include "macos/island_vibrancy.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/modules/voice_dictation_platform.h"
#include "base/log.h"
#include "macos/glass_mask.h"

namespace stelvane {

// available_ reads the member ops_, not the moved-from parameter; this works because ops_ is
// declared before available_ and so initialised first.
IslandVibrancy::IslandVibrancy(QWidget* window, bool content_protection, std::shared_ptr<MacWindowOps> ops,
                               const std::string& system_name)
    : window_(window),
      ops_(std::move(ops)),
      available_(ops_ && (system_name.empty() ? platform_system_name() : system_name) == "Darwin"),
      content_protection_(content_protection) {}

IslandVibrancy::~IslandVibrancy() = default;

// A missing widget or handle throws, but the lookup can still return nullptr, so callers test the
// result as well.
MacWindowRef IslandVibrancy::_parent_nswindow() {
    if (!window_) throw std::runtime_error("the host window is gone");
    // Asking for the handle creates the native window when there is none yet.
    const WId view = window_->winId();
    if (!view) throw std::runtime_error("the host window has no native handle");
    return ops_->window_of_view(view);
}

bool IslandVibrancy::_install() {
    if (!available_ || child_) return false;
    std::string error;
    if (!ops_->load_appkit(&error)) {
        log_warning("[VIBRANCY] puente con los frameworks de macOS no disponible: %s", {error});
        // Nothing sets this back to true, so later calls do no more work. A missing host or a
        // failed creation leaves it on, and the next set_rect() tries again.
        available_ = false;
        return false;
    }
    try {
        const MacWindowRef host = _parent_nswindow();
        if (!host) return false;
        child_ = ops_->create_glass_window(host, content_protection_);
        if (!child_) throw std::runtime_error("no glass window");
        log_info("[VIBRANCY] ventana hija con NSVisualEffectView instalada");
        return true;
    } catch (...) {
        // A half-built window is dropped.
        child_.reset();
        log_exception("[VIBRANCY] instalación fallida: %s", {current_exception_message()});
        return false;
    }
}

void IslandVibrancy::set_rect(int x, int y, int w, int h, double radius, double shoulder, const std::string& shape) {
    if (!available_) return;
    if (w <= 0 || h <= 0) {
        // Hidden, not removed: the remembered silhouette stays for the next show.
        if (child_) {
            try {
                child_->set_alpha(0.0);
            } catch (...) {
            }
        }
        return;
    }
    if (!child_ && !_install()) return;
    const Key key{x, y, w, h, radius, shoulder, shape};
    try {
        const MacWindowRef host = _parent_nswindow();
        if (!host) return;
        // Whole points only: 12.7 becomes 12, and a negative shoulder becomes 0.
        const int s = std::max(0, static_cast<int>(std::trunc(shoulder)));
        const double W = double(w) + 2.0 * s;
        const double H = h;
        // Example: a host at (100, 500) of 400 × 300 with x = 50, y = 0, w = 200, h = 40 and s =
        // 10 gives a glass at x = 140, y = 500 + 300 - 0 - 40 = 760, 220 wide and 40 high.
        const MacRect frame = ops_->frame(host);
        // Page y runs down from the host's top edge; AppKit's runs up from the screen's bottom.
        const MacRect glass{frame.x + x - s, frame.y + frame.height - y - h, W, H};
        // Every call moves the window, so it follows the host even when the mask stays.
        child_->set_frame(glass, true);
        child_->set_alpha(1.0);
        if (last_rect_ && *last_rect_ == key) return;
        last_rect_ = key;
        // A corner cannot exceed half of either side: radius 30 on 200 × 40 becomes 20.
        const double r = std::max(0.0, std::min({radius, w / 2.0, h / 2.0}));
        child_->set_mask(W, H, glass_mask_path(shape, s, w, W, H, r));
    } catch (...) {
        log_error("[VIBRANCY] set_rect falló: %s", {current_exception_message()});
    }
}

void IslandVibrancy::remove() {
    if (!child_) return;
    try {
        const MacWindowRef host = _parent_nswindow();
        if (host) child_->detach_from(host);
        child_->order_out();
    } catch (...) {
        log_error("[VIBRANCY] remove falló: %s", {current_exception_message()});
    }
    // Outside the try, so the child is released even when the host is gone and detaching was
    // impossible.
    child_.reset();
    // A new glass window starts without this mask; with the old key kept, set_rect() would return
    // before setting it.
    last_rect_.reset();
}

void IslandVibrancy::resync() {
    if (!available_ || !child_ || !last_rect_) return;
    try {
        const Key key = *last_rect_;
        set_rect(std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key), std::get<4>(key),
                 std::get<5>(key), std::get<6>(key));
    } catch (...) {
    }
}

}  // namespace stelvane
