#include "webwindows/web_windows_environment.h"

#include <stdexcept>

namespace stelvane {

namespace {

WebWindowsEnvironment& slot() {
    static WebWindowsEnvironment environment;
    return environment;
}

}  // namespace

void set_web_windows_environment(WebWindowsEnvironment environment) {
    slot() = std::move(environment);
}

const WebWindowsEnvironment& web_windows_environment() {
    return slot();
}

ConfigDirProvider required_config_dir() {
    const auto provider = web_windows_environment().config_dir;
    if (!provider) throw std::runtime_error("no hay carpeta de configuración");
    return provider;
}

}  // namespace stelvane
