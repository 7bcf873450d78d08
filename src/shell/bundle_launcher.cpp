#include "shell/bundle_launcher.h"

#include <memory>

#include "app/modules/voice_dictation_platform.h"
#include "macos/mac_panel_window_native.h"
#include "macos/macos_bundle.h"
#include "macos/macos_voice_dictation.h"
#include "shell/process_environment.h"

namespace stelvane {

void ensure_bundle_launcher() {
    // Before any dictation session exists: the facade's platform table is
    // built once, at its first use.
    register_dictation_backend("Darwin", macos_dictation_backend_entry());
    // The chat panel's native window settings; none off macOS.
    if (auto native = make_mac_panel_window_native(system_mac_window_ops())) set_panel_window_native(native);
    // The re-launch passes on the arguments as start-up left them (the target
    // switch already applied).
    auto env = std::make_shared<MacBundleEnvironment>(default_mac_bundle_environment());
    env->arguments = [] {
        std::vector<std::string> args = process_arguments();
        if (!args.empty()) args.erase(args.begin());
        return args;
    };
    set_mac_bundle_environment(env);
    // Off macOS this returns at once.
    ensure_app_python();
}

}  // namespace stelvane
