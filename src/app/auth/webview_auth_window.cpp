/*
 * Builds the whole sign-in window in its constructor: the bridge first, then the web view with its
 * channel and request interceptor, and last the first page, chosen by whether Auth0 is configured.
 * Results reach the bridge from the page, the callback server or a downloaded JSON file, and come
 * back as its signals, which end in on_auth_completed or on_auth_failed. Finished loads pass
 * through on_page_loaded, which starts the login-address polling or shows an error page. The flags
 * _want_desktop_login_url, _using_auth0 and auth_successful_ steer these handlers, so they are set
 * before the load or close that reads them.
 */
#include "app/auth/webview_auth_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <algorithm>

#include "app/auth/auth0_browser.h"
#include "app/auth/auth_bridge_script.h"
#include "app/auth/auth_notifier.h"
#include "app/auth/auth_window_requests.h"
#include "app/auth/callback_server.h"
#include "app/auth/request_interceptor.h"
#include "app/config/config.h"
#include "app/helpers/localization.h"
#include "base/guard.h"
#include "base/html_escape.h"
#include "base/log.h"
#include "base/py_json.h"
#include "base/py_values.h"

namespace stelvane {

namespace {

std::string text(const char* key, const FormatFields& fields = {}) {
    return stelvane::tr(key, fields);
}

// Python's // for the centring.
int floor_half(int value) {
    // Differs from C++ division when the window is larger than the screen area: -5 gives -3 here,
    // not -2, so an odd pixel rounds toward the left and top in both cases.
    return static_cast<int>(py_floordiv(value, 2));
}

std::string origin_of(const QUrl& url) {
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString(QUrl::StripTrailingSlash)
        .toStdString();
}

}  // namespace

WebViewAuthWindow::WebViewAuthWindow(QWidget* parent, bool cursor_screen, std::string app_dir)
    : QMainWindow(parent),
      app_dir_(app_dir.empty() ? QDir(QCoreApplication::applicationDirPath()).filePath("app").toStdString()
                               : std::move(app_dir)),
      use_cursor_screen_(cursor_screen) {
    // The bridge and its connections come before setupUI, which registers the bridge on the web
    // channel and may need its notifier for the callback server at once.
    auth_bridge_ = new AuthBridge(this, this);
    connect(auth_bridge_, &AuthBridge::auth_completed, this,
            [this](const Json& data) { guarded("auth completed", [&] { on_auth_completed(data); }); });
    connect(auth_bridge_, &AuthBridge::auth_failed, this,
            [this](const QString& message) { guarded("auth failed", [&] { on_auth_failed(message); }); });
    setupUI();
    setup_window_icon();
    QTimer::singleShot(100, this, [this] { guarded("auth icon", [&] { ensure_icon_set(); }); });
}

WebViewAuthWindow::~WebViewAuthWindow() {
    // A window destroyed without being closed gets no closeEvent, so the polling is ended here as
    // well.
    _stop_desktop_login_url_resolution();
}

std::string WebViewAuthWindow::icon_candidate(bool under_program) const {
    const QString base = under_program ? QString::fromStdString(app_dir_) : QDir::current().filePath("app");
    return QFileInfo(QDir(base).filePath("icons/mascot.png")).absoluteFilePath().toStdString();
}

// Only builds the path; the two page loaders check that the file exists.
std::string WebViewAuthWindow::page_path(const char* name) const {
    return QFileInfo(QDir(QString::fromStdString(app_dir_)).filePath(QString("temp/") + name))
        .absoluteFilePath()
        .toStdString();
}

void WebViewAuthWindow::setupUI() {
    setWindowTitle(QString::fromStdString(text("auth.window_title")));
    resize(AUTH_WINDOW_WIDTH, AUTH_WINDOW_HEIGHT);
    setFixedSize(AUTH_WINDOW_WIDTH, AUTH_WINDOW_HEIGHT);
    setup_window_icon();
    // Centring reads width() and height(), so the size has to be fixed by now.
    position_window();
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(central);
    web_view_ = new QWebEngineView(this);
    connect(QWebEngineProfile::defaultProfile(), &QWebEngineProfile::downloadRequested, this,
            [this](QWebEngineDownloadRequest* d) { guarded("auth download", [&] { handle_download(d); }); });
    QWebEngineSettings* settings = web_view_->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
    web_view_->setZoomFactor(AUTH_WEBVIEW_ZOOM_FACTOR);
    // Channel and interceptor must be in place before the first page is loaded at the end of this
    // method, so that page already has the bridge within reach and its requests carry the client
    // tag.
    setup_webchannel();
    setup_request_interceptor();
    // A navigation the engine hands on as a download (the sign-in result as a
    // JSON file) ends as a stopped load, and so does one that a newer
    // navigation replaced: neither is a page that failed. loadFinished(false)
    // cannot tell them apart, and it comes before the load's status.
    connect(web_view_->page(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        guarded("auth page loaded", [&] {
            switch (info.status()) {
                case QWebEngineLoadingInfo::LoadSucceededStatus:
                    on_page_loaded(true);
                    break;
                case QWebEngineLoadingInfo::LoadFailedStatus:
                    on_page_loaded(false);
                    break;
                case QWebEngineLoadingInfo::LoadStoppedStatus:
                    // Without its query: a sign-in result's address may carry its token there.
                    print_line("[AUTH] Carga detenida (descarga o navegación sustituida): " +
                               info.url()
                                   .toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
                                   .toStdString());
                    break;
                case QWebEngineLoadingInfo::LoadStartedStatus:
                    break;
            }
        });
    });
    layout->addWidget(web_view_);
    // Both values are needed: with either one empty the window falls back to the desktop sign-in
    // page.
    if (!config().AUTH0_DOMAIN.empty() && !config().AUTH0_CLIENT_ID.empty()) {
        load_auth0_page();
    } else {
        print_line("[AUTH] Loading desktop authentication file: " + page_path("desktop_auth_page.html"));
        load_desktop_auth_page();
    }
}

// Takes the first candidate that exists and gives a non-null icon, the program's folder ahead of
// the working directory. Finding none is only logged, and building the window goes on without it.
void WebViewAuthWindow::setup_window_icon() {
    print_line("[AUTH_ICON] Iniciando configuración del icono...");
    for (bool under_program : {true, false}) {
        const std::string path = icon_candidate(under_program);
        const bool exists = QFileInfo::exists(QString::fromStdString(path));
        print_line("[AUTH_ICON] Probando: " + path);
        print_line(std::string("[AUTH_ICON] Existe: ") + (exists ? "True" : "False"));
        if (!exists) {
            print_line("[AUTH_ICON] ✗ No encontrado: " + path);
            continue;
        }
        const QIcon icon(QString::fromStdString(path));
        if (icon.isNull()) {
            print_line("[AUTH_ICON] ✗ Icono nulo desde: " + path);
            continue;
        }
        setWindowIcon(icon);
        print_line("[AUTH_ICON] ✓ Icono establecido desde: " + path);
        std::string sizes;
        for (const QSize& s : icon.availableSizes())
            sizes += (sizes.empty() ? "" : ", ") + std::to_string(s.width()) + "x" + std::to_string(s.height());
        print_line("[AUTH_ICON] Tamaños: [" + sizes + "]");
        return;
    }
    print_line("[AUTH_ICON] ⚠️ No se pudo cargar el icono desde ninguna ruta");
}

void WebViewAuthWindow::ensure_icon_set() {
    print_line("[AUTH_ICON] Verificando icono después de mostrar ventana...");
    // Only the program's folder is tried again; each early return keeps the icon that
    // setup_window_icon may have found in the working directory.
    const QString path = QString::fromStdString(icon_candidate(true));
    if (!QFileInfo::exists(path)) {
        print_line("[AUTH_ICON] ✗ Archivo no encontrado en verificación");
        return;
    }
    const QIcon icon(path);
    if (icon.isNull()) {
        print_line("[AUTH_ICON] ✗ Icono nulo en verificación");
        return;
    }
    setWindowIcon(icon);
    print_line("[AUTH_ICON] ✓ Icono re-establecido después de mostrar ventana");
}

namespace {

// A function-local static is constructed on first use, so the source can be set at any time before
// a window is built, and it is shared by every window.
std::function<QPoint()>& auth_window_cursor_source() {
    static std::function<QPoint()> source;
    return source;
}

}  // namespace

void WebViewAuthWindow::set_cursor_source(std::function<QPoint()> source) {
    auth_window_cursor_source() = std::move(source);
}

void WebViewAuthWindow::position_window() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (use_cursor_screen_) {
        const std::function<QPoint()>& source = auth_window_cursor_source();
        // screenAt gives null when the point lies on no screen, and the primary screen chosen
        // above then stands.
        if (QScreen* under = QGuiApplication::screenAt(source ? source() : QCursor::pos())) {
            screen = under;
        } else {
            print_line("Could not determine cursor screen, using primary screen");
        }
    }
    if (!screen) return;
    // availableGeometry leaves out taskbars and docks and keeps the screen's offset on the virtual
    // desktop. With an area starting at 1920, 1280 wide, and a window 480 wide, x is 1920 + 800 /
    // 2 = 2320.
    const QRect area = screen->availableGeometry();
    const int x = area.left() + floor_half(area.width() - width());
    const int y = area.top() + floor_half(area.height() - height());
    print_line("Positioning auth window on screen: " + screen->name().toStdString() + ", position: (" +
               std::to_string(x) + ", " + std::to_string(y) + ")");
    move(x, y);
}

