#include "shell/bundle_launcher.h"

namespace stelvane {

void ensure_bundle_launcher() {
    // Nothing to do outside a macOS application bundle.
}

}  // namespace stelvane
