/*
 * Hosts the connect wizard in a web view and acts on what its page asks for. Construction builds
 * the view, loads the wizard and shows the window; a successful load injects the auth and listener
 * scripts and starts a poll timer. Each tick runs the poll script, whose result comes back later
 * in a callback and leads to opening an address, emitting a stream request, closing, or loading
 * the wizard again. A failed load shows an error page in the same view, which is polled too.
 * Separately, screen changes recentre the window through a debounce timer.
 */
#include "webwindows/connect_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QWindow>

#include "app/config/config.h"
#include "app/helpers/localization.h"
#include "app/helpers/screen_list.h"
#include "base/guard.h"
#include "base/log.h"
#include "base/py_json.h"
#include "base/py_values.h"
#include "webwindows/connect_page_scripts.h"
#include "webwindows/web_auth_bootstrap.h"
#include "webwindows/web_window_frame.h"
#include "webwindows/web_window_page.h"
#include "webwindows/web_window_placement.h"

namespace stelvane {

namespace {

const WebWindowTraits& traits() {
    return connect_window_traits();
}

}  // namespace

ConnectWindow::ConnectWindow(std::string connect_url, std::string jwt_token, ConnectWindowOptions options)
    : QMainWindow(nullptr),
      connect_url_(std::move(connect_url)),
      jwt_token_(std::move(jwt_token)),
      options_(std::move(options)) {
    // Both origins must be settled before setupUI, which passes the frontend origin to the frame
    // and starts the load whose auth script uses the two.
    if (options_.frontend_origin.empty()) options_.frontend_origin = web_origin_of(connect_url_);
    if (options_.api_origin.empty()) options_.api_origin = web_origin_of(config().API_HOST);
    setupUI();
}

ConnectWindow::~ConnectWindow() {
    if (_close_check_timer) _close_check_timer->stop();
    // The page's destruction (with the children, after this body) runs the
    // pending script callbacks: they must find the window going.
    web_view_ = nullptr;
}

// The view and page are stored and loadFinished is connected before load_connect, so the first
// load's result finds its handler and the members it uses.
void ConnectWindow::setupUI() {
    const WebWindowFrame frame = setup_web_window_frame(*this, traits(), options_.icon_path, options_.frontend_origin);
    web_view_ = frame.view;
    page_ = frame.page;
    connect(web_view_, &QWebEngineView::loadFinished, this,
            [this](bool ok) { guarded("connect page loaded", [&] { on_page_loaded(ok); }); });

    center_window();
    _bind_connect_display_watchers();
    load_connect();
    setup_window_behavior(*this, traits());
    show_web_window(*this, traits());
    // The native window exists only now: its own screen changes are watched from here on.
    QPointer<ConnectWindow> self(this);
    _bind_qwindow_screen_changed(
        this,
        [self](QScreen*) {
            // The callback holds a guarded pointer, so a screen change reported after the window
            // is gone does nothing.
            if (self) self->_schedule_connect_reposition();
        },
        "_connect_qwindow_screen_watch_bound");
}

// The qualified name picks the free function; the plain one would call this member again.
void ConnectWindow::center_window() {
    stelvane::center_window(*this, traits());
}

std::string ConnectWindow::bootstrap_source() const {
    return build_web_auth_bootstrap_script(jwt_token_, CONTEXT_LABEL, {options_.frontend_origin, options_.api_origin});
}

// Must run before the page is loaded: a script in the page's collection applies to documents
// loaded after it was added. The lookup by name keeps a retry from adding a second copy.
void ConnectWindow::install_auth_bootstrap_script() {
    // The window's token never changes: one script for its whole life, however often the wizard is reloaded.
    if (!web_view_->page()->scripts().find(QString::fromUtf8(SCRIPT_NAME)).isEmpty()) return;
    stelvane::install_auth_bootstrap_script(web_view_->page(), QString::fromUtf8(SCRIPT_NAME), bootstrap_source());
}

// Runs the same source once more in the document that is already loaded.
void ConnectWindow::inject_auth_script() {
    web_view_->page()->runJavaScript(QString::fromStdString(bootstrap_source()));
    print_line("[CONNECT] Script de autenticación inyectado");
}

void ConnectWindow::load_connect() {
    try {
        const std::string shown = _redact_url_token(connect_url_);
        print_line("[CONNECT] Cargando: " + shown);
        install_auth_bootstrap_script();
        print_line("[CONNECT] URL completa: " + shown);
        page_->load_own(QUrl(QString::fromStdString(connect_url_)));
    } catch (...) {
        const std::string error = current_exception_message();
        print_line("[CONNECT] ❌ Error cargando connect: " + error);
        load_error_page(stelvane::tr("webview.connect_load_error", {{"detail", error}}));
    }
}

void ConnectWindow::load_error_page(const std::string& error_message) {
    web_view_->setHtml(QString::fromStdString(connect_error_page_html(error_message)));
}

// Runs for the error page as well, since setHtml ends in a loadFinished of its own. That second
// pass starts the poll timer when the very first load failed, and without it the Retry button
// would go unheard.
void ConnectWindow::on_page_loaded(bool success) {
    const QUrl current = web_view_->url();
    // The error page's address is the whole page: its scheme says enough.
    const std::string shown = current.scheme() == QLatin1String("data")
                                  ? std::string("data:text/html (página de error)")
                                  : _redact_url_token(current.toString().toStdString());
    if (!success && page_->take_refused_navigation()) {
        // The page went elsewhere and was sent to the browser: what it shows stays.
        print_line("[CONNECT] Navegación enviada al navegador; la página actual se mantiene");
        return;
    }
    if (!success) {
        const std::string message = stelvane::tr("webview.connect_load_error", {{"detail", shown}});
        print_line("[CONNECT] ❌ " + message);
        load_error_page(message);
        return;
    }
    // A mark left from an earlier refusal would make a later, real load failure look like a
    // navigation sent to the browser.
    page_->forget_refused_navigation();
    print_line("[CONNECT] ✅ Página cargada exitosamente: " + shown);
    inject_auth_script();
    inject_close_listener();
    _start_close_check_timer();
}

void ConnectWindow::inject_close_listener() {
    web_view_->page()->runJavaScript(QString::fromStdString(connect_close_listener_script()));
}

// Called after each successful load, so the null check keeps reloads from stacking timers.
void ConnectWindow::_start_close_check_timer() {
    if (_close_check_timer) return;
    _close_check_timer = new QTimer(this);
    _close_check_timer->setInterval(POLL_INTERVAL_MS);
    connect(_close_check_timer, &QTimer::timeout, this,
            [this] { guarded("connect poll", [&] { _check_connect_close_request(); }); });
    _close_check_timer->start();
}

// A hidden window is not polled; requests stay in the page's globals until it is visible again.
void ConnectWindow::_check_connect_close_request() {
    if (!isVisible() || !web_view_) return;
    try {
        // Only the wizard's own documents and the window's error page are listened to.
        const QUrl polled = web_view_->url();
        if (!page_->is_frontend_document(polled) && polled.scheme() != QLatin1String("data")) return;
        QPointer<ConnectWindow> self(this);
        web_view_->page()->runJavaScript(QString::fromUtf8(connect_poll_script()), [self, polled](const QVariant& v) {
            guarded("connect poll result", [&] {
                // The script's answer arrives later. If the view shows another address by then,
                // the answer belongs to a document that is gone and is dropped.
                if (!self || !self->web_view_ || self->web_view_->url() != polled) return;
                // A result that is not text becomes a null value, not a parse error; it fails the
                // is_object tests that follow.
                const Json parsed = v.typeId() == QMetaType::QString ? py_loads(v.toString().toStdString()) : Json();
                if (parsed.is_discarded()) return;
                if (polled.scheme() == QLatin1String("data")) {
                    // The error page may only ask for the wizard again.
                    if (parsed.is_object() && parsed.value("retry", false) == true) self->load_connect();
                    return;
                }
                self->_on_connect_request_result(parsed);
            });
        });
    } catch (...) {
        print_line("[CONNECT] ⚠️ Error comprobando cierre: " + current_exception_message());
    }
}

// Decodes the whole result first, then acts in a fixed order: address, stream, close. With both
// "url" and "close" set, the address is opened before the window closes. The first two have their
// own try blocks, so a failure in one does not hold back the rest.
void ConnectWindow::_on_connect_request_result(const Json& result) {
    bool close_requested = false;
    std::string url;
    Json stream;
    try {
        if (result.is_object()) {
            close_requested = py_truthy(result.value("close", Json(false)));
            const Json url_value = result.value("url", Json(""));
            if (url_value.is_string()) url = url_value.get<std::string>();
            stream = result.value("startStream", Json());
        } else {
            // A bare value instead of an object counts as the close request itself.
            close_requested = py_truthy(result);
        }
    } catch (...) {
        return;
    }
    if (!url.empty()) {
        try {
            open_external(url);
        } catch (...) {
            print_line("[CONNECT] ❌ Error abriendo URL externa: " + current_exception_message());
        }
    }
    // Null, any other non-object and {} all mean that no stream was asked for.
    if (stream.is_object() && !stream.empty()) {
        try {
            emit stream_start_requested(stream);
        } catch (...) {
            print_line("[CONNECT] ❌ Error emitiendo start stream: " + current_exception_message());
        }
    }
    if (close_requested) {
        // The timer goes before close(), so no further tick follows. Clearing the pointer lets a
        // later page load start a new timer.
        if (_close_check_timer) {
            _close_check_timer->stop();
            _close_check_timer->deleteLater();
            _close_check_timer = nullptr;
        }
        close();
    }
}

// Resolves against the wizard's address: "/oauth/start" takes over its scheme and host, while a
// full address keeps its own. The log line is written when open_page_url_in_browser returns true,
// with the token stripped and redacted.
void ConnectWindow::open_external(const std::string& url) {
    const QUrl target = QUrl(QString::fromStdString(connect_url_)).resolved(QUrl(QString::fromStdString(url)));
    const std::string resolved = target.toString(QUrl::FullyEncoded).toStdString();
    if (open_page_url_in_browser(resolved, traits().tag))
        print_line("[CONNECT] 🌐 Abriendo OAuth externo: " + _redact_url_token(_strip_url_token(resolved)));
}

// Can be called again without doubling connections: the flag covers the application's signals, the
// set of bound screens covers each screen's.
void ConnectWindow::_bind_connect_display_watchers() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return;
    if (!_connect_app_watchers_bound) {
        connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
            guarded("connect screen added", [&] {
                _bind_screen(screen);
                _schedule_connect_reposition();
            });
        });
        connect(app, &QGuiApplication::screenRemoved, this,
                [this](QScreen* screen) { guarded("connect screen removed", [&] { _on_screen_removed(screen); }); });
        _connect_app_watchers_bound = true;
    }
    for (QScreen* screen : QGuiApplication::screens()) _bind_screen(screen);
}

