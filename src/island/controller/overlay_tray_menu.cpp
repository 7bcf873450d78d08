/*
 * Builds the tray icon and one of two menus, depending on whether the overlay is in welcome mode,
 * and keeps them current. Entries are registered in actions_ under a field name, and the later
 * updates find them by that name and skip the ones the built menu lacks.
 * _update_tray_connect_action() reads the live capture and the backend client and writes the
 * visibility, status rows and tooltip; the language refresh and each opening of the application
 * menu run it too. Menu commands and timers go through guarded() and look up the subsystems when
 * they run, not when the menu is built.
 */
#include "island/controller/overlay_tray_menu.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWebEngineView>
#include <algorithm>
#include <cmath>

#include "app/helpers/chat_widget_config.h"
#include "app/helpers/localization.h"
#include "app/helpers/localized_qstring.h"
#include "app/ui/island_menu_style.h"
#include "backend/backend_client_core.h"
#include "backend/backend_connection_state.h"
#include "backend/backend_handler_state.h"
#include "backend/backend_monitor.h"
#include "backend/simple_websocket_client.h"
#include "base/guard.h"
#include "base/json.h"
#include "base/log.h"
#include "base/py_values.h"
#include "island/connection/overlay_backend_client.h"
#include "island/controller/island_refs.h"
#include "island/controller/overlay_stream_capture.h"
#include "island/hosts/overlay_chat_host.h"
#include "island/hosts/stream_capture_host.h"
#include "island/overlay_parts.h"
#include "island/transparent_overlay.h"
#include "island/window/island_diagnostics_report.h"
#include "island/window/island_menus.h"

namespace stelvane {

namespace {

// The text table (QObject's own tr would hide it inside the class).
// Entries relabelled by the language refresh, in its order. The status rows
// and the tooltip are the state sync's, which the refresh ends with.
const std::pair<const char*, const char*> RELABELLED[] = {
    {"dashboard_action", "menu.dashboard"},
    {"preferences_action", "menu.preferences"},
    {"configure_ai_action", "menu.goal"},
    {"configure_stream_action", "menu.configure_stream"},
    {"chat_widget_action", "menu.widget_chat"},
    {"login_action", "menu.login"},
    {"show_action", "menu.show_hide"},
    {"quit_action", "menu.quit"},
    {"logout_action", "menu.logout"},
    {"connect_action", "menu.connect_stream"},
    {"disconnect_action", "menu.disconnect"},
    {"copy_stream_id_action", "menu.copy_stream_id"},
    {"island_diag_action", "menu.island_diagnostics"},
};

bool chat_widget_enabled(const TransparentOverlay& overlay) {
    return chat_setting_enabled(overlay.chat_widget_settings());
}

// Information breaks out of the switch to share the final return, which also covers a value
// outside the enum.
QSystemTrayIcon::MessageIcon qt_icon(TrayBalloonIcon icon) {
    switch (icon) {
        case TrayBalloonIcon::warning:
            return QSystemTrayIcon::Warning;
        case TrayBalloonIcon::critical:
            return QSystemTrayIcon::Critical;
        case TrayBalloonIcon::information:
            break;
    }
    return QSystemTrayIcon::Information;
}

}  // namespace

OverlayTrayMenu& OverlayTrayMenu::of(TransparentOverlay& overlay) {
    return overlay.parts().tray_menu();
}

OverlayTrayMenu::OverlayTrayMenu(TransparentOverlay& overlay) : QObject(nullptr), overlay_(overlay) {}

// Only the two top menus lack a parent and must be deleted here. The submenus and entries are
// children of the overlay and go with it. A QPointer whose menu is already gone yields null, which
// delete accepts.
OverlayTrayMenu::~OverlayTrayMenu() {
    delete app_menu_.data();
    delete welcome_menu_.data();
}

// Returns the first entry with that name, or null when the name is unknown or its QAction has been
// destroyed, so callers test the result. The two menus share show_action and quit_action;
// setup_app_icon() builds at most one of them per call.
QAction* OverlayTrayMenu::action(const std::string& field) const {
    for (const auto& [name, entry] : actions_) {
        if (name == field) return entry.data();
    }
    return nullptr;
}

QAction* OverlayTrayMenu::add(QMenu* menu, const char* field, const char* key) {
    // The overlay is the parent because QMenu::addAction does not take ownership of an existing
    // action.
    auto* entry = new QAction(tr_qstring(key), &overlay_);
    menu->addAction(entry);
    actions_.emplace_back(field, entry);
    return entry;
}

QAction* OverlayTrayMenu::add_command(QMenu* menu, const char* field, const char* key, std::function<void()> run) {
    QAction* entry = add(menu, field, key);
    // The label is captured as a string, so its text is still alive whenever the entry is
    // triggered.
    const std::string where = std::string("tray ") + field;
    connect(entry, &QAction::triggered, this, [where, run = std::move(run)] { guarded(where.c_str(), run); });
    return entry;
}

void OverlayTrayMenu::setup_app_icon() {
    const OverlayEnvironment& env = overlay_.environment();
    if (env.app_icon_path) {
        const QString path = QString::fromStdString(env.app_icon_path());
        if (QFileInfo::exists(path)) QApplication::setWindowIcon(QIcon(path));
    }
    const QIcon idle = env.tray_picture ? env.tray_picture(false) : QIcon();
    // The environment's own check, when set, replaces Qt's.
    const bool available =
        env.system_tray_available ? env.system_tray_available() : QSystemTrayIcon::isSystemTrayAvailable();
    if (!available) {
        print_line("System tray no disponible en este sistema");
        // A plain X session has no tray host: the island's gear still offers
        // every action of the application menu.
        if (!overlay_.welcome_mode()) build_app_menu();
        return;
    }
    // An icon handed over from a previous island is reused instead of creating a second one in the
    // tray.
    QSystemTrayIcon* icon = take_logged_out_tray();
    if (icon) {
        icon->setParent(&overlay_);
        // Null receiver and slot drop every activated connection of the adopted icon; otherwise a
        // double click would also reach handlers connected earlier.
        QObject::disconnect(icon, &QSystemTrayIcon::activated, nullptr, nullptr);
        icon->setIcon(idle);
    } else {
        icon = new QSystemTrayIcon(idle, &overlay_);
    }
    overlay_.set_tray_icon(icon);
    connect(icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        guarded("tray activation", [&] { on_tray_icon_activated(static_cast<int>(reason)); });
    });
    // A fixed text until the first state sync. The welcome branch schedules no sync, and one run
    // there would return early because the connect entries do not exist.
    icon->setToolTip(QStringLiteral("Stelvane"));
    print_line("[TRAY] System tray icon creado con tooltip: Stelvane Desktop");
    if (overlay_.welcome_mode()) {
        build_welcome_menu();
        icon->setContextMenu(welcome_menu_);
        icon->show();
        return;
    }
    build_app_menu();
    icon->setContextMenu(app_menu_);
    icon->show();
    // The signed-in icon gets its state-dependent tooltip half a second after it is shown, through
    // a full state sync.
    QTimer::singleShot(TOOLTIP_REASSERT_DELAY_MS, this,
                       [this] { guarded("tray tooltip", [&] { ensure_tray_tooltip(); }); });
    print_line("System tray icon configurado correctamente");
}

