/*
 * Moves a live-state refresh from whichever thread asks for it to the overlay's own event queue,
 * then updates the tray and the window from the state read at that later moment. Errors stay
 * inside both functions and end in the log.
 */
#include "island/controller/overlay_live_icon.h"

#include <QMetaObject>
#include <QPointer>

#include "base/guard.h"
#include "base/json.h"
#include "base/log.h"
#include "island/transparent_overlay.h"

namespace stelvane {

void request_live_icon_sync(TransparentOverlay& overlay) {
    try {
        QPointer<TransparentOverlay> self(&overlay);
        const bool posted = QMetaObject::invokeMethod(
            &overlay,
            [self] {
                if (self) _do_sync_live_icon(*self);
            },
            Qt::QueuedConnection);
        if (!posted) log_error("[LIVE_ICON] sync schedule error: %s", {Json("invokeMethod refused")});
    } catch (...) {
        log_error("[LIVE_ICON] sync schedule error: %s", {Json(current_exception_message())});
    }
}

void _do_sync_live_icon(TransparentOverlay& overlay) {
    try {
        const OverlaySubsystems& subsystems = overlay.subsystems();
        // A throw from the tray call skips the auto-hide step below until the next request.
        subsystems.tray->set_live_mode(overlay, subsystems.controller->is_stream_live(overlay));
        subsystems.window->_sync_auto_hide_live_state(overlay);
    } catch (...) {
        log_error("[LIVE_ICON] sync error: %s", {Json(current_exception_message())});
    }
}

}  // namespace stelvane
