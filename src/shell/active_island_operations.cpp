/*
 * Binds three callbacks to whichever island is active when they run. Each returns false if there
 * is none, and otherwise forwards to the overlay and returns true. That true means the call was
 * made: nothing the overlay did with it is reported back, and an exception from it passes through
 * to the caller.
 */
#include "shell/active_island_operations.h"

#include "base/json.h"
#include "island/controller/island_refs.h"
#include "island/transparent_overlay.h"
#include "webwindows/web_windows_environment.h"

namespace stelvane {

void add_active_island_operations(WebWindowsEnvironment& environment) {
    environment.apply_island_language = [](const std::string& language) {
        TransparentOverlay* overlay = _get_active_overlay();
        if (!overlay) return false;
        overlay->apply_ui_language(Json(language));
        return true;
    };
    environment.persist_island_widget_preferences = [](const Json& preferences) {
        TransparentOverlay* overlay = _get_active_overlay();
        if (!overlay) return false;
        overlay->persist_widget_preferences_before_restart(preferences);
        return true;
    };
    environment.restart_through_island = [] {
        TransparentOverlay* overlay = _get_active_overlay();
        if (!overlay) return false;
        overlay->restart_application();
        return true;
    };
}

}  // namespace stelvane
