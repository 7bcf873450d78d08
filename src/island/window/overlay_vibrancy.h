#pragma once
// The island's frosted-glass backing window as the overlay holds it: the
// program's is IslandGlass (island_glass.h), which the window set-up makes
// when none is given. UI thread only.

namespace stelvane {

// Inert off macOS.
class OverlayVibrancy {
public:
    virtual ~OverlayVibrancy() = default;
    virtual void set_rect(int x, int y, int w, int h, int radius, int shoulder) = 0;
    virtual void remove() = 0;
    // The remembered silhouette again, against the window's new geometry.
    virtual void resync() = 0;
};

}  // namespace stelvane
