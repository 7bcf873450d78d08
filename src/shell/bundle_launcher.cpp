#include "shell/bundle_launcher.h"

void ensure_bundle_launcher() {
    // Nothing to do outside a macOS application bundle.
}
