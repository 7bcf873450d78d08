#include "shell/webengine_flags.h"

#include <cstdlib>
#include <string>

#include "base/text.h"

namespace stelvane {

void _configure_webengine_runtime() {
    const char* current = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const std::string existing = py_strip(current ? current : "");
    const std::string value =
        existing.empty() ? std::string(WEBENGINE_RUNTIME_FLAGS) : py_strip(existing + " " + WEBENGINE_RUNTIME_FLAGS);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", value.c_str(), 1);
}

}  // namespace stelvane
