/*
 * Builds the island's top-level window and ties its web page, event queue, WebSocket client and
 * subsystems together. initialize_app loads the settings, starts the page server, creates the
 * queue and builds the window through setupUI, which posts the page load for later. When a load
 * succeeds, on_page_loaded brings the new document up to date and starts the connection; a stalled
 * load or an ended renderer leads back there through another load. Events for the page pass
 * through queue_, so it must exist before the first of them. The destructor takes everything apart
 * in a fixed order, while the members still exist.
 */
#include "island/transparent_overlay.h"

#include <QApplication>
#include <QColor>
#include <QDateTime>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "app/helpers/chat_widget_config.h"
#include "app/helpers/localization.h"
#include "app/helpers/screen_config.h"
#include "app/helpers/screen_list.h"
#include "app/helpers/settings_save_notice.h"
#include "app/helpers/web_settings.h"
#include "app/helpers/widget_config.h"
#include "app/helpers/widget_preferences.h"
#include "backend/backend_client_core.h"
#include "backend/simple_websocket_client.h"
#include "base/files.h"
#include "base/guard.h"
#include "base/log.h"
#include "base/py_values.h"
#include "base/text.h"
#include "island/connection/island_backend_view.h"
#include "island/connection/island_connection_host.h"
#include "island/connection/overlay_backend_client.h"
#include "island/controller/island_bridge.h"
#include "island/controller/overlay_local_microphone.h"
#include "island/controller/websocket_console.h"
#include "island/hosts/overlay_chat_host.h"
#include "island/hosts/overlay_dictation_host.h"
#include "island/overlay_connection_host.h"
#include "island/overlay_parts.h"
#include "island/page/island_event_rules.h"
#include "island/page/island_origin.h"
#include "island/page/island_page_bootstrap.h"
#include "island/page/island_web_page.h"
#include "island/window/island_diagnostics_report.h"
#include "island/window/island_glass.h"
#include "island/window/island_mouse_forwarding.h"
#include "island/window/island_stacking.h"
#include "island/window/island_window_behaviour.h"
#include "island/window/island_window_events.h"
#include "macos/island_native_config.h"
#include "platform/process_end.h"