void WebViewAuthWindow::setup_webchannel() {
    try {
        web_channel_ = new QWebChannel(web_view_->page());
        // Page scripts find the bridge under this name, so it has to match theirs. Registering
        // before setWebChannel makes the object known when a page connects.
        web_channel_->registerObject(QStringLiteral("authBridge"), auth_bridge_);
        web_view_->page()->setWebChannel(web_channel_);
        print_line("[WEBCHANNEL] ✅ QWebChannel configurado correctamente");
    } catch (...) {
        print_line("[WEBCHANNEL] ❌ Error configurando QWebChannel: " + current_exception_message());
    }
}

// With no token and no frontend host _sends_bearer_to answers false, so the interceptor made here
// only adds the client tag.
void WebViewAuthWindow::setup_request_interceptor() {
    try {
        // Owned by the process's default profile's lifetime: the interceptor stays after the window.
        auto* interceptor = new QuenzRequestInterceptor(QString(), QString(), QStringLiteral("/preferences"),
                                                        QWebEngineProfile::defaultProfile());
        QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(interceptor);
        print_line("[REQUEST_INTERCEPTOR] ✅ Interceptor configurado correctamente");
    } catch (...) {
        print_line("[REQUEST_INTERCEPTOR] ❌ Error configurando interceptor: " + current_exception_message());
    }
}