void ConnectWindow::_bind_screen(QScreen* screen) {
    if (!screen || _connect_bound_screens.contains(screen)) return;
    _connect_bound_screens.insert(screen);
    connect(screen, &QScreen::geometryChanged, this, &ConnectWindow::_schedule_connect_reposition);
    connect(screen, &QScreen::availableGeometryChanged, this, &ConnectWindow::_schedule_connect_reposition);
}

void ConnectWindow::_on_screen_removed(QScreen* screen) {
    // The set is keyed by pointer. A stale entry would make _bind_screen skip a new screen that
    // happens to get the same address.
    if (_connect_bound_screens.remove(screen)) disconnect(screen, nullptr, this, nullptr);
    _schedule_connect_reposition();
}

void ConnectWindow::_schedule_connect_reposition() {
    if (!_connect_reposition_timer) {
        _connect_reposition_timer = new QTimer(this);
        _connect_reposition_timer->setSingleShot(true);
        connect(_connect_reposition_timer, &QTimer::timeout, this,
                [this] { guarded("connect reposition", [&] { center_window(); }); });
    }
    // Starting a running timer restarts it, so three changes in quick succession recentre the
    // window once, REPOSITION_DEBOUNCE_MS after the last.
    _connect_reposition_timer->start(REPOSITION_DEBOUNCE_MS);
}

}  // namespace stelvane