namespace stelvane {

namespace {

// Set for the new run by a restart after the engine was lost: when it
// was (milliseconds since the epoch).
constexpr const char* ENGINE_RESTART_ENV = "STELVANE_ENGINE_RESTART_AT";

// Starting values, assigned by initialize_app as they stand and not read from the configuration.
Json default_client_browser_settings() {
    return Json{
        {"enabled", false}, {"allowSystemChromeLaunch", false}, {"showBrowserWindow", false}, {"cdpPort", 9222}};
}

// The text table (QObject's own tr would hide it inside the class).
}  // namespace

TransparentOverlay::TransparentOverlay(bool welcome_mode, OverlayEnvironment environment, OverlaySubsystems subsystems)
    : QWidget(nullptr),
      _welcome_mode(welcome_mode),
      environment_(std::move(environment)),
      subsystems_(complete_overlay_subsystems(std::move(subsystems))),
      connection_host_(make_overlay_connection_host(*this)),
      window_events_(std::make_unique<IslandWindowEvents>()),
      parts_(std::make_unique<OverlayParts>(*this)) {
    // The window's events are connected before the set-up, so one raised while the window is being
    // built already reaches its subsystem.
    connect_window_events();
    try {
        initialize_app();
    } catch (...) {
        const std::string message = current_exception_message();
        log_exception("Error initializing application: %s", {Json(message)});
        QMessageBox::critical(nullptr, QString::fromStdString(stelvane::tr("dialog.error_title")),
                              QString::fromStdString(stelvane::tr("dialog.init_error", {{"error", message}})));
        // Rethrown so that the creator gets no half-built overlay. The constructor has not
        // finished, so C++ destroys the members and the QWidget base but does not run this class's
        // destructor.
        throw;
    }
}

// The order matters: first whatever calls in from other threads, then the timers, then the page,
// the view and the other children, and last the server the page was loaded from.
TransparentOverlay::~TransparentOverlay() {
    // Its recording thread may call into the page: it stops first.
    local_microphone_.reset();
    // Nothing may reach a half-destroyed overlay: the client's threads post
    // through the view reference, the queue's timers run on this object.
    guarded("dictation uninstall", [&] { subsystems_.dictation->uninstall(*this); });
    if (backend_view_) backend_view_->detach();
    if (queue_) queue_->shut_down();
    // Cut off before it is destroyed, because the disconnect that comes with its closing would
    // otherwise still be reported to this island.
    if (ws_client_) ws_client_->set_webview_ref(nullptr);
    ws_client_.reset();
    if (mouse_timer_) mouse_timer_->stop();
    // No load has finished here; the call stops the watch's timer, so no stall is reported in the
    // middle of the teardown.
    if (page_load_watch_) page_load_watch_->load_finished();
    // The page before its view, so the renderer ends while its profile exists.
    if (web_view_) {
        QWebEnginePage* page = web_view_->page();
        web_view_->setPage(nullptr);
        delete page;
    }
    island_web_page_ = nullptr;
    guarded("chat panel release", [&] { subsystems_.chat->_release_chat_widget(*this); });
    retire_children();
    stop_page_server();
}

void TransparentOverlay::connect_window_events() {
    // Delivered at once: the window's callers go on as if they had made the call.
    IslandWindowEvents* events = window_events_.get();
    connect(events, &IslandWindowEvents::island_moved, this,
            [this] { subsystems_.chat->reposition_chat_widget(*this); });
    connect(events, &IslandWindowEvents::monitors_changed, this, [this] { subsystems_.tray->update_tray_menu(*this); });
    connect(events, &IslandWindowEvents::chat_topmost_wanted, this,
            [this](bool topmost) { subsystems_.chat->set_chat_widget_stack_topmost(*this, topmost); });
    connect(events, &IslandWindowEvents::connect_requested, this, [this] {
        if (subsystems_.controller) subsystems_.controller->open_connect(*this);
    });
    connect(events, &IslandWindowEvents::notice, this,
            [this](const std::string& title, const std::string& body, bool warning, int msecs) {
                subsystems_.tray->show_message(*this, title, body, warning, msecs);
            });
}

bool TransparentOverlay::stream_live() {
    return subsystems_.controller && subsystems_.controller->is_stream_live(*this);
}

std::optional<std::string> TransparentOverlay::fresh_backend_token() {
    return parts_->backend_client().get_fresh_jwt();
}

IslandStacking& TransparentOverlay::stacking() {
    return parts_->stacking();
}

void TransparentOverlay::retire_children() {
    // QWidget would delete the children only after this class's members are
    // gone, yet a child that closes still runs code of ours: a hiding window's
    // event filter, a destroyed() slot, a panel's geometry callback, each
    // reaching the settings and the hosts. They go now, while all of it exists.
    web_view_ = nullptr;
    // These pointers are cleared before the deletions, so code that runs during a child's end
    // finds null and not a freed object. The mouse handlers and _webview_available test for
    // exactly that.
    mouse_forwarding_ = nullptr;
    island_bridge_ = nullptr;
    island_channel_ = nullptr;
    mouse_timer_ = nullptr;
    page_load_watch_ = nullptr;
    parts_->retire();
    // Collected into a list of its own, because each delete takes the child out of
    // QObject::children(), which must not change while it is being walked.
    const QList<QPointer<QObject>> children = [this] {
        QList<QPointer<QObject>> list;
        for (QObject* child : QObject::children())
            if (child != queue_) list.append(QPointer<QObject>(child));
        return list;
    }();
    for (const QPointer<QObject>& child : children) {
        // One child's end may take another with it.
        if (child) guarded("island child teardown", [&] { delete child.data(); });
    }
    // The queue stays (shut down) for whatever the members' ends still push.
}

// Built at first use, so an island whose local microphone is never asked for has none, and the
// destructor's reset then does nothing.
OverlayLocalMicrophone& TransparentOverlay::local_microphone() {
    if (!local_microphone_)
        local_microphone_ = std::make_unique<OverlayLocalMicrophone>(make_overlay_microphone_window(*this));
    return *local_microphone_;
}

// Replaces whatever path is there. Passing null makes the next local_microphone() call build the
// standard one again.
void TransparentOverlay::set_local_microphone(std::unique_ptr<OverlayLocalMicrophone> path) {
    local_microphone_ = std::move(path);
}

// Can be called more than once: the reset at the end makes a later call return at once. A failure
// while stopping is only printed, and the server object is released either way.
void TransparentOverlay::stop_page_server() {
    if (!http_server_) return;
    try {
        http_server_->shutdown();
        http_server_->server_close();
        print_line("[HTTP_SERVER] Servidor de isla detenido; puerto " +
                   (server_port_ ? std::to_string(server_port_) : std::string("?")) + " liberado");
    } catch (...) {
        print_line("[HTTP_SERVER] Error deteniendo servidor de isla: " + current_exception_message());
    }
    http_server_.reset();
}

// The order carries dependencies: the settings come before the window that reads them, the page
// server before setupUI, which needs its port, and the queue before anything that injects an
// event. An exception that leaves this method ends the constructor.
void TransparentOverlay::initialize_app() {
    const auto config_dir = environment_.config_dir;
    widget_settings_ = load_widget_config([config_dir] { return config_dir(); });
    chat_widget_settings_ = load_chat_widget_config(config_dir());
    ui_language_ = get_language();
    subsystems_.tray->setup_app_icon(*this);
    // A setting that cannot be saved is said on screen (once per file), not
    // only in error.log: the streamer would otherwise find it gone next start.
    QPointer<TransparentOverlay> self(this);
    set_settings_save_notice_sink([self](const std::string& file_name, const std::string& error) {
        // Any thread; the balloon is the UI thread's and is dropped if the island went first.
        QMetaObject::invokeMethod(
            qApp,
            [self, file_name, error] {
                // The call is posted to qApp, so Qt does not drop it together with the overlay;
                // this test does, on the UI thread.
                if (!self) return;
                guarded("settings save notice", [&] {
                    self->subsystems().tray->show_balloon(
                        *self, stelvane::tr("notify.title_client"),
                        stelvane::tr("notify.settings_save_failed", {{"name", file_name}, {"error", error}}),
                        TrayBalloonIcon::warning, 8000);
                });
            },
            Qt::QueuedConnection);
    });

    selected_monitor_index_ = load_monitor_preference([config_dir] { return config_dir(); });
    print_line("[MONITOR] Monitor seleccionado: " + std::to_string(selected_monitor_index_));

    const std::string base = environment_.base_path();
    dist_dir_ = path_join(base, "dynamic_island_static");
    const bool exists = dir_exists(dist_dir_);
    log_info("HTTP_SERVER base=%s dist_dir=%s exists=%s", {Json(base), Json(dist_dir_), Json(exists)});
    // A missing page directory does not end the set-up: it is logged, and the server is still
    // started on that path.
    if (!exists) log_error("HTTP_SERVER dist_dir no existe: %s", {Json(dist_dir_)});
    http_server_ = environment_.start_page_server(dist_dir_);
    // The page's URL, IslandWebPage and the origin check before the bridge is injected all depend
    // on this port, so it has to be set before setupUI runs.
    server_port_ = http_server_->port();
    log_info("HTTP_SERVER sirviendo en %s desde %s",
             {Json(island_page_url(server_port_).toStdString()), Json(dist_dir_)});

    page_loaded_ = false;
    print_line("[WIDGET_CONFIG] Cargado: top, padding=-1px");
    client_browser_settings_ = default_client_browser_settings();

    // inject_island_event and the renderer handler use the queue without testing it, so it is
    // created before the page. The overlay is its parent, but retire_children leaves it out, and
    // it goes only with the QObject base.
    queue_ = new IslandEventQueue(*this, !_welcome_mode, this);
    backend_view_ = std::make_shared<IslandBackendView>(connection_host_.get());

    setupUI();
    // Key watching for push-to-talk, on the application, the window and its view.
    subsystems_.dictation->install(*this);

    // Posted and not called, so the chat host gets an overlay whose constructor has returned to
    // the event loop. The overlay is the timer's context, so the call is dropped if the island
    // goes first.
    if (!_welcome_mode && chat_setting_enabled(chat_widget_settings_)) {
        QTimer::singleShot(
            0, this, [this] { guarded("chat widget start", [&] { subsystems_.chat->show_chat_widget(*this); }); });
    }
    mouse_timer_ = new QTimer(this);
    timers_.mouse = mouse_timer_;
    connect(mouse_timer_, &QTimer::timeout, this,
            [this] { guarded("mouse poll", [&] { subsystems_.window->check_mouse_position(*this); }); });
    // One poll every 200 ms, five a second. timers_.mouse points to the same timer, so a change
    // made through it also changes this poll.
    mouse_timer_->start(200);
    // On macOS the island stays on top through its native window settings.
    native_config_ = std::make_unique<IslandNativeConfig>(
        native_host(), environment_.mac_window_ops ? environment_.mac_window_ops : system_mac_window_ops(),
        qt_mac_scheduler(), environment_.system_name);
    native_config_->setup_native_macos_persistence();

    // A welcome island stops here, without the connection monitor, console or token bridge.
    // on_page_loaded makes the same split and shows the welcome state in place of connecting.
    if (_welcome_mode) return;
    subsystems_.controller->initialize_websocket_monitor(*this);
    // The developer console on standard input only when asked for.
    if (const char* console = std::getenv("STELVANE_WS_CONSOLE"); console && std::string(console) == "1")
        setup_console_commands(*this);
    // The island can run without the token bridge: a failure is printed and the overlay is still
    // created, while an exception from the steps above would end it.
    try {
        environment_.start_token_bridge();
    } catch (...) {
        print_line("[BRIDGE] No se pudo iniciar desktop auth server para refresh: " + current_exception_message());
    }
}

// Hands out callbacks and not values, so the native side reads the lowered state, the chosen
// monitor and the auto-hide offset as they are at that moment. The callbacks capture this overlay
// and must not be called after its end.
IslandNativeHost TransparentOverlay::native_host() {
    IslandNativeHost host;
    host.window = this;
    host.is_lowered = [this] { return parts_->stacking().lowered(); };
    host.monitor_screen = [this] { return get_monitor_by_index(Json(selected_monitor_index_)); };
    host.auto_hide_offset = [this] { return subsystems_.window->auto_hide_offset(); };
    host.position_with_auto_hide_offset = [this](double offset) {
        subsystems_.window->_position_overlay_with_auto_hide_offset(*this, offset);
    };
    return host;
}

// Builds the window unseen, then the view and its page, then the signal connections and the web
// channel, and posts the load last. The load must stay behind the connections, or the first
// document's signals could be missed.
void TransparentOverlay::setupUI() {
    Qt::WindowFlags flags = Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
#ifndef Q_OS_MACOS
    // As a tool window the island gets no taskbar entry on Windows. macOS hides tool windows when
    // the application is no longer active, so the flag is left out there.
    flags |= Qt::Tool;
#endif
    setWindowFlags(flags);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground, true);
    // An effect handed in with the subsystems is kept. Otherwise it is made here, because it needs
    // the window itself and the loaded content protection setting.
    if (!subsystems_.vibrancy) {
        subsystems_.vibrancy = std::make_shared<IslandGlass>(
            this, island_setting_content_protection(widget_settings_),
            environment_.mac_window_ops ? environment_.mac_window_ops : system_mac_window_ops(),
            environment_.system_name);
    }
    // Needs both the user's setting and a function from the environment; without that function the
    // step is skipped silently.
    if (island_setting_content_protection(widget_settings_) && environment_.apply_content_protection) {
        environment_.apply_content_protection(this, "island overlay");
    }
    setAttribute(Qt::WA_NoSystemBackground, true);
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    if (environment_.app_icon_path) {
        const QString icon = QString::fromStdString(environment_.app_icon_path());
        if (QFileInfo::exists(icon)) setWindowIcon(QIcon(icon));
    }
    resize(1100, 400);
    // Zero opacity and WA_DontShowOnScreen together keep the still empty window unseen even after
    // show(). showEvent posts the reveal, and on_page_loaded applies the opacity from the
    // settings.
    setWindowOpacity(0.0);
    setAttribute(Qt::WA_DontShowOnScreen, true);

