/*
 * Forwards placement, removal and resync calls unchanged to one IslandVibrancy member built from
 * the constructor's arguments, so the glass state lives there and this adapter keeps none of its
 * own.
 */
#include "island/window/island_glass.h"

#include <utility>

namespace stelvane {

IslandGlass::IslandGlass(QWidget* island, bool content_protection, std::shared_ptr<MacWindowOps> ops,
                         const std::string& system_name)
    : vibrancy_(island, content_protection, std::move(ops), system_name) {}

void IslandGlass::set_rect(int x, int y, int w, int h, int radius, int shoulder) {
    // The island's pill: the default "notch" silhouette.
    vibrancy_.set_rect(x, y, w, h, radius, shoulder);
}

void IslandGlass::remove() {
    vibrancy_.remove();
}

void IslandGlass::resync() {
    vibrancy_.resync();
}

}  // namespace stelvane
