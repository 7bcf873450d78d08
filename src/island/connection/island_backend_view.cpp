#include "island/connection/island_backend_view.h"

#include <QMetaObject>

#include "base/guard.h"
#include "base/json.h"
#include "island/transparent_overlay.h"

namespace stelvane {

void IslandBackendView::detach() {
    std::lock_guard<std::recursive_mutex> lock(m_);
    overlay_ = nullptr;
}

QObject* IslandBackendView::view_context() {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return overlay_;
}

void IslandBackendView::inject_island_event(const std::string& event, const Json& payload) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (overlay_) overlay_->inject_island_event(event, payload);
}

void IslandBackendView::release_island_idle() {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (overlay_) overlay_->release_island_idle();
}

void IslandBackendView::show_island_backend_reconnect(const std::string& reason) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (overlay_) overlay_->show_island_backend_reconnect(reason);
}

bool IslandBackendView::ws_connect_sequence_active() const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return overlay_ && overlay_->_ws_connect_sequence_active;
}

void IslandBackendView::inject_chat_widget_event(const std::string& event, const Json& payload) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (overlay_) overlay_->inject_chat_widget_event(event, payload);
}

void IslandBackendView::show_tray_warning(const std::string& title, const std::string& text, int duration_ms) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (!overlay_) return;
    TransparentOverlay* overlay = overlay_;
    // Any thread: the balloon is the UI thread's; it is dropped if the overlay goes first.
    QMetaObject::invokeMethod(
        overlay,
        [overlay, title, text, duration_ms] {
            guarded("tray warning", [&] {
                overlay->subsystems().tray->show_balloon(*overlay, title, text, TrayBalloonIcon::warning, duration_ms);
            });
        },
        Qt::QueuedConnection);
}

}  // namespace stelvane
