#include "macos/mac_app_ops.h"

namespace stelvane {

#if !defined(__APPLE__)
// No AppKit here; the macOS body is mac_app_ops.mm.
std::shared_ptr<MacAppOps> system_mac_app_ops() {
    return nullptr;
}
#endif

}  // namespace stelvane
