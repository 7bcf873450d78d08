#include "macos/mac_permission_api.h"

namespace stelvane {

#if !defined(__APPLE__)
// No privacy database here; the macOS body is mac_permission_api.mm.
std::shared_ptr<MacPermissionApi> make_system_permission_api() {
    return nullptr;
}
#endif

}  // namespace stelvane
