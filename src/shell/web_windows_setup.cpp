/*
 * Start-up wiring that hands the web windows a set of callbacks into the shell. Folders and icons
 * are looked up each time a callback runs, and the finished set is installed before the dashboard
 * window's factory is registered.
 */
#include "shell/web_windows_setup.h"

#include "island/transparent_overlay.h"
#include "shell/active_island_operations.h"
#include "shell/app_icons.h"
#include "shell/island_environment.h"
#include "shell/process_environment.h"
#include "shell/relaunch.h"
#include "webwindows/dashboard_window.h"
#include "webwindows/web_windows_environment.h"

namespace stelvane {

void setup_web_windows() {
    WebWindowsEnvironment environment;
    environment.config_dir = [] { return _config_dir(); };
    environment.app_icon_path = [] { return _app_icon_path(); };
    environment.tray_icon_path = [] { return _tray_icon_path(); };
    environment.tray_icon = [](bool live) { return _get_tray_icon(live); };
    environment.relaunch_process = [] { _relaunch_process(); };
    environment.make_welcome_island = [] { return new TransparentOverlay(true, make_island_environment()); };
    // Has to come before the move below, which gives the local copy away.
    add_active_island_operations(environment);
    set_web_windows_environment(std::move(environment));
    register_dashboard_window_factory();
}

}  // namespace stelvane
