#pragma once
// The island overlay as the host of its backend connection (island/
// connection/island_connection_host.h): each call goes to the overlay, and
// the connection's news (its events) goes to the overlay's tray and
// controller. The overlay owns one for its whole life and stands for it
// wherever such a host is asked for. UI thread only, except the calls the
// interface marks.
#include <memory>

namespace stelvane {

class IslandConnectionHost;
class TransparentOverlay;

std::unique_ptr<IslandConnectionHost> make_overlay_connection_host(TransparentOverlay& overlay);

}  // namespace stelvane
