// The sign-in window's two flows (provider sign-in in the system browser
// behind a waiting page; the backend-driven desktop sign-in page with its
// login-address polling) and the handling of their results. The window
// itself is in webview_auth_window.cpp.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

#include "app/auth/auth0_browser.h"
#include "app/auth/auth_bridge_script.h"
#include "app/auth/auth_notifier.h"
#include "app/auth/auth_window_requests.h"
#include "app/auth/callback_server.h"
#include "app/auth/webview_auth_window.h"
#include "app/config/config.h"
#include "app/helpers/localization.h"
#include "base/guard.h"
#include "base/log.h"
#include "base/py_json.h"

namespace stelvane {

namespace {

// A JSON string literal also works as a JavaScript one, so quotes and backslashes in the text
// arrive escaped and cannot end the literal early.
std::string js_string(const std::string& text) {
    return py_dumps(Json(text));
}

QUrl folder_url(const std::string& folder) {
    // The trailing slash marks the last part as a folder; without it a relative "a.png" would
    // resolve beside "icons" instead of inside it.
    return QUrl::fromLocalFile(QDir(QString::fromStdString(folder)).absolutePath() + "/");
}

}  // namespace

// Works on its own copy, so the caller's data keeps its tokens. Erasing by key needs an object,
// hence the test; other values pass through unchanged.
Json without_session_tokens(Json data) {
    if (data.is_object())
        for (const char* key : {"token", "jwt", "access_token", "refresh_token", "id_token"}) data.erase(key);
    return data;
}

// Starts the callback server, checks the authorize address, and only then shows the waiting page;
// the browser itself opens later, through open_auth0_browser. Each failure clears _using_auth0 and
// leaves an error page.
void WebViewAuthWindow::load_auth0_page() {
    try {
        if (!start_global_callback_server(auth_bridge_->notifier())) {
            _using_auth0 = false;
            const std::string message = "El puerto " + std::to_string(DEFAULT_CALLBACK_PORT) +
                                        " está ocupado. Cerrá otras ventanas de Stelvane Desktop e intentá de nuevo.";
            load_error_page(message);
            emit auth_failed(QString::fromStdString(message));
            return;
        }
        const std::string url = build_auth0_authorize_url(auth_bridge_->notifier());
        if (const auto message = _preflight_auth0_authorize(url)) {
            print_line("[AUTH] ❌ Auth0 preflight failed: " + *message);
            _using_auth0 = false;
            load_error_page(*message);
            emit auth_failed(QString::fromStdString(*message));
            return;
        }
        // Set before the page loads, because on_page_loaded reads both flags: no login-address
        // polling, and a failed load is not reported.
        _want_desktop_login_url = false;
        _using_auth0 = true;
        _load_auth0_waiting_page();
    } catch (...) {
        const std::string description = current_exception_message();
        print_line("[AUTH] ❌ Error loading Auth0 page: " + description);
        _using_auth0 = false;
        load_error_page("Error iniciando Auth0: " + description);
    }
}

void WebViewAuthWindow::_load_auth0_waiting_page() {
    const std::string path = page_path("auth0_waiting_page.html");
    QFile file(QString::fromStdString(path));
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        throw std::runtime_error("auth0_waiting_page.html no encontrado: " + path);
    web_view_->setHtml(QString::fromUtf8(file.readAll()), folder_url(app_dir_ + "/icons"));
}

void WebViewAuthWindow::open_auth0_browser() {
    if (!open_auth0_login_in_browser(auth_bridge_->notifier())) {
        // Qualified because a bare tr inside a QObject subclass names Qt's own translation
        // function.
        load_error_page(stelvane::tr("auth.port_busy", {{"port", std::to_string(DEFAULT_CALLBACK_PORT)}}));
        emit auth_failed(QStringLiteral("Callback server unavailable"));
        return;
    }
    print_line("[AUTH] Opening Auth0 login in system browser: https://" + config().AUTH0_DOMAIN + "/authorize");
}

void WebViewAuthWindow::load_desktop_auth_page() {
    const std::string path = page_path("desktop_auth_page.html");
    try {
        QFile file(QString::fromStdString(path));
        if (!file.exists()) {
            print_line("[AUTH] ❌ Desktop auth page not found at: " + path);
            _want_desktop_login_url = false;
            load_error_page("Desktop auth page not found");
            return;
        }
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("no se pudo leer " + path);
        QString page = QString::fromUtf8(file.readAll());
        // js_string brings its own quotes, so the page must hold this placeholder bare, not inside
        // a string literal.
        page.replace(QStringLiteral("__STELVANE_SIGNUP_URL__"),
                     QString::fromStdString(js_string(config().AUTH_SIGNUP_PAGE)));
        // The login address is not known yet; the polling delivers it after the page has loaded.
        page.replace(QStringLiteral("__STELVANE_LOGIN_URL__"), QStringLiteral("\"\""));
        print_line("[AUTH] Loading desktop auth page from file: " + path);
        // on_page_loaded starts the polling only while this is set, so it precedes setHtml.
        _want_desktop_login_url = true;
        web_view_->setHtml(page, folder_url(QFileInfo(QString::fromStdString(path)).absolutePath().toStdString()));
    } catch (...) {
        const std::string description = current_exception_message();
        print_line("[AUTH] ❌ Error loading desktop auth page: " + description);
        _want_desktop_login_url = false;
        load_error_page("Error loading desktop auth page: " + description);
    }
}

void WebViewAuthWindow::_start_desktop_login_url_resolution() {
    // Ending an earlier polling first means a retry through the bridge cannot leave two timers
    // running, and the zeroed count gives it the full number of attempts.
    _stop_desktop_login_url_resolution();
    _desktop_login_url_attempts = 0;
    _desktop_login_url_timer = new QTimer(this);
    _desktop_login_url_timer->setInterval(login_url_poll_ms_);
    connect(_desktop_login_url_timer, &QTimer::timeout, this,
            [this] { guarded("desktop login url", [&] { _try_desktop_login_url_tick(); }); });
    _desktop_login_url_timer->start();
}

void WebViewAuthWindow::set_login_url_poll_interval_ms(int ms) {
    login_url_poll_ms_ = ms > 0 ? ms : LOGIN_URL_POLL_MS;
    if (_desktop_login_url_timer) _desktop_login_url_timer->setInterval(login_url_poll_ms_);
}

void WebViewAuthWindow::_stop_desktop_login_url_resolution() {
    if (!_desktop_login_url_timer) return;
    _desktop_login_url_timer->stop();
    // _try_desktop_login_url_tick stops the polling from inside the timer's own timeout signal, so
    // the timer may only be deleted once that call has unwound. The null pointer turns a second
    // stop into a no-op.
    _desktop_login_url_timer->deleteLater();
    _desktop_login_url_timer = nullptr;
}

void WebViewAuthWindow::_try_desktop_login_url_tick() {
    ++_desktop_login_url_attempts;
    try {
        const std::string url = _build_desktop_login_url();
        _stop_desktop_login_url_resolution();
        print_line("[AUTH] URL de login de escritorio obtenida correctamente (" + config().API_HOST + ")");
        const std::string p = js_string(url);
        // The address goes out twice: the global serves page code that looks for it later, the
        // event wakes listeners already registered.
        web_view_->page()->runJavaScript(QString::fromStdString(
            "(function(){window.__diduzuDesktopLoginUrl=" + p +
            ";window.dispatchEvent(new CustomEvent('diduzuDesktopLoginReady',{detail:{url:" + p + "}}));})();"));
    } catch (const std::exception& e) {
        // Earlier failures pass silently: attempt 149 returns here, attempt 150 goes on to report.
        // At 400 ms a tick that is about 60 seconds.
        if (_desktop_login_url_attempts < LOGIN_URL_MAX_ATTEMPTS) return;
        _stop_desktop_login_url_resolution();
        log_warning("[AUTH] No se pudo obtener loginURL tras %s intentos: %s",
                    {Json(LOGIN_URL_MAX_ATTEMPTS), Json(e.what())});
        web_view_->page()->runJavaScript(
            QString::fromStdString("(function(){window.__diduzuDesktopLoginUrl='';window.dispatchEvent(new "
                                   "CustomEvent('diduzuDesktopLoginFailed',{detail:{message:" +
                                   js_string(e.what()) + "}}));})();"));
    }
}

void WebViewAuthWindow::inject_bridge_script() {
    web_view_->page()->runJavaScript(QString::fromStdString(auth_bridge_script(auth_bridge_allowed_origins())));
    print_line("[AUTH] JavaScript bridge injected successfully");
}

void WebViewAuthWindow::on_auth_completed(const Json& auth_data) {
    print_line("[AUTH] ✅ Autenticación exitosa: " + py_dumps(without_session_tokens(auth_data)));
    // This branch leaves auth_successful_ as it is, so closeEvent asks for confirmation unless a
    // sign-in result came before.
    if (auth_data.is_object() && auth_data.value("action", Json()) == "close_window") {
        print_line("[AUTH] 🚪 Cerrando ventana de autenticación");
        close();
        return;
    }
    // Must be set before the delayed close, or closeEvent would ask the user and could report a
    // cancellation.
    auth_successful_ = true;
    emit auth_completed(auth_data);
    QTimer::singleShot(CLOSE_DELAY_MS, this, [this] { close(); });
}

// The window stays open after a failure. Closing it later emits auth_failed again unless a sign-in
// has succeeded by then, so a listener can hear the signal more than once.
void WebViewAuthWindow::on_auth_failed(const QString& error_message) {
    print_line("[AUTH] ❌ Autenticación fallida: " + error_message.toStdString());
    emit auth_failed(error_message);
}

}  // namespace stelvane
