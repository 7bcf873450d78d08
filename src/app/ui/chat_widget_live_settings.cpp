// The panel's settings while it runs: the delay, live previews, the composer
// focus, highlight effects and the settings-changed notification.
#include <QApplication>
#include <QWebEngineView>
#include <algorithm>

#include "app/helpers/chat_widget_config.h"
#include "app/ui/chat_widget_overlay.h"
#include "base/log.h"
#include "base/py_values.h"

namespace stelvane {

namespace {

bool holds_any(const Json& values, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (values.contains(key)) return true;
    return false;
}

}  // namespace

void ChatWidgetOverlay::set_auto_hide_seconds(int seconds, bool persist) {
    const int value = std::clamp(seconds, 1, 3600);
    _settings["autoHideDelaySeconds"] = value;
    if (!pinned()) _hide_deadline = now() + value;
    push_config();
    if (persist) _notify_settings_changed();
}

void ChatWidgetOverlay::preview_settings(const Json& values) {
    if (_shutting_down || !values.is_object()) return;
    Json merged = _settings;
    for (auto it = values.begin(); it != values.end(); ++it) merged[it.key()] = it.value();
    merged["enabled"] = py_truthy(_settings.value("enabled", Json(false)));
    _settings = normalize_chat_widget_settings(merged);
    if (holds_any(values, {"heightPx", "topOffsetPx", "widthPx"})) reposition(true);
    if (values.contains("autoHideDelaySeconds") && !pinned()) _hide_deadline = now() + auto_hide_seconds();
}

void ChatWidgetOverlay::set_composer_focused(bool focused) {
    _composer_focused = focused;
    _hide_deadline = 0.0;
    if (focused) {
        raise();
        activateWindow();
        if (view_) view_->setFocus(Qt::MouseFocusReason);
    } else if (!pinned()) {
        _hide_deadline = now() + auto_hide_seconds();
    }
}

bool ChatWidgetOverlay::notify_highlight(bool reveal_widget, bool flash, bool play_sound) {
    if (_shutting_down) return false;
    if (reveal_widget) reveal("highlight");
    const bool active = isActiveWindow();
    if (flash && (!active || py_truthy(_settings.value("highlightFlashWhenFocused", Json(false)))))
        QApplication::alert(this, 1000);
    if (play_sound && (!active || py_truthy(_settings.value("highlightSoundWhenFocused", Json(false)))))
        QApplication::beep();
    return true;
}

bool ChatWidgetOverlay::begin_vertical_drag(int screen_y) {
    if (_shutting_down || _hidden || !isVisible() || _interactive_resizing || _vertical_dragging) return false;
    return vertical_drag_starter_ ? vertical_drag_starter_(screen_y) : false;
}

void ChatWidgetOverlay::_notify_settings_changed() {
    if (!callbacks_.settings_changed) return;
    callbacks_.settings_changed(Json(_settings));
}

}  // namespace stelvane