    auto* layout = new QVBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    web_view_ = new QWebEngineView(this);
    web_view_->setAttribute(Qt::WA_TranslucentBackground, true);
    QWebEngineProfile* profile = web_view_->page()->profile();
    // The view's first page is used only to reach its profile. IslandWebPage then takes its place
    // on the same profile, so its navigation rules hold from the first load on.
    island_web_page_ = new IslandWebPage(profile, server_port_, web_view_);
    web_view_->setPage(island_web_page_);
    island_web_page_->setBackgroundColor(Qt::transparent);
    connect(island_web_page_, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exit_code) {
                guarded("render process terminated",
                        [&] { on_render_process_terminated(static_cast<int>(status), exit_code); });
            });

    // The default profile: every web view of the process shares these.
    profile->setHttpCacheType(QWebEngineProfile::NoCache);
    profile->setCachePath(QString());
    // Cookies stay in memory, so none is carried into the next run. Local storage, switched on
    // below, is a separate setting.
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);

    QWebEngineSettings* settings = island_web_page_->settings();
    safe_set_attribute(settings, QWebEngineSettings::ShowScrollBars, false);
    safe_set_attribute(settings, QWebEngineSettings::JavascriptEnabled, true);
    safe_set_attribute(settings, QWebEngineSettings::LocalStorageEnabled, true);
    safe_set_attribute(settings, QWebEngineSettings::JavascriptCanAccessClipboard, true);
    apply_webview_performance_settings(web_view_);

    web_view_->setMouseTracking(true);
    web_view_->setAttribute(Qt::WA_AcceptTouchEvents, true);
    web_view_->setFocusPolicy(Qt::StrongFocus);

    // Connected before the posted load, so the load watch sees the first load from its start to
    // its end. The start and the progress come from the page, the end from the view.
    connect(web_view_, &QWebEngineView::loadFinished, this, &TransparentOverlay::on_page_loaded);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        guarded("application state", [&] { _on_application_state_changed(state); });
    });
    connect(island_web_page_, &QWebEnginePage::urlChanged, this, &TransparentOverlay::on_url_changed);
    connect(island_web_page_, &QWebEnginePage::loadStarted, this, &TransparentOverlay::on_load_started);
    connect(island_web_page_, &QWebEnginePage::loadProgress, this, &TransparentOverlay::on_load_progress);
    page_load_watch_ =
        new IslandPageLoadWatch([this] { guarded("island page load watch", [&] { on_page_load_stalled(); }); }, this);
    // Zero or a negative value keeps the watch's own default of 15000 ms.
    if (environment_.page_load_timeout_ms > 0) page_load_watch_->set_timeout_ms(environment_.page_load_timeout_ms);

    try {
        island_bridge_ = new IslandBridge(this);
        island_channel_ = new QWebChannel(island_web_page_);
        // The name must match the one the channel client looks up, `objects.stelvane`, or
        // window.stelvaneNative would be undefined in the page. If the registration fails, the
        // error is logged and the page is loaded all the same.
        island_channel_->registerObject(QStringLiteral("stelvane"), island_bridge_);
        island_web_page_->setWebChannel(island_channel_);
        log_info("[ISLAND_BRIDGE] QWebChannel registrado");
    } catch (...) {
        log_error("[ISLAND_BRIDGE] no se pudo registrar QWebChannel: %s", {Json(current_exception_message())});
    }

    const QUrl url(island_page_url(server_port_));
    log_info("Island webview cargando: %s", {Json(url.toString().toStdString())});
    // The load starts only after PAGE_LOAD_DELAY_MS, and the view may be gone by then; the
    // QPointer turns null when the view is deleted.
    QPointer<QWebEngineView> view(web_view_);
    QTimer::singleShot(PAGE_LOAD_DELAY_MS, this, [view, url] {
        try {
            if (view) view->load(url);
        } catch (...) {
            log_exception("Error iniciando carga island: %s", {Json(current_exception_message())});
        }
    });

    layout->addWidget(web_view_);
    setLayout(layout);
    mouse_forwarding_ = new IslandMouseForwarding(*this);
    subsystems_.window->compute_css_scale(*this);
    subsystems_.window->_ensure_top_geometry(*this);
}

