/*
 * Decides what the island does on the Q key and on state, activation and focus changes, and runs
 * scripts in its page. The TransparentOverlay overrides at the end hand each event to a static
 * handler and then to QWidget, except for a key the handler consumed. Loss of activation, of focus
 * or of the active application state all lead to dismiss_island_context_menus, so one switch away
 * may call it several times. Both script senders need a loaded page and drop the call otherwise,
 * with no queue for later.
 */
#include "island/controller/overlay_window_events.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include "base/event_loop_end.h"
#include "base/json.h"
#include "base/log.h"
#include "base/py_json.h"
#include "island/controller/overlay_lifecycle.h"
#include "island/transparent_overlay.h"

namespace stelvane {

bool OverlayWindowEvents::keyPressEvent(TransparentOverlay& o, QKeyEvent* event) {
    // Any modifiers: Shift+Q and Ctrl+Q count as Q.
    if (event->key() != Qt::Key_Q) return false;
    // With a tray icon showing, the window is only hidden, since the icon remains as a sign of the
    // running program. Without one a hidden window would leave nothing on screen, so the program
    // ends instead.
    if (OverlayLifecycle::tray_icon_visible(o)) {
        o.hide();
    } else {
        // Cleanup comes first, while the event loop has not yet been told to end.
        o.cleanup();
        end_event_loop();
    }
    event->accept();
    return true;
}

void OverlayWindowEvents::changeEvent(TransparentOverlay& o, QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        const Qt::WindowStates state = o.windowState();
        // The state is a set of flags, and a minimized window can keep its maximized flag.
        // Minimized is tested first, so a window with both is logged as minimized.
        if (state & Qt::WindowMinimized) {
            print_line("[WINDOW_STATE] ⚠️ Ventana minimizada");
        } else if (state & Qt::WindowMaximized) {
            print_line("[WINDOW_STATE] Ventana maximizada");
        } else {
            print_line("[WINDOW_STATE] Ventana en estado normal");
        }
    } else if (event->type() == QEvent::ActivationChange) {
        if (o.isActiveWindow()) {
            print_line("[WINDOW_STATE] ✅ Ventana activada");
        } else {
            print_line("[WINDOW_STATE] ⚠️ Ventana desactivada");
            dismiss_island_context_menus(o);
        }
    }
}

void OverlayWindowEvents::focusOutEvent(TransparentOverlay& o) {
    print_line("[FOCUS] Ventana perdió el foco - NO ocultando automáticamente");
    dismiss_island_context_menus(o);
}

void OverlayWindowEvents::focusInEvent(TransparentOverlay&) {
    print_line("[FOCUS] Ventana ganó el foco");
}

// Dispatches a DOM event that the page may listen for; no result is awaited. A failure is only
// logged at debug level, because an open menu is no reason to disturb the window event being
// handled.
void OverlayWindowEvents::dismiss_island_context_menus(TransparentOverlay& o) {
    // Not through the event queue: no gate holds it back, forced idle included.
    if (!o.page_loaded() || !o.web_view()) return;
    try {
        QWebEnginePage* page = o.web_view()->page();
        // Thrown only to reach the catch below, so a missing page is logged like other failures.
        if (!page) throw std::runtime_error("the island view has no page");
        page->runJavaScript(QStringLiteral("window.dispatchEvent(new CustomEvent('island-dismiss-menus'));"));
    } catch (...) {
        log_debug("[ISLAND] dismiss menus failed: %s", {Json(current_exception_message())});
    }
}

// A trigger that arrives before the page has loaded is dropped after a console line, so a caller
// that needs it delivered must send it again.
void OverlayWindowEvents::send_trigger_to_frontend(TransparentOverlay& o, const std::string& trigger) {
    if (!o.page_loaded()) {
        print_line("Página no cargada, no se puede enviar trigger");
        return;
    }
    try {
        QWebEnginePage* page = o.web_view() ? o.web_view()->page() : nullptr;
        if (!page) throw std::runtime_error("the island view has no page");
        // The name as a JSON string literal: no quote or backslash in it can change the script.
        const std::string script =
            "if (window.processTrigger) { window.processTrigger(" + py_dumps(Json(trigger)) + "); }";
        // The script runs asynchronously and does nothing if the page defines no processTrigger.
        // The line printed next therefore means the script was handed over, not that the page
        // acted on it.
        page->runJavaScript(QString::fromStdString(script), QWebEngineScript::MainWorld);
        print_line("[TRIGGER] Trigger '" + trigger + "' enviado al frontend");
    } catch (...) {
        print_line("[ERROR] Error al enviar trigger al frontend: " + current_exception_message());
    }
}

}  // namespace stelvane

namespace stelvane {

// The overlay's own handlers, passing on what is not theirs.
void TransparentOverlay::keyPressEvent(QKeyEvent* event) {
    // A consumed key stops here; QWidget's default handling would ignore the event again and let
    // it travel on to a parent.
    if (!OverlayWindowEvents::keyPressEvent(*this, event)) QWidget::keyPressEvent(event);
}
void TransparentOverlay::changeEvent(QEvent* event) {
    OverlayWindowEvents::changeEvent(*this, event);
    QWidget::changeEvent(event);
}
void TransparentOverlay::focusOutEvent(QFocusEvent* event) {
    OverlayWindowEvents::focusOutEvent(*this);
    QWidget::focusOutEvent(event);
}
void TransparentOverlay::focusInEvent(QFocusEvent* event) {
    OverlayWindowEvents::focusInEvent(*this);
    QWidget::focusInEvent(event);
}
void TransparentOverlay::dismiss_island_context_menus() {
    OverlayWindowEvents::dismiss_island_context_menus(*this);
}
void TransparentOverlay::send_trigger_to_frontend(const std::string& trigger) {
    OverlayWindowEvents::send_trigger_to_frontend(*this, trigger);
}
void TransparentOverlay::_on_application_state_changed(Qt::ApplicationState state) {
    // Any state other than active counts, so a hidden or suspended application closes the menus as
    // an inactive one does.
    if (state != Qt::ApplicationActive) dismiss_island_context_menus();
}

}  // namespace stelvane
