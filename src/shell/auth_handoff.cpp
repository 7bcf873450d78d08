/*
 * Replaces the welcome island with the main one once sign-in completes. The notifier's queued
 * signal reaches on_login_from_callback, which passes the current auth window to
 * _finish_welcome_and_open_app; that retires it, then builds the main island. If building throws,
 * a fresh welcome island is opened, and if that throws too the event loop exits with 1. The
 * current auth window is the shared state: open_island sets it and the handover clears it, so a
 * repeated completion finds none and is ignored.
 */
#include "shell/auth_handoff.h"

#include <QApplication>
#include <QMessageBox>

#include "app/auth/auth_notifier.h"
#include "app/auth/callback_server.h"
#include "base/event_loop_end.h"
#include "base/guard.h"
#include "base/json.h"
#include "base/log.h"
#include "island/controller/island_refs.h"
#include "island/transparent_overlay.h"
#include "shell/island_environment.h"

namespace stelvane {

namespace {

IslandFactory& factory_slot() {
    static IslandFactory factory;
    return factory;
}

// The sign-in finished but no main island could be built: the welcome island
// comes back, so the process never holds its ports without a window.
void fall_back_to_welcome() {
    try {
        open_island(true);
        log_info("[APP] Island welcome restablecido tras el fallo de la isla principal");
    } catch (...) {
        log_exception("[APP] No se pudo restablecer el island welcome: %s", {Json(current_exception_message())});
        QCoreApplication::exit(1);
    }
}

}  // namespace

void set_island_factory(IslandFactory factory) {
    factory_slot() = std::move(factory);
}

TransparentOverlay* open_island(bool welcome_mode) {
    const IslandFactory& factory = factory_slot();
    TransparentOverlay* island =
        factory ? factory(welcome_mode) : new TransparentOverlay(welcome_mode, make_island_environment());
    // Recorded only after construction succeeded, so a factory that throws leaves the current auth
    // window as it was.
    if (welcome_mode) set_current_auth_window(island);
    island->show();
    return island;
}

// The notifier is also the context object: queued handlers run in the thread it belongs to, and
// the connections end when it is destroyed.
void connect_sign_in_handlers(AuthNotifier* notifier) {
    // Emitted on the callback server's thread; handled on the UI thread.
    QObject::connect(
        notifier, &AuthNotifier::auth_completed, notifier,
        [](const Json& record) { guarded("auth completed", [&] { on_login_from_callback(record); }); },
        Qt::QueuedConnection);
    QObject::connect(
        notifier, &AuthNotifier::auth_failed, notifier,
        [](const QString& message) { guarded("auth failed", [&] { on_auth_failed_from_callback(message); }); },
        Qt::QueuedConnection);
}

void on_login_from_callback(const Json&) {
    // The record is saved already; the new island reads it from the store.
    TransparentOverlay* welcome = current_auth_window();
    if (!welcome) return;
    print_line("[APP] Login desde callback: cerrando welcome y abriendo app principal...");
    _finish_welcome_and_open_app(welcome);
}

void _finish_welcome_and_open_app(TransparentOverlay* welcome_window) {
    TransparentOverlay* welcome = welcome_window ? welcome_window : current_auth_window();
    // Cleared before the teardown, so nothing can pick up a window that is going away; the
    // fallback sets it again through open_island.
    set_current_auth_window(nullptr);
    if (welcome) {
        // A failure to hide is swallowed because the shutdown below matters more.
        try {
            welcome->hide();
        } catch (...) {
        }
        welcome->_shutdown_overlay();
        // Deletion waits for the event loop, so calls still running on this window can return
        // first.
        welcome->deleteLater();
    }
    try {
        open_island(false);
    } catch (...) {
        log_exception("[APP] No se pudo abrir la isla principal tras el login: %s",
                      {Json(current_exception_message())});
        fall_back_to_welcome();
    }
}

void on_auth_failed_from_callback(const QString& message) {
    print_line("[APP] Login falló desde callback: " + message.toStdString());
    TransparentOverlay* welcome = current_auth_window();
    if (!welcome || !welcome->welcome_mode()) return;
    // The island is reset before the message box, which blocks here until the user closes it.
    welcome->_auth_in_progress = false;
    welcome->inject_island_event("set-session-closing");
    QMessageBox::warning(nullptr, QStringLiteral("Stelvane Client"), message);
}

void _raise_auth_window() {
    if (TransparentOverlay* welcome = current_auth_window()) {
        welcome->show();
        welcome->raise();
        welcome->activateWindow();
    }
}

void _quit_app() {
    if (TransparentOverlay* overlay = _get_active_overlay()) {
        overlay->quit_application();
        return;
    }
    _stop_callback_server_on_exit();
    end_event_loop();
}

void _stop_callback_server_on_exit() {
    (void)stop_global_callback_server();
}

}  // namespace stelvane
