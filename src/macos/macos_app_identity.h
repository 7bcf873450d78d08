#pragma once
// The program's identity towards macOS, set during start-up: an accessory
// application (no Dock icon, overlays over full-screen applications), the
// bundle's identifier, names and version, and the application's name once the
// first window is up. Each function returns at once when `ops` is nullptr or
// the system is not macOS ("Darwin"); failures are logged, never thrown.
#include <string>

namespace stelvane {

class MacAppOps;

inline constexpr const char* MACOS_BUNDLE_IDENTIFIER = "app.stelvane.desktop";

// Right after the application object exists.
void apply_macos_activation_policy(MacAppOps* ops, const std::string& system_name = {});
// After the application's name and organisation are set.
void apply_macos_bundle_identity(MacAppOps* ops, const std::string& system_name = {});
// Once the first window is up (the welcome island, a second after it shows).
void update_macos_name(MacAppOps* ops, const std::string& system_name = {});

}  // namespace stelvane
