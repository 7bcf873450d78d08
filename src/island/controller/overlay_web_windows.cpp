/*
 * Turns a request to open a web page into a window, a browser page or a balloon that says why not.
 * Both embedded openers take the same path: reuse the window if it is still showing, otherwise get
 * a fresh JWT, build the URL from the configured frontend base, create the window, keep it in a
 * guarded pointer and register it with the island's stacking. The automatic console keeps only the
 * last stream id, which stops repeated calls for one stream. Failures are caught inside each
 * opener and logged, with a balloon added where the user asked for the page.
 */
#include "island/controller/overlay_web_windows.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "app/auth/desktop_auth_server.h"
#include "app/config/config.h"
#include "app/helpers/localization.h"
#include "app/helpers/widget_config.h"
#include "app/helpers/widget_preferences.h"
#include "base/guard.h"
#include "base/json.h"
#include "base/log.h"
#include "base/py_values.h"
#include "base/text.h"
#include "base/url_codec.h"
#include "island/connection/overlay_backend_client.h"
#include "island/overlay_parts.h"
#include "island/transparent_overlay.h"
#include "island/window/island_stacking.h"
#include "webwindows/connect_window.h"
#include "webwindows/preferences_window_factory.h"
#include "webwindows/web_auth_bootstrap.h"
#include "webwindows/web_console.h"
#include "webwindows/web_window_placement.h"