// Each resize posts a calculation of its own 50 ms later. A series of resizes therefore runs
// several, and the last one works with the final size.
void TransparentOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    QTimer::singleShot(50, this,
                       [this] { guarded("css scale", [&] { subsystems_.window->compute_css_scale(*this); }); });
}

void TransparentOverlay::hideEvent(QHideEvent* event) {
    // A composer that holds the keyboard must not go on holding it unseen.
    guarded("island hide", [&] { subsystems_.dictation->_release_composer_keyboard_capture(*this); });
    QWidget::hideEvent(event);
}

// Press, release and move are all handed to the web view in the same way. The helper is null
// before the end of setupUI and again during the teardown, and the event is then ignored.
void TransparentOverlay::mousePressEvent(QMouseEvent* event) {
    if (mouse_forwarding_) mouse_forwarding_->_forward_mouse_event_to_webview(event);
}

void TransparentOverlay::mouseReleaseEvent(QMouseEvent* event) {
    if (mouse_forwarding_) mouse_forwarding_->_forward_mouse_event_to_webview(event);
}

void TransparentOverlay::mouseMoveEvent(QMouseEvent* event) {
    if (mouse_forwarding_) mouse_forwarding_->_forward_mouse_event_to_webview(event);
}

void TransparentOverlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    guarded("island show", [&] { subsystems_.window->on_show_event(*this); });
    // on_show_event runs at each show, the reveal only once. The flag is set before the reveal is
    // posted, because the reveal shows the window again and so comes back through this handler.
    if (revealed_) return;
    revealed_ = true;
    // After the creator's show() has returned: the reveal shows the window again.
    QTimer::singleShot(0, this,
                       [this] { guarded("island reveal", [&] { subsystems_.window->reveal_after_show(*this); }); });
}

