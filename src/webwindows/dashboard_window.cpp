/*
 * Shows the preferences page in a window of its own, keeps its session current and relays its
 * requests to the browser and the island. Construction builds the view and starts the load, and
 * loadFinished drives the rest. A loaded frontend document receives session, listeners, bridge and
 * polling, while a failed load leads to one session recovery on a worker thread, then a reload or
 * the error page. Closing or destroying the window nulls web_view_ and page_, and late callbacks
 * test for that before acting.
 */
#include "webwindows/dashboard_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <algorithm>
#include <iomanip>
#include <sstream>
#include <thread>

#include "app/auth/request_interceptor.h"
#include "app/config/config.h"
#include "app/helpers/localization.h"
#include "app/storage/user_storage.h"
#include "base/guard.h"
#include "base/json.h"
#include "base/log.h"
#include "base/ui_thread.h"
#include "webwindows/dashboard_bridge.h"
#include "webwindows/dashboard_page_scripts.h"
#include "webwindows/web_auth_bootstrap.h"
#include "webwindows/web_console.h"
#include "webwindows/web_window_frame.h"
#include "webwindows/web_window_page.h"
#include "webwindows/web_window_placement.h"
#include "webwindows/web_windows_environment.h"

namespace stelvane {

namespace {

const WebWindowTraits& dashboard_traits() {
    return preferences_window_traits();
}

// Default for options_.recover_session, called on the worker thread. The token is read from
// storage only after a successful recovery, so a failed one yields nullopt and not the old token.
std::optional<std::string> recover_stored_session() {
    UserStorage& storage = user_storage();
    if (!storage.recover_session_once()) return std::nullopt;
    return storage.get_jwt();
}

std::string one_decimal(double value) {
    std::ostringstream out;
    out << std::fixed << std::setprecision(1) << value;
    return out.str();
}

std::string shown_url(const QUrl& url) {
    // The error page's address is the whole page: its scheme says enough.
    if (url.scheme() == QLatin1String("data")) return "data:text/html (página de error)";
    return _redact_url_token(url.toString().toStdString());
}

}  // namespace

DashboardWindow::DashboardWindow(std::string dashboard_url, std::string jwt_token, bool activate_on_show,
                                 DashboardWindowOptions options)
    : QMainWindow(nullptr),
      dashboard_url_(std::move(dashboard_url)),
      jwt_token_(std::move(jwt_token)),
      activate_on_show_(activate_on_show),
      options_(std::move(options)) {
    // The gaps in the options are filled before setupUI, which already needs the frontend origin
    // for the frame and the interceptor, and both origins for the bootstrap script. Values given
    // by the caller are kept.
    if (options_.frontend_origin.empty()) options_.frontend_origin = web_origin_of(dashboard_url_);
    if (options_.api_origin.empty()) options_.api_origin = web_origin_of(config().API_HOST);
    if (options_.icon_path.empty() && web_windows_environment().app_icon_path)
        options_.icon_path = web_windows_environment().app_icon_path();
    if (!options_.recover_session) options_.recover_session = recover_stored_session;
    setupUI();
}

DashboardWindow::~DashboardWindow() {
    if (_external_url_check_timer) _external_url_check_timer->stop();
    // The page's destruction (with the children, after this body) runs the
    // pending script callbacks: they must find the window going.
    web_view_ = nullptr;
    page_ = nullptr;
}

void DashboardWindow::setupUI() {
    const WebWindowFrame frame =
        setup_web_window_frame(*this, dashboard_traits(), options_.icon_path, options_.frontend_origin);
    web_view_ = frame.view;
    page_ = frame.page;

    // The predicate is evaluated at each bridge call and not once here, so permission follows the
    // page as it navigates.
    dashboard_bridge_ = new DashboardBridge([this] { return shows_frontend_document(); }, this);
    dashboard_channel_ = new QWebChannel(page_);
    // The registered name must match c.objects.dashboard in the binding line, or the page's
    // window.stelvaneDashboard stays undefined.
    dashboard_channel_->registerObject(QStringLiteral("dashboard"), dashboard_bridge_);
    page_->setWebChannel(dashboard_channel_);

    try {
        // The bearer goes to the frontend's own origin only, whatever the URL shown.
        _preferences_interceptor = new QuenzRequestInterceptor(QString::fromStdString(jwt_token_),
                                                               QString::fromStdString(options_.frontend_origin),
                                                               QString::fromUtf8(DEFAULT_ROUTE), page_);
        page_->chain_interceptor(_preferences_interceptor);
        print_line("[DASHBOARD] ✅ Interceptor Authorization instalado en la pagina");
    } catch (...) {
        // The window carries on without the interceptor. The null pointer tells update_jwt that
        // there is nothing to hand a new token to.
        _preferences_interceptor = nullptr;
        print_line("[DASHBOARD] ⚠️ No se pudo instalar el interceptor de /preferences: " +
                   current_exception_message());
    }

    // Connected before load_dashboard starts the first load, so that load's result is handled too.
    connect(web_view_, &QWebEngineView::loadFinished, this,
            [this](bool ok) { guarded("dashboard page loaded", [&] { on_page_loaded(ok); }); });

    center_window();
    load_dashboard();
    setup_window_behavior(*this, dashboard_traits());
    show_web_window(*this, dashboard_traits(), activate_on_show_);
}

void DashboardWindow::center_window() {
    stelvane::center_window(*this, dashboard_traits());
}

std::string DashboardWindow::current_url() const {
    return web_view_ ? web_view_->url().toString().toStdString() : std::string();
}

// False once the window is closing, because the pointers are null by then. Bridge calls and polls
// arriving that late are therefore refused.
bool DashboardWindow::shows_frontend_document() const {
    return web_view_ && page_ && page_->is_frontend_document(web_view_->url());
}

// Built anew from jwt_token_ on each call, so whatever is installed or injected after update_jwt
// carries the new token.
std::string DashboardWindow::bootstrap_source() const {
    return build_web_auth_bootstrap_script(jwt_token_, CONTEXT_LABEL, {options_.frontend_origin, options_.api_origin});
}

void DashboardWindow::install_auth_bootstrap_script() {
    stelvane::install_auth_bootstrap_script(page_, QString::fromUtf8(SCRIPT_NAME), bootstrap_source());
}

// Runs the bootstrap in the document already loaded, whereas install_auth_bootstrap_script
// registers the same source with the page.
void DashboardWindow::inject_auth_script() {
    page_->runJavaScript(QString::fromStdString(bootstrap_source()));
    print_line("[DASHBOARD] Script de autenticación inyectado");
}

void DashboardWindow::load_url(const std::string& url) {
    if (!page_) return;
    page_->load_own(QUrl(QString::fromStdString(url)));
}

void DashboardWindow::load_dashboard() {
    try {
        const std::string shown = _redact_url_token(dashboard_url_);
        print_line("[DASHBOARD] Cargando: " + shown);
        // Installed before the load begins, so that the script is in place for the document about
        // to arrive.
        install_auth_bootstrap_script();
        print_line("[DASHBOARD] URL completa: " + shown);
        load_url(dashboard_url_);
    } catch (...) {
        const std::string error = current_exception_message();
        print_line("[DASHBOARD] ❌ Error cargando dashboard: " + error);
        // An exception while preparing the load ends in the visible error page, with its text as
        // the detail, and does not leave the constructor.
        load_error_page(stelvane::tr("webview.dashboard_load_error", {{"detail", error}}));
    }
}

// Replaces the token in the three places that hold it: the member, the interceptor and the
// installed script. The member comes first because bootstrap_source reads it. The document on
// screen is not touched, so a caller that wants it to use the new token has to load again, as
// _on_session_recovered does.
void DashboardWindow::update_jwt(const std::string& token) {
    jwt_token_ = token;
    if (_preferences_interceptor) _preferences_interceptor->set_token(QString::fromStdString(token));
    if (!page_) return;
    try {
        // The old script goes first so that two bootstraps with different tokens do not stay
        // registered together. If removal fails, the new one is still installed.
        remove_auth_bootstrap_scripts(page_, QString::fromUtf8(SCRIPT_NAME));
    } catch (...) {
        log_warning("[DASHBOARD] no se pudo remover bootstrap viejo: %s", {Json(current_exception_message())});
    }
    install_auth_bootstrap_script();
}

void DashboardWindow::load_error_page(const std::string& error_message) {
    // Showing the error page ends the current round of attempts. Clearing the flag lets a failure
    // after Retry try the session recovery again instead of coming straight back here.
    _session_recovery_attempted = false;
    if (!web_view_) return;
    web_view_->setHtml(QString::fromStdString(dashboard_error_page_html(error_message, dashboard_url_)));
}

void DashboardWindow::on_page_loaded(bool ok) {
    if (!web_view_) return;
    const QUrl current = web_view_->url();
    if (ok) {
        // A refusal noted earlier must not outlive a good load, or the next real failure would be
        // taken for a navigation sent to the browser.
        page_->forget_refused_navigation();
        print_line("[DASHBOARD] ✅ Página cargada exitosamente: " + shown_url(current));
        // The window's own error page arrives here as a successful load with a data address. It
        // gets no session, listeners or bridge.
        if (current.scheme() == QLatin1String("data")) return;
        if (!page_->is_frontend_document(current)) {
            print_line("[DASHBOARD] ⚠️ Documento fuera del frontend: sin sesión, escuchas ni bridge");
            return;
        }
        // Repeated for each frontend document, since a new document starts with a fresh window
        // object and has lost the earlier listeners and bridge. Only the timer is shared across
        // documents.
        inject_auth_script();
        inject_external_url_listener();
        inject_dashboard_bridge();
        _start_external_url_check_timer();
        return;
    }
    // A refused navigation also reports a failed load. It has to be ruled out first, or a link
    // opened in the browser would start a session recovery.
    if (page_->take_refused_navigation()) {
        // The page went elsewhere and was sent to the browser: what it shows stays.
        print_line("[DASHBOARD] Navegación enviada al navegador; la página actual se mantiene");
        return;
    }
    print_line("[DASHBOARD] ❌ Error cargando dashboard: " + shown_url(current));
    // A second failure during a recovery starts no second thread and shows no error page.
    if (recovery_in_flight_) return;  // its answer decides
    // One recovery per round. If the reload with the recovered token fails as well, the flag is
    // still set and the error page follows, so failing loads cannot loop.
    if (!_session_recovery_attempted) {
        _session_recovery_attempted = true;
        print_line("[DASHBOARD] 🔄 Intentando recuperar sesión (JWT posiblemente vencido)…");
        _recover_session_then_reload();
        return;
    }
    load_error_page(stelvane::tr("webview.session_invalid_body"));
}

void DashboardWindow::_recover_session_then_reload() {
    recovery_in_flight_ = true;
    QPointer<DashboardWindow> self(this);
    // The recovery's requests may take seconds: a worker thread makes them and
    // the window goes on with the answer on the UI thread (a closed window drops it).
    std::thread([recover = options_.recover_session, self]() mutable {
        std::optional<std::string> token;
        try {
            token = recover();
        } catch (...) {
            log_error("[DASHBOARD] recover_session_once falló: %s", {Json(current_exception_message())});
            // A recovery that throws is treated like one that found no session.
            token.reset();
        }
        // Posted to the application object because the window may be gone by now. The answer is
        // posted after a failure too, otherwise recovery_in_flight_ would stay set and later
        // failures would be ignored.
        post_to(QCoreApplication::instance(), [self = std::move(self), token] {
            if (self) self->_on_session_recovered(token);
        });
    }).detach();
}

void DashboardWindow::_on_session_recovered(const std::optional<std::string>& token) {
    recovery_in_flight_ = false;
    // A window can be closed and not yet destroyed, in which case the QPointer still holds but
    // there is no view left to load into.
    if (!web_view_) return;
    if (token && !token->empty()) {
        // The token is replaced before the reload, so the request and the new document's bootstrap
        // both use it. An empty token counts as no session and leads to the error page.
        update_jwt(*token);
        print_line("[DASHBOARD] ✅ Sesión recuperada — recargando con JWT fresco");
        load_url(dashboard_url_);
        return;
    }
    load_error_page(stelvane::tr("webview.session_invalid_body"));
}

void DashboardWindow::inject_external_url_listener() {
    page_->runJavaScript(QString::fromStdString(dashboard_external_url_listener_script()));
}

void DashboardWindow::inject_dashboard_bridge() {
    try {
        QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        if (!library.open(QIODevice::ReadOnly)) {
            log_warning("[DASHBOARD_BRIDGE] could not open qwebchannel.js resource");
            return;
        }
        const QString source = QString::fromUtf8(library.readAll());
        library.close();
        // Library and binding line run as one script because the line needs QWebChannel to be
        // defined already. The newline keeps it from joining the library's last line. If the
        // resource cannot be read, the page simply has no bridge and its other functions remain.
        page_->runJavaScript(source + QStringLiteral("\n") + QString::fromUtf8(dashboard_bridge_binding_line()));
        log_info("[DASHBOARD_BRIDGE] QWebChannel client injected");
    } catch (...) {
        log_error("[DASHBOARD_BRIDGE] channel inject failed: %s", {Json(current_exception_message())});
    }
}

void DashboardWindow::_start_external_url_check_timer() {
    // Called after each good load of a frontend document, but one timer serves them all. A second
    // one would double the polling.
    if (_external_url_check_timer) return;
    _external_url_check_timer = new QTimer(this);
    connect(_external_url_check_timer, &QTimer::timeout, this,
            [this] { guarded("dashboard poll", [&] { _check_external_url_request(); }); });
    _external_url_check_timer->start(POLL_INTERVAL_MS);
}

void DashboardWindow::_check_external_url_request() {
    // Skipping a tick while hidden loses no request: the page's global keeps its value until a
    // poll reads it.
    if (!isVisible() || !web_view_) return;
    try {
        if (!shows_frontend_document()) return;
        const QUrl polled = web_view_->url();
        QPointer<DashboardWindow> self(this);
        // Each answer is taken only while the same document is shown.
        auto take = [self, polled](void (DashboardWindow::*handle)(const QVariant&)) {
            return [self, polled, handle](const QVariant& value) {
                guarded("dashboard poll result", [&] {
                    if (!self || !self->web_view_ || self->web_view_->url() != polled) return;
                    (self.data()->*handle)(value);
                });
            };
        };
        page_->runJavaScript(QString::fromStdString(dashboard_take_global_script(DASHBOARD_EXTERNAL_URL_GLOBAL)),
                             take(&DashboardWindow::_on_external_url_request));
        page_->runJavaScript(QString::fromStdString(dashboard_take_global_script(DASHBOARD_LANGUAGE_GLOBAL)),
                             take(&DashboardWindow::_on_language_update_request));
    } catch (...) {
        print_line("[DASHBOARD] ⚠️ Error comprobando URL externa: " + current_exception_message());
    }
}

void DashboardWindow::_on_external_url_request(const QVariant& result) {
    std::string url;
    try {
        url = result.toString().trimmed().toStdString();
    } catch (...) {
        url.clear();
    }
    // An empty text is the normal answer when the page has asked for nothing.
    if (url.empty()) return;
    try {
        const QUrl target = QUrl(QString::fromStdString(dashboard_url_)).resolved(QUrl(QString::fromStdString(url)));
        const std::string resolved = target.toString(QUrl::FullyEncoded).toStdString();
        // Redaction comes before the cut to 80 characters, so a token is never shortened into a
        // form the redaction might not recognise. The fully encoded URL is ASCII, so the cut
        // cannot split a character.
        print_line("[DASHBOARD] 🌐 Abriendo URL en navegador del sistema: " + _redact_url_token(resolved).substr(0, 80) +
                   "...");
        open_page_url_in_browser(resolved, dashboard_traits().tag);
    } catch (...) {
        log_exception("[DASHBOARD] Error abriendo URL externa: %s", {Json(current_exception_message())});
    }
}

void DashboardWindow::_on_language_update_request(const QVariant& result) {
    // Text that normalises to no language is dropped without a log line, so only recognised
    // languages reach the island.
    const std::optional<std::string> language = normalize_language(Json(result.toString().toStdString()));
    if (!language) return;
    try {
        if (ask_island_to_apply_language(*language)) {
            print_line("[DASHBOARD] 🌐 Idioma aplicado a island bar: " + *language);
            return;
        }
        print_line("[DASHBOARD] ⚠️ No encontré overlay para aplicar idioma: " + *language);
    } catch (...) {
        log_exception("[DASHBOARD] Error aplicando idioma a island: %s", {Json(current_exception_message())});
    }
}

void DashboardWindow::keyPressEvent(QKeyEvent* event) {
    const bool control = event->modifiers().testFlag(Qt::ControlModifier);
    const int key = event->key();
    if (web_view_) {
        // Key_Equal is accepted as well because on many keyboards plus is the shifted equals key,
        // and Ctrl with the unshifted key should zoom in too.
        if (control && (key == Qt::Key_Plus || key == Qt::Key_Equal)) {
            web_view_->setZoomFactor(web_view_->zoomFactor() + 0.1);
            print_line("Dashboard zoom factor increased to: " + one_decimal(web_view_->zoomFactor()));
            return;
        }
        if (control && key == Qt::Key_Minus) {
            // The floor is 0.5: from 0.55 a step down would give 0.45 and is raised to 0.5. The
            // log line reads the factor back from the view, so it shows the value in effect.
            web_view_->setZoomFactor(std::max(0.5, web_view_->zoomFactor() - 0.1));
            print_line("Dashboard zoom factor decreased to: " + one_decimal(web_view_->zoomFactor()));
            return;
        }
        if (control && key == Qt::Key_0) {
            web_view_->setZoomFactor(1.0);
            print_line("Dashboard zoom factor reset to default: 1.0");
            return;
        }
        if (key == Qt::Key_F5) {
            web_view_->reload();
            print_line("Dashboard page refreshed");
            return;
        }
    }
    // Keys not handled above, and all keys once the view is gone, get the default treatment.
    QMainWindow::keyPressEvent(event);
}

void DashboardWindow::closeEvent(QCloseEvent* event) {
    print_line("[DASHBOARD] 🚪 Cerrando ventana de Preferences completamente");
    if (_external_url_check_timer) {
        _external_url_check_timer->stop();
        // Clearing the pointer only forgets the timer. The window is its parent and deletes it.
        _external_url_check_timer = nullptr;
    }
    QWebEngineView* view = web_view_;
    // The members are nulled before the teardown, so callbacks that run while the view is being
    // dismantled find no view and return. The local pointer keeps the view reachable for
    // _teardown_web_view.
    web_view_ = nullptr;
    page_ = nullptr;
    _preferences_interceptor = nullptr;  // goes with the page
    _teardown_web_view(view);
    event->accept();
}

void DashboardWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        // The states are bit flags, and a maximized window that is minimized carries both.
        // Minimized is therefore tested first.
        if (windowState() & Qt::WindowMinimized) {
            print_line("[DASHBOARD] 📱 Ventana minimizada");
        } else if (windowState() & Qt::WindowMaximized) {
            print_line("[DASHBOARD] 📺 Ventana maximizada");
        } else {
            print_line("[DASHBOARD] 📋 Ventana en estado normal");
        }
    } else if (event->type() == QEvent::ActivationChange) {
        print_line(isActiveWindow() ? "[DASHBOARD] ✅ Ventana activada" : "[DASHBOARD] ⚠️ Ventana desactivada");
    }
    QMainWindow::changeEvent(event);
}

void DashboardWindow::focusInEvent(QFocusEvent* event) {
    print_line("[DASHBOARD] 🎯 Ventana ganó el foco");
    QMainWindow::focusInEvent(event);
}

void DashboardWindow::focusOutEvent(QFocusEvent* event) {
    print_line("[DASHBOARD] 👁️ Ventana perdió el foco");
    QMainWindow::focusOutEvent(event);
}

// Must run before preferences windows are requested through the factory. The windows it makes take
// focus when shown, as the third argument is true.
void register_dashboard_window_factory() {
    set_preferences_window_factory([](const std::string& url, const std::string& token) -> PreferencesWindowApi* {
        DashboardWindowOptions options;
        // The trusted origin comes from the configured hosts and not from the URL passed in. Left
        // empty, the constructor would derive it from that URL, and whatever address was opened
        // would then count as the frontend and receive the session.
        options.frontend_origin = web_origin_of(frontend_base_url(configured_web_hosts()));
        return new DashboardWindow(url, token, true, options);
    });
}

}  // namespace stelvane
