// The panel's vertical drag along its monitor edge. The page only starts it
// (its title bar's press); the panel then follows the system cursor on a
// 16 ms timer and ends the drag itself once the left button is up, so the
// page sends neither moves nor an end. Only the window's y changes.
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "app/helpers/chat_widget_config.h"
#include "app/helpers/chat_widget_geometry.h"
#include "app/helpers/settings_keys.h"
#include "app/ui/chat_resize_handle.h"
#include "app/ui/chat_widget_overlay.h"
#include "base/log.h"
#include "base/py_values.h"

namespace stelvane {

bool ChatWidgetOverlay::begin_vertical_drag(int screen_y) {
    if (_shutting_down || _hidden || _interactive_resizing || _vertical_dragging || !isVisible()) return false;
    QScreen* screen = _screen();
    if (!screen) return false;
    const QRect available = screen->availableGeometry();
    _settle_slide();
    _vertical_dragging = true;
    // The page's y is in its own idea of screen coordinates; the cursor's is
    // the window system's, which the window moves in. Qt always has a cursor
    // position once there is a screen, so the page's value is never needed.
    (void)screen_y;
    _vertical_drag_start_screen_y = pointer_pos().y();
    _vertical_drag_start_top = std::max(0, y() - available.y());
    _hide_deadline = 0.0;
    // Hidden one by one: the switch itself keeps its value for the end of the drag.
    for (ResizeHandle* handle : _resize_handles) handle->hide();
    _vertical_drag_timer->start();
    return true;
}

void ChatWidgetOverlay::_poll_vertical_drag() {
    if (!_vertical_dragging) {
        _vertical_drag_timer->stop();
        return;
    }
    update_vertical_drag(pointer_pos().y());
    // The last position is applied before the drag ends.
    const Qt::MouseButtons buttons = buttons_ ? buttons_() : QGuiApplication::mouseButtons();
    if (!(buttons & Qt::LeftButton)) end_vertical_drag();
}

void ChatWidgetOverlay::update_vertical_drag(int screen_y) {
    if (!_vertical_dragging) return;
    QScreen* screen = _screen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    const int offset = vertical_drag_offset(_vertical_drag_start_top, _vertical_drag_start_screen_y, screen_y,
                                            available.height(), height());
    move(x(), available.y() + offset);
}

void ChatWidgetOverlay::end_vertical_drag() {
    if (!_vertical_dragging) return;
    _vertical_dragging = false;
    _vertical_drag_timer->stop();
    QRect available(0, 0, width(), height());
    if (QScreen* screen = _screen()) available = screen->availableGeometry();
    const bool enabled = chat_setting_enabled(_settings);
    Json next = _settings;
    set_chat_setting_top_offset(next, std::max(0, y() - available.y()));
    _settings = normalize_chat_widget_settings(next);
    set_chat_setting_enabled(_settings, enabled);
    reposition(true);
    push_config();
    _notify_settings_changed();
    _set_resize_handles_visible(!_hidden);
    if (!pinned()) _hide_deadline = now() + auto_hide_seconds();
    log_info("[CHAT_WIDGET] Movido verticalmente, top=%s", {_settings[settings_key::TOP_OFFSET_PX]});
}

}  // namespace stelvane
