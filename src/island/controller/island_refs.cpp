/*
 * Two function-local QPointer slots remember the welcome island and a detached tray icon without
 * owning them, so Qt empties a slot when its object is destroyed. The active overlay is not
 * remembered at all: each call scans the top-level widgets again.
 */
#include "island/controller/island_refs.h"

#include <QApplication>
#include <QPointer>
#include <QSystemTrayIcon>

#include "base/log.h"
#include "island/transparent_overlay.h"

namespace stelvane {

namespace {

QPointer<TransparentOverlay>& auth_window_slot() {
    static QPointer<TransparentOverlay> slot;
    return slot;
}

QPointer<QSystemTrayIcon>& tray_slot() {
    static QPointer<QSystemTrayIcon> slot;
    return slot;
}

}  // namespace

TransparentOverlay* current_auth_window() {
    return auth_window_slot().data();
}

void set_current_auth_window(TransparentOverlay* welcome) {
    auth_window_slot() = welcome;
}

QSystemTrayIcon* take_logged_out_tray() {
    // Read before the slot is emptied, so that a second call returns null.
    QSystemTrayIcon* icon = tray_slot().data();
    tray_slot() = nullptr;
    return icon;
}

void set_logged_out_tray(QSystemTrayIcon* icon) {
    tray_slot() = icon;
}

TransparentOverlay* _get_active_overlay() {
    try {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* overlay = qobject_cast<TransparentOverlay*>(widget)) return overlay;
        }
    } catch (...) {
        print_line("[GLOBAL_TRAY] ❌ Error obteniendo overlay activo: " + current_exception_message());
    }
    return nullptr;
}

}  // namespace stelvane
