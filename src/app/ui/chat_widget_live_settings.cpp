// The panel's settings while it runs: the delay, live previews, the composer
// focus, highlight effects, the settings-changed notification, its topmost
// band and its native macOS window.
#include <QApplication>
#include <QWebEngineView>
#include <algorithm>

#include "app/helpers/chat_widget_config.h"
#include "app/helpers/settings_keys.h"
#include "app/helpers/settings_values.h"
#include "app/helpers/window_stacking.h"
#include "app/ui/chat_widget_overlay.h"
#include "base/log.h"
#include "base/py_values.h"
#include "platform/panel_window_native.h"

namespace stelvane {

// The deadline is counted from the value the helper returns, not from the argument, and starts
// afresh: at 100.0 s a value of 8 gives 108.0. A pinned panel gets none.
void ChatWidgetOverlay::set_auto_hide_seconds(int seconds, bool persist) {
    const int value = set_chat_setting_auto_hide_seconds(_settings, seconds);
    if (!pinned()) _hide_deadline = now() + value;
    push_config();
    if (persist) _notify_settings_changed();
}

// Merges the given keys over a copy of the current settings and normalizes the whole. Unlike
// update_settings it neither pushes to the page nor notifies the host, and it moves the panel only
// for keys that touch geometry.
void ChatWidgetOverlay::preview_settings(const Json& values) {
    if (_shutting_down || !values.is_object()) return;
    Json merged = _settings;
    for (auto it = values.begin(); it != values.end(); ++it) merged[it.key()] = it.value();
    // The current enabled state wins over one in values, so a preview cannot switch the panel on
    // or off.
    set_chat_setting_enabled(merged, chat_setting_enabled(_settings));
    _settings = normalize_chat_widget_settings(merged);
    if (chat_settings_touch_geometry(values)) reposition(true);
    if (chat_settings_touch_auto_hide(values) && !pinned()) _hide_deadline = now() + auto_hide_seconds();
    _wake_hover(false);
}

// A deadline of 0.0 stands for none. While the composer has focus the hover poll keeps it there,
// so the panel does not hide under someone typing; losing focus starts a full delay unless the
// panel is pinned.
void ChatWidgetOverlay::set_composer_focused(bool focused) {
    _composer_focused = focused;
    _hide_deadline = 0.0;
    _wake_hover(false);
    if (focused) {
        // The window is activated before the view takes focus, as typed keys go to the active
        // window.
        raise();
        activateWindow();
        _make_macos_key_window();
        if (view_) view_->setFocus(Qt::MouseFocusReason);
    } else if (!pinned()) {
        _hide_deadline = now() + auto_hide_seconds();
    }
}

bool ChatWidgetOverlay::notify_highlight(bool reveal_widget, bool flash, bool play_sound) {
    if (_shutting_down) return false;
    if (reveal_widget) reveal("highlight");
    const bool active = isActiveWindow();
    if (flash && (!active || flag_member(_settings, settings_key::HIGHLIGHT_FLASH_WHEN_FOCUSED, false)))
        QApplication::alert(this, 1000);
    // In an inactive window play_sound is enough; an active one also needs the setting.
    if (play_sound && (!active || flag_member(_settings, settings_key::HIGHLIGHT_SOUND_WHEN_FOCUSED, false)))
        QApplication::beep();
    return true;
}

void ChatWidgetOverlay::_notify_settings_changed() {
    if (!callbacks_.settings_changed) return;
    try {
        callbacks_.settings_changed(Json(_settings));
    } catch (...) {
        // The new settings stay in effect in memory and on the page.
        log_exception("[CHAT_WIDGET] Error guardando preferencias: %s", {current_exception_message()});
    }
}

bool ChatWidgetOverlay::set_stack_topmost(bool topmost) {
    if (_shutting_down) return false;
    // Natively, not through WindowStaysOnTopHint: changing the flag re-creates
    // the window (hidden and shown again), and the panel must not be activated.
    return set_window_topmost(this, topmost, "chat widget");
}

// A failed lookup counts as no window, so callers need only a null check.
void* ChatWidgetOverlay::_macos_native_window() {
    try {
        return panel_window_native().native_window(this);
    } catch (...) {
        return nullptr;
    }
}

// Shutdown is checked here too because on_native_ready queues this call and the panel may be
// closing when it runs.
void ChatWidgetOverlay::_apply_macos_window_config() {
    if (_shutting_down || !panel_window_native().available()) return;
    try {
        void* window = _macos_native_window();
        if (!window) return;
        panel_window_native().apply_overlay_config(window);
    } catch (...) {
        log_debug("[CHAT_WIDGET] Configuración nativa macOS falló: %s", {current_exception_message()});
    }
}

void ChatWidgetOverlay::_make_macos_key_window() {
    try {
        void* window = _macos_native_window();
        if (!window) return;
        panel_window_native().make_key_window(window);
    } catch (...) {
        log_debug("[CHAT_WIDGET] No se pudo activar teclado en macOS: %s", {current_exception_message()});
    }
}

}  // namespace stelvane