void OverlayTrayMenu::build_welcome_menu() {
    welcome_menu_ = new QMenu();
    apply_island_menu_style(welcome_menu_);
    // The reference names the overlay itself, so lambdas that capture it by reference stay valid
    // after this method returns.
    TransparentOverlay& o = overlay_;
    add_command(welcome_menu_, "login_action", "menu.login", [&o] { o.subsystems().controller->open_auth0_login(o); });
    add_command(welcome_menu_, "show_action", "menu.show_hide",
                [&o] { o.subsystems().controller->toggle_window_visibility(o); });
    welcome_menu_->addSeparator();
    add_command(welcome_menu_, "quit_action", "menu.quit", [&o] { o.subsystems().controller->quit_application(o); });
}

// Creates the entries in display order. Status texts and visibility are only starting values here;
// the state sync sets the real ones, and the monitor list is filled later.
void OverlayTrayMenu::build_app_menu() {
    app_menu_ = new QMenu();
    apply_island_menu_style(app_menu_);
    // popup() emits aboutToShow as well, so opening from the gear runs this refresh twice, once
    // directly and once from the signal. It has to stay repeatable.
    connect(app_menu_, &QMenu::aboutToShow, this,
            [this] { guarded("app menu about to show", [&] { _on_app_menu_about_to_show(); }); });
    TransparentOverlay& o = overlay_;
    // Each command copies this small lambda, which fetches the controller at the moment of the
    // click.
    const auto controller = [&o]() -> OverlayController& { return *o.subsystems().controller; };

    // Disabled because the two status rows only display text and have no command behind them.
    add(app_menu_, "backend_status_action", "menu.backend_unknown")->setEnabled(false);
    add(app_menu_, "stream_status_action", "menu.stream_none")->setEnabled(false);
    app_menu_->addSeparator();
    add_command(app_menu_, "connect_action", "menu.connect_stream", [&o, controller] { controller().open_connect(o); });
    add_command(app_menu_, "disconnect_action", "menu.disconnect", [&o, controller] {
        // Hidden together with the copy entry below until a sync finds a live stream or a stream
        // id.
        controller().disconnect_stream(o);
    })->setVisible(false);
    add_command(app_menu_, "copy_stream_id_action", "menu.copy_stream_id", [&o, controller] {
        controller().copy_stream_id_to_clipboard(o);
    })->setVisible(false);
    app_menu_->addSeparator();
    add_command(app_menu_, "dashboard_action", "menu.dashboard",
                [&o, controller] { controller().open_mossgarden_dashboard(o); });
    add_command(app_menu_, "preferences_action", "menu.preferences",
                [&o, controller] { controller().open_preferences(o, "/preferences"); });
    add_command(app_menu_, "configure_ai_action", "menu.goal", [this] { _trigger_interview_from_gear(); });
    add_command(app_menu_, "configure_stream_action", "menu.configure_stream",
                [&o] { OverlayBackendClient::of(o)._trigger_configure_stream(); });

    // QMenu::addMenu does not take ownership of a submenu, so each of the three has the overlay as
    // parent.
    widget_menu_ = new QMenu(tr_qstring("menu.widget"), &overlay_);
    apply_island_menu_style(widget_menu_);
    QAction* chat = add(widget_menu_, "chat_widget_action", "menu.widget_chat");
    chat->setCheckable(true);
    // Checked before the switch is connected: building the menu never toggles the panel.
    chat->setChecked(chat_widget_enabled(overlay_));
    // toggled fires for changes made in code too, not only for clicks, which is why the refresh
    // before opening blocks the signals of this entry.
    connect(chat, &QAction::toggled, this, [&o](bool enabled) {
        guarded("tray chat_widget_action", [&] { o.subsystems().chat->set_chat_widget_enabled(o, enabled); });
    });
    app_menu_->addMenu(widget_menu_);
    app_menu_->addSeparator();

    monitor_menu_ = new QMenu(tr_qstring("menu.notification_monitor"), &overlay_);
    apply_island_menu_style(monitor_menu_);
    app_menu_->addMenu(monitor_menu_);
    QPointer<QMenu> monitors = monitor_menu_;
    // The monitor list is filled 100 ms after the build, by which time the submenu may be gone;
    // the QPointer covers that case.
    QTimer::singleShot(MONITOR_MENU_FILL_DELAY_MS, this, [this, monitors] {
        guarded("monitor menu", [&] {
            if (monitors) setup_monitor_menu(overlay_, monitors);
        });
    });
    auto_hide_menu_ = new QMenu(tr_qstring("menu.auto_hide"), &overlay_);
    apply_island_menu_style(auto_hide_menu_);
    setup_auto_hide_menu(overlay_, auto_hide_menu_);
    app_menu_->addMenu(auto_hide_menu_);

    add_command(app_menu_, "show_action", "menu.show_hide",
                [&o, controller] { controller().toggle_window_visibility(o); });
    add_command(app_menu_, "island_diag_action", "menu.island_diagnostics",
                [&o] { dump_island_diagnostics(o, "tray"); });
    app_menu_->addSeparator();
    add_command(app_menu_, "logout_action", "menu.logout", [&o, controller] { controller().logout_user(o); });
    app_menu_->addSeparator();
    add_command(app_menu_, "quit_action", "menu.quit", [&o, controller] { controller().quit_application(o); });
}