void TransparentOverlay::on_url_changed(const QUrl& url) {
    print_line("[WEBVIEW] URL cambiada a: " + url.toString().toStdString());
}

void TransparentOverlay::on_load_started() {
    print_line("[WEBVIEW] ⚠️ Iniciando carga de página - esto puede causar problemas");
    if (page_load_watch_) page_load_watch_->load_started();
}

// Called by the load watch when a load has made no progress for its whole timeout, 15 s by
// default. It first tries to end the renderer and loads the page itself only when that does not
// work.
void TransparentOverlay::on_page_load_stalled() {
    if (!island_web_page_ || overlay_shut_down()) return;
    const qint64 pid = island_web_page_->renderProcessPid();
    const int timeout_ms = page_load_watch_ ? page_load_watch_->timeout_ms() : 0;
    // Loading the page again in the same renderer stalls the same way; a
    // renderer of its own does not. Its end takes the path of any renderer's
    // end: the reload after a wait, and a new run of the program when the
    // engine cannot start renderers any more.
    if (end_process_now(pid)) {
        log_error("[ISLAND] la página de la isla no avanza desde hace %s ms; se termina su proceso de render (pid %s)",
                  {Json(timeout_ms), Json(static_cast<std::int64_t>(pid))});
        // No load is asked for here: the renderer's end arrives through renderProcessTerminated,
        // and on_render_process_terminated plans the reload.
        return;
    }
    if (pid > 0)
        log_error(
            "[ISLAND] la página de la isla no avanza desde hace %s ms y su proceso de render (pid %s) no se "
            "pudo terminar; se carga de nuevo",
            {Json(timeout_ms), Json(static_cast<std::int64_t>(pid))});
    else
        log_error(
            "[ISLAND] la página de la isla no avanza desde hace %s ms y no tiene proceso de render; se carga "
            "de nuevo",
            {Json(timeout_ms)});
    // No renderer end is to be expected on this path, so the page is loaded directly. The new load
    // starts the watch again, and a further stall comes back to this method.
    if (web_view_) web_view_->load(QUrl(island_page_url(server_port_)));
}

