/*
 * Takes an island overlay apart in two stages and builds quit, restart and window close on them.
 * The first stage runs once, guarded by the event queue's shut-down state, and ends the auth
 * server, the chat widget, several timers, the WebSocket client, the capture and the web view. The
 * second ends what remains and must also work alone, because a plain window close goes straight to
 * it. Quit and restart share one flag, so whichever comes first shuts the other out.
 */
#include "island/controller/overlay_lifecycle.h"

#include <QApplication>
#include <QCloseEvent>
#include <QList>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>
#include <utility>

#include "app/auth/callback_server.h"
#include "app/auth/desktop_auth_server.h"
#include "app/helpers/settings_keys.h"
#include "app/helpers/settings_values.h"
#include "app/helpers/widget_config.h"
#include "app/helpers/widget_preferences.h"
#include "backend/backend_client_core.h"
#include "backend/backend_handoff.h"
#include "backend/simple_websocket_client.h"
#include "base/event_loop_end.h"
#include "base/json.h"
#include "base/log.h"
#include "island/controller/overlay_local_microphone.h"
#include "island/controller/overlay_web_windows.h"
#include "island/hosts/overlay_chat_host.h"
#include "island/hosts/overlay_dictation_host.h"
#include "island/overlay_parts.h"
#include "island/page/island_event_queue.h"
#include "island/transparent_overlay.h"