// The wizard needs a connected client. With no client, or one that is not connected, the choice
// only leaves a warning in the log.
void OverlayTrayMenu::_trigger_interview_from_gear() {
    SimpleWebSocketClient* client = overlay_.ws_client();
    if (client && client->core().connection().connected()) {
        overlay_.subsystems().backend->_start_interview_wizard(*client, "gear");
    } else {
        log_warning("[MENU] interview:start gear: not connected");
    }
}

void OverlayTrayMenu::on_tray_icon_activated(int reason) {
    // A single click, a middle click and the context request are the tray's own.
    if (reason != QSystemTrayIcon::DoubleClick) return;
    // Only a hidden island is repositioned; a visible one keeps its place and is just brought to
    // the front.
    if (!overlay_.isVisible()) {
        overlay_.subsystems().window->positionOnActiveScreen(overlay_);
        overlay_.show();
    }
    overlay_.raise();
    overlay_.activateWindow();
}

void OverlayTrayMenu::ensure_tray_tooltip() {
    // Skips the whole sync when there is no icon, although the sync itself can run without one.
    if (!overlay_.tray_icon()) return;
    _update_tray_connect_action();
    print_line("[TRAY] Tooltip re-establecido (dinámico)");
}

// Derives everything afresh from the capture and the client, so it can be called at any time and
// in any order. An exception is logged and not passed on, which may leave the entries updated only
// in part.
void OverlayTrayMenu::_update_tray_connect_action() {
    try {
        QAction* connect_entry = action("connect_action");
        QAction* disconnect_entry = action("disconnect_action");
        // The welcome island has neither. Without a tray host the gear's menu
        // still has them, and only the tooltip step is left out.
        if (!connect_entry || !disconnect_entry) return;
        const OverlaySubsystems& subsystems = overlay_.subsystems();
        const bool live = subsystems.controller->is_stream_live(overlay_);
        SimpleWebSocketClient* client = overlay_.ws_client();
        // Without a client both flags are false and the state becomes disconnected.
        const bool connected = client && client->core().connection().connected();
        const bool reconnecting = client && client->core().monitor().monitoring();
        // The capture's own id wins, and the backend's current id is used only when that one is
        // missing or empty. With no active capture and a backend id of "abc", has_stream is true
        // and the row shows abc, even though live may be false and Connect visible.
        std::string stream_id = OverlayStreamCapture::of(overlay_).host().active_stream_id().value_or("");
        if (stream_id.empty() && client) stream_id = client->core().handler_state().current_stream_id().value_or("");
        const bool has_stream = !stream_id.empty();

        subsystems.controller->_sync_live_icon(overlay_);
        // Connect and disconnect depend on live alone, so exactly one of the two is visible,
        // whatever the backend connection does.
        connect_entry->setVisible(!live);
        disconnect_entry->setVisible(live);
        if (QAction* copy = action("copy_stream_id_action")) copy->setVisible(has_stream);
        // Configuring needs both a connection and a stream id, while copying the id above works
        // offline.
        if (QAction* configure = action("configure_stream_action")) configure->setVisible(connected && has_stream);
        // Connected takes precedence if the monitor is still running. The word completes two text
        // keys: reconnecting gives menu.backend_reconnecting for the row and
        // tray.tooltip_reconnecting for the icon, so a new state needs a text under both prefixes.
        const std::string state = connected ? "connected" : reconnecting ? "reconnecting" : "disconnected";
        if (QAction* row = action("backend_status_action")) row->setText(tr_qstring("menu.backend_" + state));
        if (QAction* row = action("stream_status_action")) {
            row->setText(has_stream ? tr_qstring("menu.stream_value", {{"stream_id", stream_id}})
                                    : tr_qstring("menu.stream_none"));
        }
        if (QSystemTrayIcon* icon = overlay_.tray_icon()) icon->setToolTip(tr_qstring("tray.tooltip_" + state));
    } catch (...) {
        log_exception("[TRAY] Error actualizando Conectar/Desconectar: %s", {Json(current_exception_message())});
    }
}