// The watch gets each value, the console only the multiples of 25 that the engine happens to
// report: 50 is printed, while a jump from 40 to 60 prints nothing. 100 has a line of its own.
void TransparentOverlay::on_load_progress(int progress) {
    if (page_load_watch_) page_load_watch_->load_progress(progress);
    if (progress == 100) {
        print_line("[WEBVIEW] ✅ Página cargada completamente");
    } else if (progress % 25 == 0) {
        print_line("[WEBVIEW] Progreso de carga: " + std::to_string(progress) + "%");
    }
}

void TransparentOverlay::on_render_process_terminated(int status, int exit_code) {
    log_error("[ISLAND] proceso de render terminado: status=%s exit=%s", {Json(status), Json(exit_code)});
    queue_->on_render_process_terminated();
    dump_island_diagnostics(
        *this, "render-terminated status=" + std::to_string(status) + " exit=" + std::to_string(exit_code));
    // Without a renderer the island is a blank window and every later event
    // waits for ever: the page always comes back, later the more often it ends.
    const qint64 now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // The first end in five minutes waits 1 s. If the renderer of that reload ends before a page
    // has loaded, the wait becomes 5 s and engine_cannot_start() turns true, because
    // take_recovered() has not reset its count in between.
    const int wait_s = render_recovery_.on_terminated(now);
    log_warning("[ISLAND] recargando la página de la isla en %s s tras la caída del render (%s en 5 min)",
                {Json(wait_s), Json(render_recovery_.ends_in_window())});
    if (render_recovery_.engine_cannot_start() && !engine_restart_asked_) {
        // Set before the time check below, so the question is settled once per run: a run that
        // decides against a restart goes on with reloads only.
        engine_restart_asked_ = true;
        // The reload's renderer ended before its page loaded: the engine's
        // zygote is gone, and with it every renderer this process could
        // start (the chat panel's too). A new run brings the engine back; a
        // run that lost it again within minutes keeps the reloads instead of
        // restarting over and over.
        const qint64 wall = QDateTime::currentMSecsSinceEpoch();
        // An unset or unreadable variable gives 0, which counts as no earlier restart, as does a
        // time in the future. Wall time is used because the value passes from one run to the next.
        // A restart 2 minutes ago (120000 ms, below 300000) means more reloads; one 6 minutes ago
        // allows another restart.
        const qint64 last = qEnvironmentVariable(ENGINE_RESTART_ENV).toLongLong();
        if (last > 0 && wall - last >= 0 && wall - last < IslandRenderRecovery::WINDOW_MS) {
            log_error(
                "[ISLAND] El motor web sigue sin abrir páginas tras reiniciar el programa; se sigue reintentando");
        } else {
            log_error("[ISLAND] El motor web ya no puede abrir la página de la isla: el programa se reinicia");
            // Written before the restart is posted, so the next run can inherit it. The restart
            // itself waits until this signal handler has returned, and no reload is planned beside
            // it.
            qputenv(ENGINE_RESTART_ENV, QByteArray::number(wall));
            QTimer::singleShot(
                0, this, [this] { guarded("restart after engine failure", [&] { restart_after_engine_failure(); }); });
            return;
        }
    }
    // A renderer that ends again while the reload waits changes nothing: one reload brings both back.
    if (render_reload_timer_) return;
    // Zero or a negative scale counts as 1. With 0.01, a wait of 5 s becomes 50 ms.
    const double scale = environment_.render_reload_scale > 0 ? environment_.render_reload_scale : 1.0;
    render_reload_timer_ = new QTimer(this);
    render_reload_timer_->setSingleShot(true);
    QPointer<QWebEngineView> view(web_view_);
    connect(render_reload_timer_, &QTimer::timeout, this, [this, view] {
        guarded("island reload after renderer end", [&] {
            // The timer is released with deleteLater because its own timeout is still running. The
            // pointer is cleared before the reload, so a renderer that ends during the reload can
            // plan the next one.
            if (render_reload_timer_) render_reload_timer_->deleteLater();
            render_reload_timer_ = nullptr;
            if (view && !overlay_shut_down()) view->reload();
        });
    });
    render_reload_timer_->start(static_cast<int>(std::llround(wait_s * 1000.0 * scale)));
}