void WebViewAuthWindow::on_page_loaded(bool success) {
    const std::string address = web_view_->url().toString().toStdString();
    if (success) {
        print_line("[AUTH] Page loaded successfully: " + address);
        // The flag stays set after a success, so a later page load in this window starts the
        // polling afresh.
        if (_want_desktop_login_url) _start_desktop_login_url_resolution();
        if (address.find("/desktop-auth") != std::string::npos) inject_bridge_script();
        return;
    }
    // In the Auth0 flow sign-in goes on in the system browser, so a failed load here does not end
    // it.
    if (_using_auth0) return;
    const std::string message = "Failed to load authentication page: " + address;
    print_line(message);
    load_error_page(message);
    emit auth_failed(QString::fromStdString(message));
}

void WebViewAuthWindow::load_error_page(const std::string& error_message) {
    // Cleared before setHtml: the error page's own load also reaches on_page_loaded and would
    // otherwise restart the polling on a page that has no use for it.
    _want_desktop_login_url = false;
    _stop_desktop_login_url_resolution();
    const std::string title = html_escape(text("auth.connection_error_title"));
    // The title and message are escaped because they go in as text, and a message can carry a page
    // address or exception wording with "<" or "&" in it.
    const std::string html =
        "<!DOCTYPE html><html lang=\"" + html_escape(get_language()) + "\"><head><meta charset=\"utf-8\"><title>" +
        title +
        "</title><style>body{font-family:Arial, sans-serif;padding:20px;text-align:center;}"
        ".error-container{max-width:600px;margin:50px auto;padding:20px;border:1px solid #f44336;border-radius:5px;}"
        ".error-title{color:#f44336;font-size:24px;margin-bottom:10px;}"
        ".error-message{color:#333;margin-bottom:20px;}</style></head><body><div class=\"error-container\">"
        "<div class=\"error-title\">" +
        title + "</div><div class=\"error-message\">" + html_escape(error_message) + "</div></div></body></html>";
    web_view_->setHtml(QString::fromStdString(html));
}