// Brings the menu up to date just before it appears: state first, then language, then the monitor
// and auto-hide submenus and the chat check mark.
void OverlayTrayMenu::_on_app_menu_about_to_show() {
    _update_tray_connect_action();
    overlay_.subsystems().tray->_refresh_menu_language(overlay_);
    if (monitor_menu_) {
        // Cleared and filled again on each opening, so the list is rebuilt after the language
        // refresh.
        monitor_menu_->clear();
        setup_monitor_menu(overlay_, monitor_menu_);
    }
    if (auto_hide_menu_) setup_auto_hide_menu(overlay_, auto_hide_menu_);
    if (QAction* chat = action("chat_widget_action")) {
        // It only shows the setting here; choosing the entry is what switches the panel.
        const bool was = chat->blockSignals(true);
        chat->setChecked(chat_widget_enabled(overlay_));
        // Restores the earlier blocking state instead of forcing it off, so a block set by a
        // caller survives.
        chat->blockSignals(was);
    }
}

void OverlayTrayMenu::_refresh_menu_language() {
    try {
        // The language must be set before the first lookup below, since the texts are fetched in
        // the current one.
        set_language(overlay_._menu_language());
        for (const auto& [field, key] : RELABELLED) {
            // The table covers both menus, so entries that belong to the menu not built are
            // missing here and are skipped.
            if (QAction* entry = action(field)) entry->setText(tr_qstring(key));
        }
        if (widget_menu_) widget_menu_->setTitle(tr_qstring("menu.widget"));
        if (monitor_menu_) {
            monitor_menu_->setTitle(tr_qstring("menu.notification_monitor"));
            setup_monitor_menu(overlay_, monitor_menu_);
        }
        if (auto_hide_menu_) {
            auto_hide_menu_->setTitle(tr_qstring("menu.auto_hide"));
            setup_auto_hide_menu(overlay_, auto_hide_menu_);
        }
        // Needed last because the status rows and tooltip are absent from the table and would
        // otherwise keep the former language.
        _update_tray_connect_action();
    } catch (...) {
        log_error("[MENU] refresh language failed: %s", {Json(current_exception_message())});
    }
}

