/*
 * Carries out user commands whether or not an island is active. With one, they go to the overlay
 * or its controller, which then owns the whole action. Without one, connect, preferences, logout,
 * monitor and auto-hide work directly on the stored token and settings, while toggling visibility,
 * disconnecting and copying the stream ID do nothing. The standalone preferences window is kept in
 * one shared slot, so asking again brings it forward instead of opening another. The auto-hide
 * commands all end in set_global_auto_hide_delay.
 */
#include "shell/global_commands.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <stdexcept>

#include "app/helpers/localization.h"
#include "app/helpers/screen_config.h"
#include "app/helpers/screen_list.h"
#include "app/helpers/widget_config.h"
#include "app/helpers/widget_preferences.h"
#include "app/storage/user_storage.h"
#include "base/json.h"
#include "base/log.h"
#include "base/py_values.h"
#include "island/controller/island_refs.h"
#include "island/transparent_overlay.h"
#include "island/window/island_menus.h"
#include "platform/url_opener.h"
#include "webwindows/dashboard_window.h"
#include "webwindows/desktop_login_url.h"
#include "webwindows/web_console.h"
#include "webwindows/web_windows_environment.h"

namespace stelvane {

namespace {

QPointer<DashboardWindow>& global_dashboard_slot() {
    static QPointer<DashboardWindow> window;
    return window;
}

// Dereferenced without a check, so the overlay must already have its controller.
OverlayController& controller_of(TransparentOverlay& overlay) {
    return *overlay.subsystems().controller;
}

}  // namespace

void toggle_window_visibility_global() {
    if (TransparentOverlay* overlay = _get_active_overlay()) controller_of(*overlay).toggle_window_visibility(*overlay);
}

void disconnect_stream_global() {
    if (TransparentOverlay* overlay = _get_active_overlay()) controller_of(*overlay).disconnect_stream(*overlay);
}

void copy_stream_id_global() {
    if (TransparentOverlay* overlay = _get_active_overlay())
        controller_of(*overlay).copy_stream_id_to_clipboard(*overlay);
}

// Without an island the stored token decides: a non-empty one opens the dashboard, while none or
// an empty one sends the user to the sign-in page in the browser.
void open_connect_global() {
    try {
        if (TransparentOverlay* overlay = _get_active_overlay()) {
            controller_of(*overlay).open_connect(*overlay);
            return;
        }
        const std::optional<std::string> token = user_storage().get_jwt();
        if (token && !token->empty()) {
            open_dashboard_global();
            return;
        }
        print_line("[CONNECT_GLOBAL] ❌ No hay JWT disponible");
        url_opener().open_url(build_desktop_login_url());
    } catch (...) {
        print_line("[CONNECT_GLOBAL] ❌ Error abriendo connect global: " + current_exception_message());
    }
}

// Null when no window was opened or the last one was destroyed. A hidden window is still returned,
// so callers check visibility themselves.
DashboardWindow* global_dashboard_window() {
    return global_dashboard_slot().data();
}

void open_preferences_global() {
    try {
        if (TransparentOverlay* overlay = _get_active_overlay()) {
            controller_of(*overlay).open_preferences(*overlay, DashboardWindow::DEFAULT_ROUTE);
            return;
        }
        print_line("[PREFERENCES_GLOBAL] Abriendo preferencias...");
        // Only a visible window is reused; a hidden one is replaced in the slot by a new window
        // further down.
        if (DashboardWindow* open = global_dashboard_window(); open && !open->isHidden()) {
            print_line(
                "[PREFERENCES_GLOBAL] ⚠️ Ventana ya abierta - trayendo al frente + asegurando monitor primario");
            open->raise();
            open->activateWindow();
            open->center_window();
            return;
        }
        // The window takes the token at construction, so without one nothing opens; unlike
        // open_connect_global, this does not lead on to sign-in.
        const std::optional<std::string> token = user_storage().get_jwt();
        if (!token || token->empty()) {
            print_line("[PREFERENCES_GLOBAL] ❌ No hay JWT disponible");
            return;
        }
        const std::string url = frontend_base_url(configured_web_hosts()) + DashboardWindow::DEFAULT_ROUTE;
        print_line("[PREFERENCES_GLOBAL] URL: " + url);
        // The slot is a guarded pointer: it reads as none once that window is gone,
        // and a hidden window left behind cannot clear its successor.
        global_dashboard_slot() = new DashboardWindow(url, *token);
        print_line("[PREFERENCES_GLOBAL] ✅ Ventana de preferencias abierta");
    } catch (...) {
        print_line("[PREFERENCES_GLOBAL] ❌ Error abriendo preferencias: " + current_exception_message());
    }
}

void logout_user_global() {
    try {
        print_line("[LOGOUT_GLOBAL] Deslogueando usuario...");
        if (TransparentOverlay* overlay = _get_active_overlay()) {
            controller_of(*overlay).logout_user(*overlay);
            return;
        }
        // The data must be gone before the welcome island appears. If clearing fails, the function
        // stops here, and no sign-in window is shown while the old user's data is still stored.
        if (!user_storage().clear_user_data()) {
            print_line("[LOGOUT_GLOBAL] ⚠️ No se pudieron eliminar los datos de usuario");
            return;
        }
        print_line("[LOGOUT_GLOBAL] ✅ Datos de usuario eliminados");
        print_line("[LOGOUT_GLOBAL] Mostrando island welcome...");
        const auto& make = web_windows_environment().make_welcome_island;
        // Checked by hand so the log gets a readable reason; calling an empty function would throw
        // as well, but with a generic message.
        if (!make) throw std::runtime_error("no se puede crear la isla de bienvenida");
        TransparentOverlay* welcome = make();
        // on_login_from_callback looks for this window. Without the registration a completed
        // sign-in would be ignored and the welcome island would stay open.
        set_current_auth_window(welcome);
        welcome->show();
        print_line("[LOGOUT_GLOBAL] ✅ Island welcome mostrado");
    } catch (...) {
        print_line("[LOGOUT_GLOBAL] ❌ Error deslogueando usuario: " + current_exception_message());
        // Unlike the other commands, which only log, a failed logout ends the program: the user's
        // data may be gone with no island to show. This also covers an exception from the active
        // island's own logout.
        QApplication::quit();
    }
}

void set_global_monitor(const Json& monitor_index) {
    try {
        if (TransparentOverlay* overlay = _get_active_overlay()) {
            set_monitor(*overlay, monitor_index);
            return;
        }
        // With no island there is no window to move, so the index is only clamped and saved. The
        // branch above hands the raw value to set_monitor instead.
        const int index = _clamp_monitor_index(monitor_index);
        save_monitor_preference(required_config_dir(), Json(index));
        print_line("[MONITOR_GLOBAL] Preferencia guardada monitor " + std::to_string(index) + " (sin overlay activo)");
    } catch (...) {
        print_line("[MONITOR_GLOBAL] Error cambiando monitor: " + current_exception_message());
    }
}

void set_global_auto_hide_delay(const Json& seconds) {
    // Normalised before the branch, so the active island and the stored settings receive the same
    // whole number of seconds.
    const std::int64_t delay = normalize_auto_hide_delay_seconds(seconds);
    if (TransparentOverlay* overlay = _get_active_overlay()) {
        set_auto_hide_delay(*overlay, Json(delay));
        return;
    }
    const ConfigDirProvider folder = required_config_dir();
    // The complete configuration is loaded, changed in one place and written back, so the other
    // widget settings are kept.
    Json settings = load_widget_config(folder);
    set_island_setting_auto_hide_delay(settings, delay);
    save_widget_config(folder, settings);
}

void set_global_auto_hide_enabled(bool enabled) {
    // Zero stands for off. An earlier custom delay is not remembered: switching off and on again
    // gives the first preset, whatever was set before.
    set_global_auto_hide_delay(Json(enabled ? AUTO_HIDE_FIRST_PRESET_SECONDS : 0));
}

GlobalDialogs real_global_dialogs() {
    GlobalDialogs dialogs;
    dialogs.ask_text = [](const std::string& title, const std::string& label,
                          const std::string& initial) -> std::optional<std::string> {
        // Tells a cancelled dialog from an empty entry: cancelling returns no value, while
        // confirming an empty field returns "" and goes on to the parser.
        bool ok = false;
        const QString text =
            QInputDialog::getText(nullptr, QString::fromStdString(title), QString::fromStdString(label),
                                  QLineEdit::Normal, QString::fromStdString(initial), &ok);
        if (!ok) return std::nullopt;
        return text.toStdString();
    };
    dialogs.warn = [](const std::string& title, const std::string& body) {
        QMessageBox::warning(nullptr, QString::fromStdString(title), QString::fromStdString(body));
    };
    return dialogs;
}

// The given dialogs are used only when no island is active; ask_text and warn must both be set, as
// they are called without a check.
void prompt_global_custom_auto_hide_delay(const GlobalDialogs& dialogs) {
    if (TransparentOverlay* overlay = _get_active_overlay()) {
        prompt_custom_auto_hide_delay(*overlay);
        return;
    }
    const Json settings = load_widget_config(required_config_dir());
    const std::int64_t current = island_setting_auto_hide_delay(settings);
    // A stored delay of zero, meaning off, leaves the field empty instead of offering a zero to
    // edit.
    const std::string initial = current > 0 ? format_auto_hide_delay(Json(current)) : std::string();
    const std::optional<std::string> entered =
        dialogs.ask_text(tr("menu.auto_hide"), tr("dialog.auto_hide_prompt"), initial);
    if (!entered) return;
    // Text that cannot be parsed brings one warning and ends the command with the setting
    // unchanged; the question is not asked again.
    const std::optional<std::int64_t> seconds = parse_auto_hide_custom_delay(Json(*entered));
    if (!seconds) {
        dialogs.warn(tr("dialog.auto_hide_invalid_title"), tr("dialog.auto_hide_invalid_body"));
        return;
    }
    // The setter looks up the active island again, so one that appeared while the dialog was open
    // still receives the new delay.
    set_global_auto_hide_delay(Json(*seconds));
}

}  // namespace stelvane