namespace stelvane {

bool TransparentOverlay::overlay_shut_down() const {
    return queue_ && queue_->shut_down_already();
}

void OverlayLifecycle::_shutdown_overlay(TransparentOverlay& o) {
    if (o.overlay_shut_down()) return;
    // Marked before the other steps, so a call that comes back in during the teardown returns at
    // the check above.
    o.queue_->shut_down();
    print_line("[SHUTDOWN] Deteniendo overlay...");
    try {
        // A failure here is only logged, so the steps below still run.
        stop_desktop_auth_server();
    } catch (...) {
        log_debug("[SHUTDOWN] stop_desktop_auth_server: %s", {Json(current_exception_message())});
    }
    o.force_island_idle("shutdown");
    o.subsystems_.chat->_shutdown_chat_widget(o);
    // An entry may be null: the reconnect timer, for one, exists only once
    // setup_connection_error_listener has created it.
    for (QTimer* timer : {o.timers_.mouse.data(), o.timers_.reconnect.data(), o.timers_.opacity_override.data(),
                          o.timers_.auto_hide_motion.data()}) {
        if (timer) timer->stop();
    }
    if (o.ws_client_) {
        try {
            // The client's threads no longer reach this overlay.
            o.ws_client_->set_webview_ref(nullptr);
            o.ws_client_->shared_core()->handoff().set_island_block_injections(true);
            o.ws_client_->stop_monitoring();
        } catch (...) {
            log_debug("[SHUTDOWN] WS stop_monitoring: %s", {Json(current_exception_message())});
        }
        // Disconnecting has its own try, so it is attempted even when stopping the monitor threw.
        try {
            o.ws_client_->disconnect();
        } catch (...) {
            log_debug("[SHUTDOWN] WS disconnect: %s", {Json(current_exception_message())});
        }
        o.set_ws_client(nullptr);
    }
    o.subsystems_.controller->_stop_capture_and_clear_active(o, "shutdown", true);
    o.subsystems_.dictation->_release_composer_keyboard_capture(o);
    teardown_web_view(o);
    print_line("[SHUTDOWN] ✅ Overlay detenido");
}

void OverlayLifecycle::teardown_web_view(TransparentOverlay& o) {
    QWebEngineView* view = o.web_view_;
    // Cleared before the view is touched: a second call, such as the one from cleanup after
    // _shutdown_overlay, finds null and returns.
    o.web_view_ = nullptr;
    if (!view) return;
    QWebEnginePage* page = view->page();
    // A load or a renderer end still queued must not reach an overlay whose view is gone.
    QObject::disconnect(view, nullptr, &o, nullptr);
    if (page) QObject::disconnect(page, nullptr, &o, nullptr);
    o.island_web_page_ = nullptr;
    view->stop();
    view->hide();
    // Deferred: this may run inside a slot the page itself called. The page
    // goes first, so its renderer ends while the view still exists.
    if (page) page->deleteLater();
    view->deleteLater();
}

// On a plain close this is the whole teardown; after _shutdown_overlay it repeats some steps and
// adds the callback server, the web windows and the page server. One try spans them all, so an
// exception ends the clean-up at that step and is logged instead of reaching the caller.
void OverlayLifecycle::cleanup(TransparentOverlay& o) {
    try {
        if (o.queue_) o.queue_->shut_down();
        o.subsystems_.chat->_shutdown_chat_widget(o);
        // The shutdown's timer list does not include this one.
        if (QTimer* timer = o.timers_.display_reposition) timer->stop();
        o.subsystems_.dictation->_release_composer_keyboard_capture(o);
        if (o.ws_client_) {
            o.ws_client_->disconnect();
            print_line("[WS_MONITOR] Cliente WebSocket desconectado");
        }
        stop_global_callback_server();
        close_web_windows(o);
        teardown_web_view(o);
        o.stop_page_server();
        // A stream id alone still means live mode (the capture may have ended by itself).
        OverlayController& controller = *o.subsystems_.controller;
        if (controller.stream_capture_running(o) || controller.active_stream_id(o)) {
            controller._stop_capture_and_clear_active(o, "cleanup", true);
        }
        if (OverlayLocalMicrophone* microphone = o.local_microphone_if_any()) microphone->stop_audio_capture();
    } catch (...) {
        print_line("Error during cleanup: " + current_exception_message());
    }
}

void OverlayLifecycle::close_web_windows(TransparentOverlay& o) {
    // Parentless windows: they would outlive the island, the connect window
    // with the token of a user who has just signed out.
    OverlayWebWindows* windows = o.parts().web_windows_if_any();
    if (!windows) return;
    // Both pointers are collected before the first close and are guarded, because closing a window
    // may destroy it or the other one; a destroyed window reads as null and is skipped.
    const std::pair<const char*, QPointer<QWidget>> fields[] = {
        {"connect_window", QPointer<QWidget>(windows->connect_window_widget())},
        {"dashboard_window", QPointer<QWidget>(windows->dashboard_window())},
    };
    for (const auto& [name, window] : fields) {
        if (!window) continue;
        // The try sits inside the loop, so a failure with the connect window still lets the
        // dashboard window close.
        try {
            window->close();
        } catch (...) {
            print_line(std::string("[CLEANUP] Error cerrando ") + name + ": " + current_exception_message());
        }
    }
}

void OverlayLifecycle::close_other_windows(TransparentOverlay& o, const char* prefix) {
    // A snapshot of guarded pointers, since each close may destroy widgets while the loop is
    // running.
    const QList<QPointer<QWidget>> windows = [] {
        QList<QPointer<QWidget>> list;
        for (QWidget* w : QApplication::topLevelWidgets()) list.append(QPointer<QWidget>(w));
        return list;
    }();
    for (const QPointer<QWidget>& window : windows) {
        // A window that went away meanwhile is skipped without a word.
        if (!window || window.data() == &o) continue;
        try {
            window->close();
            // A window can refuse to close by ignoring its close event, and hiding takes it off
            // the screen anyway. The pointer is tested again because close may have destroyed the
            // window.
            if (window) window->hide();
        } catch (...) {
            log_debug(std::string(prefix) + " Error cerrando ventana auxiliar: %s",
                      {Json(current_exception_message())});
        }
    }
}

void OverlayLifecycle::hide_tray_icon(TransparentOverlay& o) {
    if (o.tray_icon_) o.tray_icon_->hide();
}

void OverlayLifecycle::quit_application(TransparentOverlay& o) {
    if (o._quit_in_progress) return;
    // Set before any step and not reset here, so a second quit or a restart requested during the
    // teardown returns at once.
    o._quit_in_progress = true;
    log_info("[SHUTDOWN] Quit solicitado desde el menú del tray");
    // The callback server stops and the loop quits whatever the closing steps do.
    struct Finally {
        // On a normal return this runs after the island is hidden, as the local object leaves
        // scope; when a step throws, it runs as the stack unwinds.
        ~Finally() {
            stop_global_callback_server();
            end_event_loop();
        }
    } finally;
    _shutdown_overlay(o);
    cleanup(o);
    close_other_windows(o, "[SHUTDOWN]");
    hide_tray_icon(o);
    o.hide();
}

void OverlayLifecycle::restart_application(TransparentOverlay& o, const char* why) {
    if (o._quit_in_progress) return;
    o._quit_in_progress = true;
    log_info(why);
    try {
        _shutdown_overlay(o);
        cleanup(o);
        close_other_windows(o, "[RESTART]");
        hide_tray_icon(o);
        o.hide();
    } catch (...) {
        // Unlike quit, a restart swallows the failure here, because the relaunch below has to be
        // tried in either case.
        log_exception("[RESTART] cleanup falló — se relanza igual: %s", {Json(current_exception_message())});
    }
    // Repeats a step of cleanup, which is skipped when the shutdown before it throws.
    stop_global_callback_server();
    // With no relaunch function set, control falls through to the same exit with code 1 as after a
    // failed relaunch.
    if (o.environment_.relaunch_process) o.environment_.relaunch_process();
    // Still here: the relaunch failed (and said why). With every window and
    // server already gone, the process ends rather than idle unseen.
    log_error("[RESTART] El programa termina: no se pudo relanzar");
    QCoreApplication::exit(1);
}

Json OverlayLifecycle::_merge_widget_preferences(const TransparentOverlay& o, const Json& widget) {
    return merge_widget_preferences(o.widget_settings_, widget);
}

void OverlayLifecycle::persist_widget_preferences_before_restart(TransparentOverlay& o, const Json& widget) {
    // The merged settings replace the overlay's own first, and that same object is then saved and
    // logged.
    o.widget_settings_ = _merge_widget_preferences(o, widget);
    // Copied out, so the lambda handed to the save does not refer to the overlay.
    const auto config_dir = o.environment_.config_dir;
    save_widget_config([config_dir] { return config_dir(); }, o.widget_settings_);
    log_info("[RESTART] Preferencias del widget persistidas antes de relanzar (contentProtection=%s, appearance=%s)",
             {member_or_null(o.widget_settings_, settings_key::CONTENT_PROTECTION),
              island_setting_appearance(o.widget_settings_)});
}

bool OverlayLifecycle::tray_icon_visible(const TransparentOverlay& o) {
    return o.tray_icon_ && o.tray_icon_->isVisible();
}

// With a visible tray icon the island is hidden, nothing is torn down and the result is false.
// Without one, cleanup runs and the result is true; the program then also quits, unless the close
// is a hand-over to another island.
bool OverlayLifecycle::closeEvent(TransparentOverlay& o) {
    if (tray_icon_visible(o)) {
        print_line("[CLOSE_EVENT] Usuario cerró ventana - ocultando al tray");
        o.hide();
        return false;
    }
    print_line("[CLOSE_EVENT] Cerrando aplicación completamente");
    cleanup(o);
    if (!o.closing_for_handover_) {
        // Without a tray icon nothing of the program would stay on screen,
        // while the single-instance knock would still be answered and every
        // relaunch would end at once: the program quits instead.
        log_info("[CLOSE_EVENT] Sin icono en la bandeja: la aplicación termina");
        // Queued rather than called directly, so this close event is finished, base class
        // included, before the loop ends.
        QTimer::singleShot(0, qApp, [] { end_event_loop(); });
    }
    return true;
}

}  // namespace stelvane