void OverlayTrayMenu::show_app_menu(double css_x, double css_y) {
    if (!app_menu_) {
        log_warning("[MENU] app_menu no disponible");
        return;
    }
    // Stored before the web view is checked, so the position is remembered even if the menu cannot
    // open this time. Without an application menu nothing is stored.
    _last_gear_menu_pos = std::make_pair(css_x, css_y);
    _on_app_menu_about_to_show();
    QWebEngineView* view = overlay_.web_view();
    if (!view || !overlay_._webview_available()) return;
    // CSS pixels are the web view's pixels as they are; ties go to the even neighbour.
    const int x = std::max(0, static_cast<int>(std::nearbyint(css_x)));
    // For example 10.5 becomes 10, 11.5 becomes 12 and -3 is raised to 0, so the point never lies
    // left of or above the view.
    const int y = std::max(0, static_cast<int>(std::nearbyint(css_y)));
    app_menu_->popup(view->mapToGlobal(QPoint(x, y)));
}

void OverlayTrayMenu::show_app_menu_at_last_gear() {
    // Does nothing until the gear has been used once.
    if (_last_gear_menu_pos) show_app_menu(_last_gear_menu_pos->first, _last_gear_menu_pos->second);
}

// True means the balloon was handed to the tray icon, not that the desktop displayed it; false
// means the text went to the log.
bool OverlayTrayMenu::show_balloon(const std::string& title, const std::string& text, TrayBalloonIcon icon, int msecs) {
    if (QSystemTrayIcon* tray = overlay_.tray_icon()) {
        tray->showMessage(QString::fromStdString(title), QString::fromStdString(text), qt_icon(icon), msecs);
        return true;
    }
    // No tray to show it on: the streamer can still find it in the log.
    log_info("[TRAY] %s: %s", {Json(title), Json(text)});
    return false;
}

// Qt's messageClicked does not say which balloon was clicked, so the handler is connected only
// when this prompt is shown and removed at the first click. On the first call the stored
// connection is empty and disconnecting it has no effect.
void OverlayTrayMenu::show_connect_twitch_prompt() {
    if (QSystemTrayIcon* tray = overlay_.tray_icon()) {
        // Bound once however many balloons were shown.
        disconnect(twitch_message_click_);
        twitch_message_click_ = connect(tray, &QSystemTrayIcon::messageClicked, this, [this] {
            guarded("connect twitch balloon click", [&] { _on_connect_twitch_message_clicked(); });
        });
    }
    show_balloon(stelvane::tr("notify.title_client"), stelvane::tr("notify.connect_twitch_prompt"),
                 TrayBalloonIcon::information, 8000);
}

void OverlayTrayMenu::_on_connect_twitch_message_clicked() {
    // Removed before the window opens, so a click on a later, unrelated balloon does not open it
    // again.
    disconnect(twitch_message_click_);
    overlay_.subsystems().controller->open_connect(overlay_);
}

void OverlayTrayMenu::set_live_mode(bool enabled) {
    try {
        const OverlayEnvironment& env = overlay_.environment();
        // Only the tray picture changes here; the macOS dock has its own layer.
        if (QSystemTrayIcon* tray = overlay_.tray_icon(); tray && env.tray_picture) {
            // False selects the same idle picture that setup_app_icon() starts with. Without a
            // tray icon or a picture source the icon step is skipped, and the mode is still
            // logged.
            tray->setIcon(env.tray_picture(enabled));
        }
        print_line(enabled ? "[LIVE_ICON] Modo EN VIVO activado (tray + dock)"
                           : "[LIVE_ICON] Modo EN VIVO desactivado");
    } catch (...) {
        print_line("[LIVE_ICON] set_live_mode error: " + current_exception_message());
    }
}

}  // namespace stelvane
