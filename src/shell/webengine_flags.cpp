/*
 * Builds the switch list for the web engine and writes it to the process environment.
 * _configure_webengine_runtime reads the current variable and the effective user id,
 * webengine_flags_value joins the parts, and the result replaces the variable.
 */
#include "shell/webengine_flags.h"

// Whether we run as root (geteuid) decides a web-engine flag: POSIX only.
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "base/log.h"
#include "base/text.h"

namespace stelvane {

namespace {

// Compares whole words split at white space, so "--no-sandbox-x" does not count as "--no-sandbox".
bool holds_switch(const std::string& flags, const std::string& name) {
    std::istringstream words(flags);
    std::string word;
    while (words >> word) {
        if (word == name) return true;
    }
    return false;
}

}  // namespace

std::string webengine_flags_value(const std::string& existing, bool as_root) {
    const std::string user = py_strip(existing);
    std::string value = user.empty() ? std::string(WEBENGINE_RUNTIME_FLAGS) : user + " " + WEBENGINE_RUNTIME_FLAGS;
    // The search covers the user's part: "--foo" as root gives "--foo", the runtime flags, then
    // the root flag.
    if (as_root && !holds_switch(user, WEBENGINE_ROOT_FLAG)) value += std::string(" ") + WEBENGINE_ROOT_FLAG;
    return value;
}

void _configure_webengine_runtime() {
    const char* current = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const bool as_root = geteuid() == 0;
    const std::string value = webengine_flags_value(current ? current : "", as_root);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", value.c_str(), 1);
    if (as_root) {
        log_warning(
            "[WEBENGINE] Ejecutando como root: el motor web arranca con --no-sandbox (Chromium no admite su "
            "sandbox para root). Ejecuta el programa con un usuario normal para conservarlo.");
    }
}

}  // namespace stelvane
