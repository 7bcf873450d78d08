#pragma once
// What the web windows and the module-level commands take from the program
// around them when no island overlay is there to ask: the settings folder,
// the icons, the process relaunch and the welcome island; and the active
// island's operations the preferences window asks for, which the rooms above
// fill in (the island is above the web windows). The start-up sets the
// program's own once; tests set their own. UI thread only.
#include <QIcon>
#include <functional>
#include <string>

#include "app/helpers/config_dir_provider.h"
#include "base/json_fwd.h"

namespace stelvane {

class TransparentOverlay;

struct WebWindowsEnvironment {
    std::function<std::string()> config_dir;
    std::function<std::string()> app_icon_path;
    std::function<std::string()> tray_icon_path;
    std::function<QIcon(bool live)> tray_icon;
    // Replaces the process by a new run of the program; returns only when that failed.
    std::function<void()> relaunch_process;
    // Builds the signed-out island (not shown yet); throws when it cannot.
    std::function<TransparentOverlay*()> make_welcome_island;

    // The active island's operations. Each returns false, having done
    // nothing, when no island is active (or the member is empty); a failure
    // of the island's own is thrown.
    std::function<bool(const std::string& language)> apply_island_language;
    std::function<bool(const Json& preferences)> persist_island_widget_preferences;
    std::function<bool()> restart_through_island;
};

// Whether an island took the call; an empty member counts as no island.
bool ask_island_to_apply_language(const std::string& language);
bool ask_island_to_persist_widget_preferences(const Json& preferences);
bool ask_island_to_restart();

void set_web_windows_environment(WebWindowsEnvironment environment);
// Every member may be empty (the program's start-up has not set it).
const WebWindowsEnvironment& web_windows_environment();
// The settings folder of the environment; throws std::runtime_error when the
// start-up has not set one.
ConfigDirProvider required_config_dir();

}  // namespace stelvane
