/*
 * Ends a user's session on the overlay and brings up a fresh welcome island in its place. A logout
 * and a session refused by the backend both shut the overlay down, clear the stored user data and
 * post show_login_window to the event loop. A refused session is first given one recovery attempt,
 * and if that succeeds the overlay stays and its client reconnects. Two flags on the overlay carry
 * this state between calls.
 */
#include "island/controller/overlay_session.h"

#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/auth/auth_flows.h"
#include "app/auth/callback_server.h"
#include "app/helpers/localization.h"
#include "app/storage/user_storage.h"
#include "backend/backend_client_core.h"
#include "backend/backend_connection_state.h"
#include "backend/simple_websocket_client.h"
#include "base/event_loop_end.h"
#include "base/guard.h"
#include "base/json.h"
#include "base/log.h"
#include "island/connection/overlay_backend_commands.h"
#include "island/controller/island_refs.h"
#include "island/transparent_overlay.h"

namespace stelvane {

namespace {

// From the event loop, once the caller (a menu entry, the bridge, a slot) has returned.
void post_login_window(TransparentOverlay& overlay) {
    QPointer<TransparentOverlay> self(&overlay);
    // Deferred because show_login_window closes the overlay and schedules its deletion, while the
    // caller may still be running inside one of its methods.
    QTimer::singleShot(0, &overlay, [self] {
        if (self) guarded("login window", [&] { self->subsystems().controller->show_login_window(*self); });
    });
}

bool balloon(TransparentOverlay& overlay, const std::string& key, const FormatFields& fields, TrayBalloonIcon icon) {
    return overlay.subsystems().tray->show_balloon(overlay, tr("notify.title_client"), tr(key, fields), icon, 5000);
}

}  // namespace

// The stored data is touched only after the shutdown and the server stop have returned; a throw
// from either lands in the handler with the data still in place.
void OverlaySession::logout_user(TransparentOverlay& o) {
    try {
        print_line("[LOGOUT] Deslogueando usuario...");
        o._shutdown_overlay();
        (void)stop_global_callback_server();
        if (user_storage().clear_user_data()) {
            print_line("[LOGOUT] ✅ Datos de usuario eliminados");
            post_login_window(o);
        } else {
            // The overlay stays shut down, with its tray and menu, and no welcome island opens.
            print_line("[LOGOUT] ⚠️ No se pudieron eliminar los datos de usuario");
            balloon(o, "notify.logout_error", {}, TrayBalloonIcon::critical);
        }
    } catch (...) {
        const std::string error = current_exception_message();
        log_exception("[LOGOUT] Error deslogueando usuario: %s", {Json(error)});
        balloon(o, "notify.logout_error_detail", {{"error", error}}, TrayBalloonIcon::critical);
    }
}

void OverlaySession::show_login_window(TransparentOverlay& o) {
    try {
        print_line("[LOGOUT] Mostrando island welcome...");
        // Both routes to this function have already shut the overlay down, so _shutdown_overlay
        // must tolerate a second call.
        o._shutdown_overlay();
        // Tried while the old island still exists, so the error box has a parent. Without the
        // server the event loop is ended instead of opening a welcome island.
        if (!restart_global_callback_server(held_auth_notifier())) {
            QMessageBox::critical(&o, QString::fromStdString(tr("dialog.title_client")),
                                  QString::fromStdString(tr("dialog.login_server_restart_failed")));
            end_event_loop();
            return;
        }
        // The icon goes to the next island before the close: an island whose
        // tray icon shows only hides itself when closed.
        if (QSystemTrayIcon* icon = o.tray_icon()) {
            // Drops every receiver of the icon's activated signal, so a click no longer reaches
            // the old island.
            QObject::disconnect(icon, &QSystemTrayIcon::activated, nullptr, nullptr);
            // A child object is deleted with its parent: left parented, the icon would go when the
            // old overlay is deleted.
            icon->setParent(nullptr);
            set_logged_out_tray(icon);
            o.set_tray_icon(nullptr);
        }
        o.close_for_handover();
        // Deletion waits for the event loop, so reading o.environment() below is still valid.
        o.deleteLater();
        // Its own subsystems: the window behaviour and the menus belong to one island each.
        auto* welcome = new TransparentOverlay(true, o.environment());
        set_current_auth_window(welcome);
        welcome->show();
        print_line("[LOGOUT] ✅ Island welcome mostrado");
    } catch (...) {
        log_exception("[LOGOUT] Error mostrando island welcome: %s", {Json(current_exception_message())});
        // By now the old island may be closed and no new one shown, so the loop ends rather than
        // running on without a window.
        end_event_loop();
    }
}

void OverlaySession::_on_ws_session_invalidated(TransparentOverlay& o, const std::string& reason) {
    // Further rejections are ignored while one is being handled. A successful recovery lowers the
    // flag again; on the way to the login window it stays set, since this overlay is about to be
    // replaced.
    if (o._session_invalidation_in_progress) return;
    o._session_invalidation_in_progress = true;
    try {
        print_line("[AUTH] 🔐 Backend rechazó la sesión actual: " + reason);
        try {
            // First rejection: the flag is false, recovery succeeds, the flag becomes true and the
            // client reconnects. If the backend refuses again with the flag still set, no renewal
            // is tried and the session is closed.
            if (o._session_recovery_unconfirmed) {
                // Renewing again would only buy another token the backend refuses.
                log_warning("[AUTH] El backend rechazó también la sesión recuperada; cerrando sesión");
            } else if (user_storage().recover_session_once()) {
                o._session_recovery_unconfirmed = true;
                print_line("[AUTH] ✅ Sesión recuperada sin re-login; reconectando WS");
                if (SimpleWebSocketClient* client = o.ws_client()) {
                    try {
                        // The new token is set and the invalidated flag lowered before the
                        // reconnect below. A throw here does not keep the reconnect from being
                        // tried.
                        client->core().connection().set_jwt_token(user_storage().get_jwt());
                        client->core().connection().set_session_invalidated_flag(false);
                    } catch (...) {
                    }
                    try {
                        OverlayBackendCommands(o).reconnect_websocket();
                    } catch (...) {
                        print_line("[AUTH] ⚠️ Error reconectando WS tras recuperar sesión: " +
                                   current_exception_message());
                    }
                }
                o._session_invalidation_in_progress = false;
                return;
            }
        } catch (...) {
            // A throw during recovery counts as a failed recovery: control goes on to the teardown
            // below.
            print_line("[AUTH] ⚠️ Error intentando recuperar sesión: " + current_exception_message());
        }
        if (SimpleWebSocketClient* client = o.ws_client()) {
            // The rejected client's closing disconnect no longer reaches this island.
            client->set_webview_ref(nullptr);
            // Each step has its own handler, so a failure to stop the monitor still lets the
            // disconnect run and the overlay drop its client.
            try {
                client->stop_monitoring();
            } catch (...) {
                print_line("[AUTH] ⚠️ Error deteniendo monitor WS: " + current_exception_message());
            }
            try {
                client->disconnect();
            } catch (...) {
                print_line("[AUTH] ⚠️ Error desconectando WS inválido: " + current_exception_message());
            }
            o.set_ws_client(nullptr);
        }
        if (o.subsystems().controller->stream_capture_running(o)) {
            o.subsystems().controller->_stop_capture_and_clear_active(o, "session_invalidated", true);
        }
        o.inject_island_event("set-offline");
        o.inject_island_event("set-compact-idle");
        // Unlike logout_user, this goes on to the login window even if the data could not be
        // cleared.
        print_line(user_storage().clear_user_data() ? "[AUTH] ✅ Sesión local invalidada; mostrando login"
                                                    : "[AUTH] ⚠️ No se pudo limpiar la sesión local");
        o._shutdown_overlay();
        balloon(o, "notify.session_expired", {}, TrayBalloonIcon::warning);
        post_login_window(o);
    } catch (...) {
        print_line("[AUTH] ❌ Error invalidando sesión local: " + current_exception_message());
    }
}

}  // namespace stelvane