// Runs for the first load and for each reload alike. A new document knows nothing of what was sent
// to the one before, so appearance, language, scripts and connection state are all sent again.
void TransparentOverlay::on_page_loaded(bool ok) {
    if (page_load_watch_) page_load_watch_->load_finished();
    // A failed load counts neither as a page for the queue nor as a recovery, so the number of
    // renderer ends without a load stays as it is.
    if (!ok) {
        log_error("Island webview falló al cargar: url=%s",
                  {Json(web_view_ ? web_view_->url().toString().toStdString() : std::string("?"))});
        return;
    }
    guarded("island page load", [&] {
        log_info("Island webview cargada correctamente");
        page_loaded_ = true;
        // Told before the injections below, because the queue is what holds events back while no
        // page is loaded.
        queue_->on_page_loaded();
        // Taken once per overlay, after the first good load; reloads do not repeat it.
        if (!_island_baseline_dumped) {
            _island_baseline_dumped = true;
            QTimer::singleShot(BASELINE_DIAGNOSTICS_DELAY_MS, this, [this] {
                guarded("baseline diagnostics", [&] { dump_island_diagnostics(*this, "baseline"); });
            });
        }
        subsystems_.window->_apply_opacity_from_settings(*this);
        _apply_island_appearance(island_setting_appearance(widget_settings_));
        inject_island_event("set-auto-open-dashboard",
                            {{"enabled", island_setting_auto_open_console(widget_settings_)}});
        inject_island_event("set-language", {{"language", _menu_language()}});
        // Scripts run in a document are lost with it, so this one and the channel client go into
        // each new document. Without a `packaged` function in the environment the build counts as
        // not packaged.
        island_web_page_->runJavaScript(
            QString::fromStdString(island_bootstrap_script(environment_.packaged && environment_.packaged())));
        inject_channel_client();
        // Called at each good load, because the call also resets the count of ends without a load.
        // It returns a value only when a renderer had ended, so an ordinary load skips this block.
        if (const std::optional<int> ends = render_recovery_.take_recovered()) {
            // The new renderer's view paints on the engine's default white:
            // the transparent background set at set-up stays with the old one,
            // and setting the same colour again is skipped by Qt.
            island_web_page_->setBackgroundColor(QColor(0, 0, 0, 1));
            // The black set just before has an alpha of 1 out of 255; its only use is to make this
            // call a real change of colour.
            island_web_page_->setBackgroundColor(Qt::transparent);
            log_info("[ISLAND] la isla volvió tras la caída del render (%s en 5 min)", {Json(*ends)});
            inject_island_event("island:recovered", {{"crashes", *ends}});
        }
        if (_welcome_mode) {
            QTimer::singleShot(100, this, [this] {
                guarded("welcome state", [&] {
                    inject_island_event("set-session-closing");
                    print_line("[WELCOME] Island en estado welcome (session-closing)");
                });
            });
        } else {
            // Sent before the replay, so that a replayed state can take its place. Without a
            // connected client nothing is replayed, and the island goes on showing reconnecting
            // until the connect sequence changes it.
            inject_island_event("set-reconnecting");
            // A new document (a reload, a renderer replaced) of an island whose
            // client stayed connected shows what it showed before at once: its
            // state and its figures. The connect sequence then only asks the
            // backend for the current ones.
            if (ws_client_ && ws_client_->core().connection().connected()) queue_->replay_last_state();
            QTimer::singleShot(0, this, [this] { guarded("first connect", [&] { connect_websocket_when_ready(); }); });
            QTimer::singleShot(600, this, [this] {
                guarded("connection error listener",
                        [&] { subsystems_.controller->setup_connection_error_listener(*this); });
            });
        }
        QTimer::singleShot(100, this,
                           [this] { guarded("css scale", [&] { subsystems_.window->compute_css_scale(*this); }); });
    });
}

// Checks the address the view shows now, not the one that was asked for. A missing script or an
// exception is logged and ends only this step, so the rest of on_page_loaded still runs.
void TransparentOverlay::inject_channel_client() {
    try {
        // Only a document of the island's exact origin gets the bridge.
        if (!web_view_ || !is_island_origin(web_view_->url(), server_port_)) return;
        const std::optional<std::string> script = island_channel_client_script();
        if (!script) {
            log_warning("[ISLAND_BRIDGE] could not open qwebchannel.js resource");
            return;
        }
        island_web_page_->runJavaScript(QString::fromStdString(*script));
        log_info("[ISLAND_BRIDGE] QWebChannel client injected");
    } catch (...) {
        log_error("[ISLAND_BRIDGE] channel inject failed: %s", {Json(current_exception_message())});
    }
}

void TransparentOverlay::connect_websocket_when_ready() {
    // A second attempt: the set-up may have run before there was a session to build a client from.
    // If there is still none, the island is shown offline, as no connect sequence would ever end
    // its reconnecting state.
    if (!ws_client_) subsystems_.controller->initialize_websocket_monitor(*this);
    if (!ws_client_) {
        print_line("[WEBVIEW] ❌ No hay cliente WebSocket disponible (inicia sesión para conectar)");
        queue_->set_bootstrap_connecting(false);
        inject_island_event("set-offline");
        inject_island_event("set-compact-idle");
        return;
    }
    print_line("[WEBVIEW] 🔌 Conectando WebSocket (bootstrap reconnecting)...");
    // The callback can run long after this call, when the overlay may be gone; the QPointer is
    // then null and nothing happens.
    QPointer<TransparentOverlay> self(this);
    subsystems_.controller->start_ws_connect_sequence(
        *this, "Conexión inicial WebSocket",
        [self] {
            if (self) self->_on_initial_ws_connect_exhausted();
        },
        false);
}

// Ends the queue's bootstrap phase before asking for the reconnect state, the same order as in the
// branch above that has no client.
void TransparentOverlay::_on_initial_ws_connect_exhausted() {
    queue_->set_bootstrap_connecting(false);
    show_island_backend_reconnect("initial_connect_exhausted");
}