namespace stelvane {

namespace {

// Starts with "&", so it can only follow a first query parameter: port 8123 gives
// "&bridgePort=8123", and no port gives an empty string that leaves the URL unchanged.
std::string bridge_port_query(std::optional<int> port) {
    // A guessed port would hand the page to whatever local process holds it.
    return port ? "&bridgePort=" + std::to_string(*port) : std::string();
}

}  // namespace

OverlayWebWindows& OverlayWebWindows::of(TransparentOverlay& overlay) {
    return overlay.parts().web_windows();
}

OverlayWebWindows::OverlayWebWindows(TransparentOverlay& overlay) : QObject(nullptr), overlay_(overlay) {}

// The token is percent-encoded because it sits in the query: "a+b" travels as "a%2Bb", where a
// bare plus could be read as a space. The base must come without a trailing slash, since the path
// brings its own.
std::string OverlayWebWindows::connect_url(const std::string& base, const std::string& token,
                                           std::optional<int> bridge_port) {
    return base + "/connect?token=" + url_quote(token) + "&clientType=" + WEB_CLIENT_TYPE +
           bridge_port_query(bridge_port);
}

// Carries no token; callers hand the JWT to the window separately, so this URL can be logged as it
// is. The route is inserted unescaped and must start with a slash and hold no query of its own,
// because "?" is added right after it.
std::string OverlayWebWindows::preferences_url(const std::string& base, const std::string& route,
                                               std::optional<int> bridge_port) {
    return base + route + "?clientType=" + WEB_CLIENT_TYPE + bridge_port_query(bridge_port);
}

// Null when no window was made, or when the last one has been destroyed and the guarded pointer
// cleared itself.
ConnectWindow* OverlayWebWindows::connect_window() const {
    return qobject_cast<ConnectWindow*>(connect_window_.data());
}

// A hidden window counts as closed: open_connect then creates a new one and the pointer moves on
// to it.
bool OverlayWebWindows::connect_window_open() const {
    return connect_window_ && !connect_window_->isHidden();
}

// The error fills the {error} placeholder of the translated text; callers with nothing to report
// pass an empty string.
void OverlayWebWindows::balloon(const std::string& text_key, const std::string& error, bool warning, int msecs) {
    overlay_.subsystems().tray->show_message(overlay_, stelvane::tr("notify.title_client"),
                                             stelvane::tr(text_key, {{"error", error}}), warning, msecs);
}

// Raising only changes the stacking order; activating is what asks for keyboard focus, so both
// calls are needed.
void OverlayWebWindows::bring_forward(QWidget* window) {
    window->raise();
    window->activateWindow();
}

// The check for an open window comes before the token request, so asking again for a visible
// wizard costs no new JWT and does not reload its page.
void OverlayWebWindows::open_connect() {
    try {
        if (connect_window_open()) {
            print_line(
                "[CONNECT] ⚠️ Ventana de connect ya está abierta - trayendo al frente + asegurando monitor "
                "primario");
            bring_forward(connect_window_);
            connect_window()->center_window();
            island_stacking(overlay_).lower_island();
            return;
        }
        // A missing and an empty token end the same way, with a warning balloon for three seconds
        // and no window. This is an expected outcome, so it does not go through the catch block.
        const std::optional<std::string> token = OverlayBackendClient::of(overlay_).get_fresh_jwt();
        if (!token || token->empty()) {
            log_warning("[CONNECT] No hay JWT disponible");
            balloon("notify.no_session", "", true, 3000);
            return;
        }
        const std::string base = frontend_base_url(configured_web_hosts());
        const std::string url = connect_url(base, *token, get_desktop_auth_server_port());
        // This URL holds the token in its query, so it passes through the redaction before it
        // reaches the log.
        print_line("[CONNECT] Abriendo connect wizard: " + _redact_url_token(url));
        print_line("[CONNECT] 🏗️ Creando ventana de connect...");
        ConnectWindowOptions options;
        // Taken from the same base as the URL, so the origin given to the window matches the page
        // it loads.
        options.frontend_origin = web_origin_of(base);
        // The callable is tested before it is called; without one the options keep their default
        // icon.
        if (overlay_.environment().app_icon_path) options.icon_path = overlay_.environment().app_icon_path();
        auto* window = new ConnectWindow(url, *token, options);
        // The guarded pointer follows the window but does not own it, and this class never deletes
        // it.
        connect_window_ = window;
        // Passing this object as the context makes Qt drop the connection when it is destroyed, so
        // the lambda cannot run with a dangling pointer if the window lives longer.
        connect(window, &ConnectWindow::stream_start_requested, this, [this](const Json& detail) {
            overlay_.subsystems().controller->handle_stream_start_request(overlay_, detail);
        });
        island_stacking(overlay_)._register_popup_for_island(window);
        print_line("[CONNECT] ✅ Ventana creada - Visible: " + py_bool_text(window->isVisible()) +
                   ", Activa: " + py_bool_text(window->isActiveWindow()));
        print_line("[CONNECT] ✅ Ventana de connect abierta");
    } catch (...) {
        const std::string error = current_exception_message();
        log_exception("[CONNECT] Error abriendo connect: %s", {Json(error)});
        balloon("notify.connect_open_error", error, false, 5000);
    }
}

// A visible window is reused in three ways: another route navigates it, the same route on an error
// page reloads it, and the same route on a working page leaves the content alone. In each case it
// is then brought forward. Otherwise a new window is made.
void OverlayWebWindows::open_preferences(const std::string& route) {
    try {
        const std::string base = frontend_base_url(configured_web_hosts());
        const std::optional<int> port = get_desktop_auth_server_port();
        // dashboard_api_ is a raw pointer that nothing resets when the window dies. The guarded
        // dashboard_window_ is therefore tested first: while it is set, the other pointer refers
        // to a live object.
        if (dashboard_window_ && !dashboard_window_->isHidden() && dashboard_api_) {
            PreferencesWindowApi& window = *dashboard_api_;
            if (window.dashboard_route() != route) {
                // Without a token the window keeps its page and its recorded route, so the next
                // request for the new route tries again.
                if (auto token = OverlayBackendClient::of(overlay_).get_fresh_jwt()) {
                    const std::string url = preferences_url(base, route, port);
                    print_line("[PREFERENCES] Ventana ya abierta — navegando a " + route + ": " + url);
                    // The token goes in before the load so the new page starts with it. The route
                    // and URL are recorded as well, because later calls compare the one and reload
                    // the other.
                    window.update_jwt(*token);
                    window.set_dashboard_route(route);
                    window.set_dashboard_url(url);
                    window.load_url(url);
                }
            } else if (window.current_url().rfind("data:", 0) == 0) {
                // The search limited to position 0 is a prefix test: a current URL that begins
                // with "data:" means the window shows its error page in place of the dashboard.
                if (auto token = OverlayBackendClient::of(overlay_).get_fresh_jwt()) {
                    print_line("[PREFERENCES] 🔄 Ventana en página de error — recargando dashboard con JWT fresco");
                    // The token and the recovery flag are renewed before the load, so the page
                    // starts with both in place.
                    window.update_jwt(*token);
                    window.set_session_recovery_attempted(false);
                    window.load_url(window.dashboard_url());
                }
            }
            print_line(
                "[PREFERENCES] ⚠️ Ventana ya está abierta - trayendo al frente + asegurando monitor primario");
            bring_forward(dashboard_window_);
            window.center_window();
            island_stacking(overlay_).lower_island();
            return;
        }
        const std::optional<std::string> token = OverlayBackendClient::of(overlay_).get_fresh_jwt();
        if (!token || token->empty()) {
            log_warning("[PREFERENCES] No hay JWT disponible");
            balloon("notify.no_session", "", true, 3000);
            return;
        }
        const std::string url = preferences_url(base, route, port);
        print_line("[PREFERENCES] Abriendo en webview embebido: " + url);
        PreferencesWindowApi* window = make_preferences_window(url, *token);
        if (!window) {
            // The program always installs the window's maker; a host without one opens nothing.
            log_warning("[PREFERENCES] No hay con qué abrir la ventana de preferencias");
            return;
        }
        QWidget* widget = window->window_widget();
        // Both fields describe one object and must be set together, since the reuse check above
        // relies on the first to vouch for the second.
        dashboard_window_ = widget;
        dashboard_api_ = window;
        // The factory gets only the URL and the token, so the route is recorded here for the next
        // call to compare against.
        window->set_dashboard_route(route);
        island_stacking(overlay_)._register_popup_for_island(widget);
        print_line("[PREFERENCES] ✅ Ventana abierta");
    } catch (...) {
        const std::string error = current_exception_message();
        log_exception("[PREFERENCES] Error abriendo %s: %s", {Json(route), Json(error)});
        balloon("notify.preferences_open_error", error, false, 5000);
    }
}

// Keeps no window and leaves the remembered stream id alone, so opening the console by hand does
// not count as the automatic opening for a stream.
void OverlayWebWindows::open_mossgarden_dashboard() {
    try {
        print_line("[DASHBOARD] Abriendo consola Mossgarden en Chrome (handoff de sesión)");
        _open_web_url_authenticated("/");
    } catch (...) {
        const std::string error = current_exception_message();
        log_exception("[DASHBOARD] Error abriendo consola en Chrome: %s", {Json(error)});
        balloon("notify.dashboard_open_error", error, false, 5000);
    }
}

// Works on a copy of the settings, puts it back into the overlay and then saves. If saving throws,
// the new choice still holds in memory and the failure appears only in the log.
void OverlayWebWindows::set_auto_open_dashboard(bool enabled) {
    try {
        Json settings = overlay_.widget_settings();
        // Missing or non-object settings become an empty object, so there is something to set the
        // key on.
        if (!settings.is_object() || settings.empty()) settings = Json::object();
        set_island_setting_auto_open_console(settings, enabled);
        overlay_.set_widget_settings(settings);
        auto provider = overlay_.environment().config_dir;
        // The lambda holds its own copy of the directory callable and asks for the path only when
        // it is run.
        save_widget_config([provider] { return provider(); }, overlay_.widget_settings());
        log_info("[AUTO_OPEN_DASH] Abrir Dashboard al conectar -> %s", {Json(enabled)});
    } catch (...) {
        log_error("[AUTO_OPEN_DASH] no se pudo guardar la preferencia: %s", {Json(current_exception_message())});
    }
}

// Only the last id is kept: with the preference on, the calls "s1", " s1 ", "s2", "s1" open the
// console for the first, third and fourth, because stripping makes the second equal to the first.
// A blank id is ignored.
void OverlayWebWindows::_maybe_auto_open_console(const std::string& stream_id) {
    try {
        const std::string id = py_strip(stream_id);
        if (id.empty()) return;
        if (_console_auto_opened_stream_id == id) return;
        // Read on each call, before the id is remembered. A stream refused here can still open its
        // console if the preference is turned on and the method is called again.
        const bool wanted = island_setting_auto_open_console(overlay_.widget_settings());
        if (!wanted) {
            log_info("[CONSOLE_AUTO] Desactivado por preferencia");
            return;
        }
        // Remembered first: a failed opening is not tried again for the same stream.
        _console_auto_opened_stream_id = id;
        log_info("[CONSOLE_AUTO] Abriendo consola para stream %s", {Json(id)});
        // The zero timer lets the caller return before the console opens, and is cancelled if this
        // object is destroyed first. By then the try block around it has ended, hence the separate
        // guard inside.
        QTimer::singleShot(0, this, [] { guarded("console auto-open", [] { open_stream_console_global(false); }); });
    } catch (...) {
        log_exception("[CONSOLE_AUTO] Error: %s", {Json(current_exception_message())});
    }
}

}  // namespace stelvane
