#pragma once
// The island overlay as the host of its neighbours (island/hosts/
// island_hosts_host.h): each call goes to the overlay. The overlay owns one
// for its whole life and stands for it wherever such a host is asked for.
// UI thread only, except the calls the interface marks.
#include <memory>

namespace stelvane {

class IslandHostsHost;
class TransparentOverlay;

std::unique_ptr<IslandHostsHost> make_overlay_hosts_host(TransparentOverlay& overlay);

}  // namespace stelvane