// Leaves the delivery to the queue, which can keep an event until a page is there. queue_ is not
// tested, so this may be called only once initialize_app has created it.
void TransparentOverlay::inject_island_event(const std::string& event, const Json& payload) {
    queue_->inject_island_event(event, payload);
}

void TransparentOverlay::force_island_idle(const std::string& reason) {
    queue_->force_island_idle(reason);
}

void TransparentOverlay::release_island_idle() {
    queue_->release_island_idle();
}

void TransparentOverlay::show_island_backend_reconnect(const std::string& reason) {
    queue_->show_island_backend_reconnect(reason);
}

// False from the moment the queue is shut down, even though the view still exists for a while
// during the teardown.
bool TransparentOverlay::_webview_available() const {
    if (queue_ && queue_->shut_down_already()) return false;
    return web_view_ && web_view_->page();
}

QWebEnginePage* TransparentOverlay::island_page() const {
    return web_view_ ? web_view_->page() : nullptr;
}

double TransparentOverlay::marquee_speed() const {
    return marquee_speed_multiplier(widget_settings_);
}

void TransparentOverlay::reveal_for_visual_event(const std::string& event, const Json& payload) {
    subsystems_.window->_reveal_auto_hide_for_visual_event(*this, event, payload);
}

void TransparentOverlay::start_marquee_opacity_override(const Json& payload) {
    subsystems_.window->_start_marquee_opacity_override_from_payload(*this, payload);
}

bool TransparentOverlay::interview_running() const {
    // The shared pointer keeps the core alive for the length of the call, even if set_ws_client
    // replaces the client meanwhile. Without a core the answer is false.
    const std::shared_ptr<BackendClientCore> core = client_core_.get();
    return core && core->handoff()._interview_flow_active();
}

void TransparentOverlay::bootstrap_ended_by_backend_state() {
    // The next session-dashboard push is not held back by its interval.
    if (const std::shared_ptr<BackendClientCore> core = client_core_.get())
        core->handler_state().set_last_dashboard_push_at(0.0);
}

void TransparentOverlay::set_ws_client(std::unique_ptr<SimpleWebSocketClient> client) {
    // A client let go no longer reports to this island (its closing
    // disconnect would otherwise put the island into its reconnect state).
    if (ws_client_ && ws_client_ != client) ws_client_->set_webview_ref(nullptr);
    // The core is taken before the move, which leaves `client` empty. A null client clears both
    // the shared core and the owned client.
    client_core_.set(client ? client->shared_core() : nullptr);
    ws_client_ = std::move(client);
}

// Of the requests made from the page, this is the one that also shows an error in the conversation
// when there is no client; the three below only return false.
bool TransparentOverlay::send_conversation_message_from_ui(const std::string& text,
                                                           const std::string& attachment_json) {
    if (!ws_client_) {
        inject_island_event("conversation:error",
                            {{"code", "offline"}, {"message", stelvane::tr("error.ws_unavailable")}});
        return false;
    }
    // An attachment of nothing but whitespace counts as none. Any other text is passed on as it
    // came, with its surrounding whitespace.
    const std::optional<std::string> attachment =
        py_strip(attachment_json).empty() ? std::nullopt : std::optional<std::string>(attachment_json);
    return subsystems_.backend->send_conversation_message(*ws_client_, text, attachment);
}

bool TransparentOverlay::send_conversation_approval_from_ui(const std::string& approval_id, bool approved,
                                                            bool remember_for_action) {
    if (!ws_client_) return false;
    return subsystems_.backend->send_conversation_approval(*ws_client_, approval_id, approved, remember_for_action);
}

bool TransparentOverlay::request_conversation_commands_from_ui() {
    return ws_client_ && subsystems_.backend->request_conversation_commands(*ws_client_);
}

bool TransparentOverlay::request_conversation_history_from_ui() {
    return ws_client_ && subsystems_.backend->request_conversation_history(*ws_client_);
}

// The value is normalized once, so the island and the chat panel get the same one. An exception is
// logged and stays here, because on_page_loaded still has its scripts and the connection to start
// after this call.
void TransparentOverlay::_apply_island_appearance(const Json& appearance) {
    try {
        const std::string value = normalize_island_appearance(appearance);
        log_info("[APPEARANCE] fondo del island -> %s", {Json(value)});
        inject_island_event("set-appearance", {{"appearance", value}});
        subsystems_.chat->apply_chat_appearance(*this, value);
    } catch (...) {
        log_error("[APPEARANCE] no se pudo aplicar %s: %s", {appearance, Json(current_exception_message())});
    }
}

// Goes straight to the chat host and not through queue_, so the queue's holding back and replaying
// do not apply to these events.
void TransparentOverlay::inject_chat_widget_event(const std::string& event, const Json& payload) {
    subsystems_.chat->inject_chat_widget_event(*this, event, payload);
}

void TransparentOverlay::_on_important_event() {
    subsystems_.window->_trigger_opacity_pulse(*this);
}

}  // namespace stelvane