void WebViewAuthWindow::handle_download(QWebEngineDownloadRequest* download) {
    const std::string mime = download->mimeType().toLower().toStdString();
    print_line("Download requested: " + download->downloadDirectory().toStdString() + "/" +
               download->downloadFileName().toStdString() + ", mime type: " + mime);
    // The default profile is shared by every view of the process: only this
    // window's own page, on an expected origin, may hand over sign-in data.
    const std::string origin = origin_of(download->url());
    std::vector<std::string> allowed = auth_bridge_allowed_origins();
    // The page's own origin is added only for http and https; a page from a local file adds none
    // and relies on the bridge's list.
    if (const QUrl page = web_view_->url(); page.scheme() == "http" || page.scheme() == "https")
        allowed.push_back(origin_of(page));
    const bool ours =
        download->page() == web_view_->page() && std::find(allowed.begin(), allowed.end(), origin) != allowed.end();
    // A substring test, so "application/json" and "text/json" both pass.
    if (mime.find("json") == std::string::npos || !ours) {
        if (mime.find("json") != std::string::npos)
            print_line("[AUTH] Descarga JSON descartada: no viene de la página de inicio de sesión (" + origin + ")");
        download->cancel();
        return;
    }
    // Connected before accept, so a short download cannot finish unnoticed.
    connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this, [this, download] {
        guarded("auth download finished", [&] {
            if (download->isFinished()) process_download(download);
        });
    });
    download->accept();
}

void WebViewAuthWindow::process_download(QWebEngineDownloadRequest* download) {
    const QString path = QDir(download->downloadDirectory()).filePath(download->downloadFileName());
    try {
        QFile file(path);
        // Finished covers cancelled and interrupted downloads too, so the state is checked before
        // the content is used; a throw in this block ends in auth_failed.
        if (download->state() != QWebEngineDownloadRequest::DownloadCompleted || !file.open(QIODevice::ReadOnly))
            throw std::runtime_error("no se pudo leer " + path.toStdString());
        const std::string content = file.readAll().toStdString();
        // Windows refuses to delete a file that is open, so it is closed before the remove below;
        // after a throw the QFile's destructor does the same.
        file.close();
        const Json data = py_loads(content);
        if (data.is_discarded()) throw std::runtime_error("el contenido no es JSON");
        // The data is a sign-in result like one a page hands over, and checked the same way.
        auth_bridge_->receiveAuthCommand(QString::fromStdString(py_dumps(data)));
    } catch (...) {
        const std::string description = current_exception_message();
        print_line("Error processing downloaded data: " + description);
        emit auth_failed(QString::fromStdString("Failed to process authentication data: " + description));
    }
    // The file held a session: it does not stay in the downloads folder.
    QFile::remove(path);
}

// Without a successful sign-in, closing needs a yes and counts as a failure for listeners; after
// one, it goes through silently because auth_completed was already emitted.
void WebViewAuthWindow::closeEvent(QCloseEvent* event) {
    if (!auth_successful_) {
        const bool yes = confirm_close_ ? confirm_close_()
                                        : QMessageBox::question(
                                              this, QString::fromStdString(text("auth.confirm_close_title")),
                                              QString::fromStdString(text("auth.confirm_close_body")),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
        if (!yes) {
            event->ignore();
            return;
        }
        _want_desktop_login_url = false;
        _stop_desktop_login_url_resolution();
        // Directly connected listeners run inside this emit, and auth_bridge_ and the event are
        // still used after it, so a listener must not delete the window there.
        emit auth_failed(QStringLiteral("Authentication cancelled by user"));
        if (auth_bridge_) auth_bridge_->cleanup();
        event->accept();
        return;
    }
    _want_desktop_login_url = false;
    _stop_desktop_login_url_resolution();
    if (auth_bridge_) auth_bridge_->cleanup();
    event->accept();
}

void WebViewAuthWindow::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        const int key = event->key();
        // On layouts where plus is Shift and the equals key, Ctrl with that key alone reports
        // Key_Equal, so both zoom in.
        if (key == Qt::Key_Plus || key == Qt::Key_Equal) {
            web_view_->setZoomFactor(web_view_->zoomFactor() + 0.1);
            print_line("Zoom factor increased to: " + py_str(Json(py_round(web_view_->zoomFactor(), 1))));
            return;
        }
        if (key == Qt::Key_Minus) {
            // Stops at half size: 0.55 less 0.1 is 0.45, which max lifts back to 0.5.
            web_view_->setZoomFactor(std::max(0.5, web_view_->zoomFactor() - 0.1));
            print_line("Zoom factor decreased to: " + py_str(Json(py_round(web_view_->zoomFactor(), 1))));
            return;
        }
        if (key == Qt::Key_0) {
            web_view_->setZoomFactor(AUTH_WEBVIEW_ZOOM_FACTOR);
            print_line("Zoom factor reset to default: " + py_str(Json(AUTH_WEBVIEW_ZOOM_FACTOR)));
            return;
        }
    }
    QMainWindow::keyPressEvent(event);
}

}  // namespace stelvane
