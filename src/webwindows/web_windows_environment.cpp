#include "webwindows/web_windows_environment.h"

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

}  // namespace stelvane
