#include "macos/mac_window_ops.h"

namespace stelvane {

#if !defined(__APPLE__)
// No AppKit here; the macOS body is mac_window_ops.mm.
std::shared_ptr<MacWindowOps> system_mac_window_ops() {
    return nullptr;
}
#endif

}  // namespace stelvane
