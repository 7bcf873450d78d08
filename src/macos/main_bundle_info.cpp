#include "macos/main_bundle_info.h"

namespace stelvane {

#if !defined(__APPLE__)
// No Foundation here; the macOS body is main_bundle_info.mm.
std::optional<std::map<std::string, std::string>> read_main_bundle_info() {
    return std::nullopt;
}
#endif

}  // namespace stelvane
