/*
 * Asks the platform's capture exclusion to hide the widget and turns the resulting status into a
 * log line. Nothing is returned, so the log is where a caller's maintainer sees the outcome.
 * Exceptions from the lookup, the call or the logging in the switch are caught and logged in the
 * same form as a Failed status.
 */
#include "shell/content_protection.h"

#include <QVariant>
#include <QWidget>

#include "base/log.h"
#include "platform/capture_exclusion.h"

namespace stelvane {

namespace {
// Marks a window already warned about, so repeated applications (set-up and
// every show) do not repeat the warning. Lives and dies with the widget.
constexpr const char* WARNED_PROPERTY = "_stelvane_capture_unsupported_warned";
}  // namespace

void apply_content_protection(QWidget* widget, const std::string& label) {
    try {
        CaptureExclusion& exclusion = capture_exclusion();
        const CaptureExclusionResult result = exclusion.apply(widget);
        // Used only to choose the wording of the success message.
        const bool windows = exclusion.system() == CaptureSystem::Windows;
        switch (result.status) {
            case CaptureExclusionStatus::Applied:
                if (windows) {
                    log_info("[CONTENT_PROTECTION] %s excluida de capturas (Windows)", {Json(label)});
                } else {
                    log_info("[CONTENT_PROTECTION] %s excluida de capturas (macOS)", {Json(label)});
                }
                break;
            case CaptureExclusionStatus::Refused:
                log_warning(
                    "[CONTENT_PROTECTION] %s: SetWindowDisplayAffinity falló (¿Windows <10 2004?) — queda visible en "
                    "grabaciones",
                    {Json(label)});
                break;
            // Silent on purpose: set-up and every show call this function, and a call that finds
            // no window is not reported as an error.
            case CaptureExclusionStatus::NoWindow:
                break;
            case CaptureExclusionStatus::Unsupported:
                // An unset property reads as false, so the first call warns and sets it, and later
                // calls for the same widget stay quiet. A null widget has nowhere to keep the mark
                // and gets no warning.
                if (widget && !widget->property(WARNED_PROPERTY).toBool()) {
                    widget->setProperty(WARNED_PROPERTY, true);
                    log_warning(
                        "[CONTENT_PROTECTION] %s: no soportado en esta plataforma — queda visible en grabaciones",
                        {Json(label)});
                }
                break;
            case CaptureExclusionStatus::Failed:
                log_error("[CONTENT_PROTECTION] %s: error aplicando protección: %s", {Json(label), Json(result.error)});
                break;
        }
    } catch (const std::exception& e) {
        log_error("[CONTENT_PROTECTION] %s: error aplicando protección: %s", {Json(label), Json(e.what())});
    } catch (...) {
        log_error("[CONTENT_PROTECTION] %s: error aplicando protección: %s", {Json(label), Json("unknown exception")});
    }
}

}  // namespace stelvane
