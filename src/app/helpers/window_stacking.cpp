/*
 * Changes and reads a widget's place in the topmost band, and decides from popup states whether
 * the island steps down. The two window functions apply the same checks in the same order and turn
 * an exception into a logged false or nullopt.
 */
#include "app/helpers/window_stacking.h"

#include <QWidget>

#include "base/log.h"
#include "platform/native_windows.h"

namespace stelvane {

bool set_window_topmost(QWidget* widget, bool topmost, const std::string& label) {
    if (!widget || !native_windows().has_stacking()) return false;
    try {
        // Visibility is tested before winId(), because that call would create a native window for
        // a widget that has none yet.
        if (!widget->isVisible()) return false;
        if (widget->winId() == 0) return false;
        native_windows().set_topmost(widget, topmost);
        return true;
    } catch (...) {
        log_warning("[STACKING] %s: no se pudo cambiar el z-order: %s",
                    {Json(label), Json(current_exception_message())});
        return false;
    }
}

std::optional<bool> is_window_topmost(QWidget* widget) {
    if (!widget || !native_windows().has_stacking()) return std::nullopt;
    try {
        if (!widget->isVisible()) return std::nullopt;
        if (widget->winId() == 0) return std::nullopt;
        return native_windows().is_topmost(widget);
    } catch (...) {
        log_warning("[STACKING] no se pudo leer el z-order: %s", {Json(current_exception_message())});
        return std::nullopt;
    }
}

bool should_lower_overlay(const std::vector<PopupState>& popup_states) {
    for (const PopupState& state : popup_states) {
        // One popup meeting all three conditions is enough; an empty list gives false.
        if (state.visible && !state.minimised && state.active) return true;
    }
    return false;
}

}  // namespace stelvane
