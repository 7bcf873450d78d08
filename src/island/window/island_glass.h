#pragma once
// The island window's frosted-glass backing as the island's bridge and window
// behaviour drive it: the macOS glass window behind the island's pill (inert
// on every other system, where the page keeps its CSS tint). Created by the
// island's window set-up with the content-protection preference.
// User-interface thread only.
#include <memory>
#include <string>

#include "island/window/overlay_vibrancy.h"
#include "macos/island_vibrancy.h"

class QWidget;

namespace stelvane {

class MacWindowOps;

class IslandGlass final : public OverlayVibrancy {
public:
    IslandGlass(QWidget* island, bool content_protection, std::shared_ptr<MacWindowOps> ops,
                const std::string& system_name);
    void set_rect(int x, int y, int w, int h, int radius, int shoulder) override;
    void remove() override;
    void resync() override;

private:
    IslandVibrancy vibrancy_;
};

}  // namespace stelvane
