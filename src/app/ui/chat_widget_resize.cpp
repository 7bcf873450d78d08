// The panel's interactive resize: the targets' layout and switch, and a
// resize from press to release. At the release the new size and top offset
// become the panel's settings, the panel is placed again from them at its
// edge, and the page and the host learn of them.
#include <QScreen>

#include "app/helpers/chat_widget_config.h"
#include "app/helpers/settings_keys.h"
#include "app/ui/chat_resize_handle.h"
#include "app/ui/chat_widget_overlay.h"
#include "base/log.h"
#include "base/py_values.h"

namespace stelvane {

void ChatWidgetOverlay::_layout_resize_handles() {
    if (_resize_handles.size() != 6) return;
    const std::array<ResizeTarget, 6> targets = chat_resize_targets(width(), height(), anchor_side() == "left");
    for (std::size_t i = 0; i < targets.size(); ++i)
        _resize_handles[i]->configure(targets[i].rect, targets[i].edges, targets[i].cursor);
    // Above the web view, which is raised whenever its content host is.
    for (ResizeHandle* handle : _resize_handles)
        if (handle->isVisible()) handle->raise();
}

void ChatWidgetOverlay::_set_resize_handles_visible(bool visible) {
    // A panel that is shutting down never switches them on.
    _resize_handles_visible = visible && !_shutting_down;
    for (ResizeHandle* handle : _resize_handles) {
        const bool show = _resize_handles_visible && handle->usable();
        handle->setVisible(show);
        if (show) handle->raise();
    }
}

bool ChatWidgetOverlay::_begin_interactive_resize(Qt::Edges edges, const QPoint& global_pos) {
    if (_shutting_down || _hidden || _vertical_dragging || !isVisible()) return false;
    // A slide under way is cut short so the content is not left part-way.
    _settle_slide();
    _interactive_resizing = true;
    _resize_edges = edges;
    _resize_start_global = global_pos;
    _resize_start_geometry = geometry();
    _hide_deadline = 0.0;
    return true;
}

void ChatWidgetOverlay::_continue_interactive_resize(const QPoint& global_pos) {
    if (!_interactive_resizing) return;
    QRect available(-100000, -100000, 200000, 200000);  // no monitor: only the setting bounds limit it
    if (QScreen* screen = _screen()) available = screen->availableGeometry();
    setGeometry(
        chat_resize_geometry(_resize_start_geometry, _resize_edges, global_pos - _resize_start_global, available));
}

void ChatWidgetOverlay::_finish_interactive_resize() {
    if (!_interactive_resizing) return;
    _interactive_resizing = false;
    QRect available(0, 0, width(), height());
    if (QScreen* screen = _screen()) available = screen->availableGeometry();
    const bool enabled = chat_setting_enabled(_settings);
    Json next = _settings;
    set_chat_setting_size(next, width(), height());
    set_chat_setting_top_offset(next, std::max(0, y() - available.top()));
    _settings = normalize_chat_widget_settings(next);
    set_chat_setting_enabled(_settings, enabled);
    reposition(true);
    push_config();
    _notify_settings_changed();
    if (!pinned()) _hide_deadline = now() + auto_hide_seconds();
    log_info("[CHAT_WIDGET] Redimensionado a %sx%s, top=%s",
             {_settings[settings_key::WIDTH_PX], _settings[settings_key::HEIGHT_PX],
              _settings[settings_key::TOP_OFFSET_PX]});
}

}  // namespace stelvane