namespace stelvane {

// The overlay's own entry points of the lifecycle above.
void TransparentOverlay::_shutdown_overlay() {
    OverlayLifecycle::_shutdown_overlay(*this);
}
void TransparentOverlay::cleanup() {
    OverlayLifecycle::cleanup(*this);
}
void TransparentOverlay::quit_application() {
    OverlayLifecycle::quit_application(*this);
}
void TransparentOverlay::restart_application() {
    OverlayLifecycle::restart_application(*this, "[RESTART] Reinicio solicitado desde Preferencias");
}
void TransparentOverlay::restart_after_engine_failure() {
    OverlayLifecycle::restart_application(*this, "[RESTART] Reinicio tras perder el motor web");
}
void TransparentOverlay::persist_widget_preferences_before_restart(const Json& widget) {
    OverlayLifecycle::persist_widget_preferences_before_restart(*this, widget);
}
Json TransparentOverlay::_merge_widget_preferences(const Json& widget) const {
    return OverlayLifecycle::_merge_widget_preferences(*this, widget);
}
void TransparentOverlay::close_for_handover() {
    // Set before close(), which delivers the close event before it returns. The flag matters only
    // without a visible tray icon, since closeEvent tests the icon first.
    closing_for_handover_ = true;
    close();
}
void TransparentOverlay::closeEvent(QCloseEvent* event) {
    if (OverlayLifecycle::closeEvent(*this)) {
        QWidget::closeEvent(event);
    } else {
        // Ignoring the event tells Qt that the close was refused, so the hidden window stays alive
        // and can be shown again.
        event->ignore();
    }
}

}  // namespace stelvane
