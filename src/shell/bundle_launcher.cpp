#include "shell/bundle_launcher.h"

#include <memory>

#include "macos/macos_bundle.h"
#include "shell/process_environment.h"

namespace stelvane {

void ensure_bundle_launcher() {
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
