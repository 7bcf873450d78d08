/*
 * Sweeps a set of cache folders and announces the outcome in a tray balloon: information when
 * everything went, a warning when something stayed, critical when an exception was thrown. The
 * short overload supplies the system folders, the other lets the caller choose them.
 */
#include "island/controller/overlay_cache.h"

#include "app/helpers/localization.h"
#include "app/helpers/program_cache.h"
#include "base/log.h"
#include "island/overlay_subsystems.h"
#include "island/transparent_overlay.h"

namespace stelvane {

void OverlayCache::clear_cache(TransparentOverlay& overlay) {
    clear_cache(overlay, system_cache_folders());
}

void OverlayCache::clear_cache(TransparentOverlay& overlay, const CacheFolders& folders) {
    try {
        // The sweep reports each entry on its own line; an entry that could not
        // go is not a success, so the balloon then says so instead.
        if (sweep_program_caches(folders, "[CACHE]", "Stelvane/.cache")) {
            overlay.subsystems().tray->show_balloon(overlay, tr("notify.title_client"), tr("notify.cache_cleared"),
                                                    TrayBalloonIcon::information, 3000);
        } else {
            // The text for a partial sweep is passed as the error value inside the general error
            // message.
            overlay.subsystems().tray->show_balloon(
                overlay, tr("notify.title_client"),
                tr("notify.cache_clear_error", {{"error", tr("notify.cache_partly_cleared")}}),
                TrayBalloonIcon::warning, 5000);
        }
    } catch (...) {
        // Taken once, while the exception is still being handled; the log line and the balloon
        // both use it.
        const std::string error = current_exception_message();
        log_exception("[CACHE] Error limpiando cache: %s", {Json(error)});
        overlay.subsystems().tray->show_balloon(overlay, tr("notify.title_client"),
                                                tr("notify.cache_clear_error", {{"error", error}}),
                                                TrayBalloonIcon::critical, 5000);
    }
}

}  // namespace stelvane
