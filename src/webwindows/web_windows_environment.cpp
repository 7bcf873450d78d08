/*
 * Holds one process-wide set of callbacks through which the web windows reach other parts of the
 * program; setting an environment replaces the whole set, and the ask_ functions call their
 * callback if there is one.
 */
#include "webwindows/web_windows_environment.h"

#include <stdexcept>

#include "base/json.h"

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

bool ask_island_to_apply_language(const std::string& language) {
    // Without a callback the answer is false, the same as when the callback declines.
    const auto& apply = web_windows_environment().apply_island_language;
    return apply && apply(language);
}

bool ask_island_to_persist_widget_preferences(const Json& preferences) {
    const auto& persist = web_windows_environment().persist_island_widget_preferences;
    return persist && persist(preferences);
}

bool ask_island_to_restart() {
    const auto& restart = web_windows_environment().restart_through_island;
    return restart && restart();
}

ConfigDirProvider required_config_dir() {
    const auto provider = web_windows_environment().config_dir;
    // Unlike in the ask_ functions, a missing callback is an error here, so the caller does not
    // get an empty provider.
    if (!provider) throw std::runtime_error("no hay carpeta de configuración");
    return provider;
}

}  // namespace stelvane
