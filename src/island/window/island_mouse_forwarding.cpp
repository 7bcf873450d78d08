/*
 * Probes presses that reach the web view and passes on mouse events that reached the island window
 * instead. An event filter on the view and its child widgets starts the click probe, whose answer
 * arrives later in _handle_click_element_result; the forwarding method sends a copy of the
 * window's event to the view. Both test delivering_, which is set during that send, so the copy is
 * neither probed by the filter nor forwarded again if it bubbles back.
 */
#include "island/window/island_mouse_forwarding.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "base/guard.h"
#include "base/log.h"
#include "island/page/island_js_result.h"
#include "island/window/island_hit_test.h"
#include "island/window/island_window_events.h"
#include "island/window/island_window_host.h"

namespace stelvane {

IslandMouseForwarding::IslandMouseForwarding(IslandWindowHost& overlay)
    : QObject(&overlay.island_window()), overlay_(overlay), view_(overlay.web_view()) {
    // Without a web view the object stays inert: the methods that need view_ test it first.
    if (!view_) return;
    watch(view_);
    for (QObject* child : view_->children()) watch(child);
}

void IslandMouseForwarding::watch(QObject* object) {
    // Children that are not widgets receive no mouse presses and are skipped.
    if (object && object->isWidgetType()) object->installEventFilter(this);
}

bool IslandMouseForwarding::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ChildAdded && watched == view_) {
        // The engine's render widget arrives after the first load and again
        // after a renderer is replaced; presses land on it, not on the view.
        watch(static_cast<QChildEvent*>(event)->child());
    } else if (event->type() == QEvent::MouseButtonPress && !delivering_ && view_) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        auto* widget = static_cast<QWidget*>(watched);
        // The probe takes island-window coordinates, whereas the event's are relative to whichever
        // widget was pressed.
        const QPoint at = widget->mapTo(&overlay_.island_window(), mouse->position().toPoint());
        guarded("click probe", [&] { _detect_element_at_click(at.x(), at.y()); });
    }
    // The filter just observes; returning true would keep the press from the page.
    return false;
}

bool IslandMouseForwarding::_forward_mouse_event_to_webview(QMouseEvent* event) {
    if (delivering_) return false;  // the web view passed our own delivery back
    if (!view_ || !overlay_.island_window().isVisible()) return false;
    const QPoint at = event->position().toPoint();
    if (!view_->geometry().contains(at)) return false;
    // The engine takes input on its render widget; the view is only its frame.
    QWidget* target = view_->focusProxy() ? view_->focusProxy() : view_.data();
    const QPointF local = target->mapFrom(&overlay_.island_window(), event->position());
    QMouseEvent copy(event->type(), local, event->globalPosition(), event->button(), event->buttons(),
                     event->modifiers(), event->pointingDevice());
    // sendEvent returns after the target has handled the copy, so the flag spans exactly the
    // delivery.
    delivering_ = true;
    QCoreApplication::sendEvent(target, &copy);
    delivering_ = false;
    ++forwarded_;
    return true;
}

void IslandMouseForwarding::_detect_element_at_click(int x, int y) {
    try {
        if (!overlay_.page_loaded() || !view_) return;
        // runJavaScript answers asynchronously, and this object may be gone by then.
        QPointer<IslandMouseForwarding> self(this);
        view_->page()->runJavaScript(QString::fromStdString(click_probe_script(x, y)), [self](const QVariant& value) {
            if (self) self->_handle_click_element_result(js_result_to_json(value));
        });
    } catch (...) {
        print_line("[CLICK] ❌ Error detectando elemento clickeado: " + current_exception_message());
    }
}

void IslandMouseForwarding::_handle_click_element_result(const Json& result) {
    try {
        const auto verdict = click_verdict(result);
        if (!verdict) return;
        print_line(verdict->line);
        if (!verdict->opens_connect) return;
        print_line("[CLICK] 🟣 Afford. de conexión de Twitch -> abriendo wizard");
        emit overlay_.window_events().connect_requested();
    } catch (...) {
        print_line("[CLICK] ❌ Error manejando resultado: " + current_exception_message());
    }
}

}  // namespace stelvane
