/*
 * Passes the backend client's calls on to the connection host while one is attached. One recursive
 * mutex guards both pointers, and detach() clears them together, so a call either finishes before
 * the detach or finds no host and does nothing. The tray warning differs: it posts its work to the
 * UI thread and returns.
 */
#include "island/connection/island_backend_view.h"

#include <QMetaObject>
#include <QPointer>

#include "base/guard.h"
#include "base/json.h"
#include "island/connection/island_connection_events.h"
#include "island/connection/island_connection_host.h"

namespace stelvane {

// The window is looked up once, here; a null host gives an adapter that behaves as if already
// detached.
IslandBackendView::IslandBackendView(IslandConnectionHost* host)
    : host_(host), context_(host ? &host->island_window() : nullptr) {}

void IslandBackendView::detach() {
    std::lock_guard<std::recursive_mutex> lock(m_);
    host_ = nullptr;
    context_ = nullptr;
}

QObject* IslandBackendView::view_context() {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return context_;
}

void IslandBackendView::inject_island_event(const std::string& event, const Json& payload) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (host_) host_->inject_island_event(event, payload);
}

void IslandBackendView::release_island_idle() {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (host_) host_->release_island_idle();
}

void IslandBackendView::show_island_backend_reconnect(const std::string& reason) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (host_) host_->show_island_backend_reconnect(reason);
}

bool IslandBackendView::ws_connect_sequence_active() const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    // After detach() the answer is false, the same as when no sequence runs.
    return host_ && host_->ws_connect_sequence_active();
}

void IslandBackendView::inject_chat_widget_event(const std::string& event, const Json& payload) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (host_) host_->inject_chat_widget_event(event, payload);
}

void IslandBackendView::show_tray_warning(const std::string& title, const std::string& text, int duration_ms) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (!host_) return;
    // The posted call runs after the lock is released, so it holds a QPointer to test again and
    // its own copies of both strings.
    QPointer<IslandConnectionEvents> events(&host_->connection_events());
    // Any thread: the balloon is the UI thread's; it is dropped if the overlay goes first.
    QMetaObject::invokeMethod(
        context_,
        [events, title, text, duration_ms] {
            guarded("tray warning", [&] {
                if (events) emit events->tray_warning(title, text, duration_ms);
            });
        },
        Qt::QueuedConnection);
}

}  // namespace stelvane
