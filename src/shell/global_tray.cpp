/*
 * Builds the tray icon with its context menu and refreshes the changing parts whenever that menu
 * is about to show. Connection and stream state come from the active overlay and its client. The
 * monitor submenu reads the stored preference, while the auto-hide submenu prefers the overlay's
 * settings and falls back on the stored ones. Choices go to the global commands, and the next
 * opening reads their result again. The three setup functions catch their own exceptions and write
 * a log line, so a failure there does not reach Qt's event loop.
 */
#include "shell/global_tray.h"

#include <QAction>
#include <QActionGroup>
#include <QFileInfo>
#include <QMenu>
#include <QSystemTrayIcon>
#include <stdexcept>

#include "app/helpers/localization.h"
#include "app/helpers/screen_config.h"
#include "app/helpers/widget_config.h"
#include "app/helpers/widget_preferences.h"
#include "app/ui/island_menu_style.h"
#include "backend/backend_client_core.h"
#include "backend/backend_connection_state.h"
#include "backend/backend_handler_state.h"
#include "backend/backend_monitor.h"
#include "backend/simple_websocket_client.h"
#include "base/json.h"
#include "base/log.h"
#include "base/py_values.h"
#include "island/controller/island_refs.h"
#include "island/controller/overlay_stream_capture.h"
#include "island/hosts/stream_capture_host.h"
#include "island/transparent_overlay.h"
#include "island/window/island_menus.h"
#include "shell/global_commands.h"
#include "webwindows/web_console.h"
#include "webwindows/web_windows_environment.h"

namespace stelvane {

namespace {

QString text_of(const std::string& key, const FormatFields& fields = {}) {
    return QString::fromStdString(tr(key, fields));
}

// Clears a submenu together with its action groups (children of the menu).
void clear_menu(QMenu* menu) {
    menu->clear();
    // QMenu::clear deletes the actions the menu owns but not the groups, which are plain child
    // objects. Without this line each opening would leave one more group behind.
    for (QActionGroup* group : menu->findChildren<QActionGroup*>(QString(), Qt::FindDirectChildrenOnly)) delete group;
}

}  // namespace

// Each widget argument may be null and is then skipped. The overlay is looked up on every call and
// not kept, so a changed or vanished island shows at the next refresh.
void _update_global_tray_state(QSystemTrayIcon* global_tray_icon, QAction* backend_status_action,
                               QAction* stream_status_action, QAction* connect_action, QAction* disconnect_action,
                               QAction* copy_stream_id_action) {
    TransparentOverlay* overlay = _get_active_overlay();
    SimpleWebSocketClient* client = overlay ? overlay->ws_client() : nullptr;
    // Without an overlay or a client both flags stay false, which gives the "disconnected" state
    // below.
    const bool connected = client && client->core().connection().connected();
    const bool reconnecting = client && client->core().monitor().monitoring();
    const bool live = overlay && overlay->subsystems().controller->is_stream_live(*overlay);
    std::string stream_id;
    // The capture host's stream id comes first; the client's is asked for only when that one is
    // absent or empty.
    if (overlay) stream_id = OverlayStreamCapture::of(*overlay).host().active_stream_id().value_or("");
    if (stream_id.empty() && client) stream_id = client->core().handler_state().current_stream_id().value_or("");
    // A live connection wins over a running monitor. The word also ends two translation keys:
    // "reconnecting" gives menu.backend_reconnecting and tray.tooltip_reconnecting, so a new state
    // needs both texts.
    const std::string state = connected ? "connected" : reconnecting ? "reconnecting" : "disconnected";
    if (backend_status_action) backend_status_action->setText(text_of("menu.backend_" + state));
    if (global_tray_icon) global_tray_icon->setToolTip(text_of("tray.tooltip_" + state));
    if (stream_status_action) {
        stream_status_action->setText(stream_id.empty() ? text_of("menu.stream_none")
                                                        : text_of("menu.stream_value", {{"stream_id", stream_id}}));
    }
    // Connect and disconnect are shown in turn, by whether the stream is live. Copying depends on
    // the id alone, so it can be offered while the stream is not live.
    if (connect_action) connect_action->setVisible(!live);
    if (disconnect_action) disconnect_action->setVisible(live);
    if (copy_stream_id_action) copy_stream_id_action->setVisible(!stream_id.empty());
}

void setup_global_monitor_menu(QMenu* monitor_menu) {
    try {
        print_line("[MONITOR_MENU_GLOBAL] Setting up global monitor menu...");
        // Read before the menu is cleared, so a failure here leaves the earlier entries in place.
        const Json monitors = get_available_monitors(required_config_dir());
        print_line("[MONITOR_MENU_GLOBAL] Found " + std::to_string(monitors.size()) + " monitors: " + py_str(monitors));
        clear_menu(monitor_menu);
        // An empty list takes this branch too. The single entry is disabled, as there is nothing
        // to choose.
        if (monitors.size() <= 1) {
            print_line("[MONITOR_MENU_GLOBAL] Only one monitor available, showing info message");
            auto* only = new QAction(text_of("menu.monitor_only_one"), monitor_menu);
            only->setEnabled(false);
            monitor_menu->addAction(only);
            return;
        }
        const int current = load_monitor_preference(required_config_dir());
        // A child of the menu, so that clear_menu finds it on the next filling.
        auto* group = new QActionGroup(monitor_menu);
        group->setExclusive(true);
        for (const Json& entry : monitors) {
            const MonitorMenuLine line = monitor_menu_line(entry, current);
            // The slot outlives this loop pass, so it captures a plain copy of the index and not
            // the line.
            const int index = line.index;
            auto* action = new QAction(QString::fromStdString(line.text), monitor_menu);
            action->setCheckable(true);
            action->setChecked(line.selected);
            group->addAction(action);
            // QAction emits triggered when the user picks an entry, not on setChecked, so ticking
            // the current monitor above does not store it again.
            QObject::connect(action, &QAction::triggered, monitor_menu, [index] { set_global_monitor(Json(index)); });
            monitor_menu->addAction(action);
        }
    } catch (...) {
        print_line("[MONITOR_MENU_GLOBAL] Error configurando menú: " + current_exception_message());
    }
}

void setup_global_auto_hide_menu(QMenu* auto_hide_menu) {
    try {
        clear_menu(auto_hide_menu);
        // Starts as null, which is not an object. The stored configuration is therefore loaded
        // both without an overlay and when the overlay's settings are not an object.
        Json settings;
        if (TransparentOverlay* overlay = _get_active_overlay()) settings = overlay->widget_settings();
        if (!settings.is_object()) settings = load_widget_config(required_config_dir());
        const std::int64_t delay = island_setting_auto_hide_delay(settings);
        auto* group = new QActionGroup(auto_hide_menu);
        group->setExclusive(true);
        // Adds one checkable entry to the exclusive group. The slot keeps its own copy of choose,
        // because the argument is gone once this call returns.
        const auto add = [&](const QString& text, bool checked, std::function<void()> choose) {
            auto* action = new QAction(text, auto_hide_menu);
            action->setCheckable(true);
            action->setChecked(checked);
            group->addAction(action);
            QObject::connect(action, &QAction::triggered, auto_hide_menu, [choose] { choose(); });
            auto_hide_menu->addAction(action);
        };
        // Set once an option equals the current delay, and kept for the rest of the loop.
        bool preset = false;
        for (const AutoHideDelayOption& option : AUTO_HIDE_DELAY_OPTIONS) {
            preset = preset || delay == option.seconds;
            const int seconds = option.seconds;
            add(QString::fromUtf8(option.label), delay == seconds,
                [seconds] { set_global_auto_hide_delay(Json(seconds)); });
        }
        // A positive delay that matches no option is a custom one. If no option has 7 seconds, a
        // delay of 7 ticks this entry and puts the formatted value in its text. A delay of 0
        // leaves the plain text and ticks the off entry below.
        const bool custom = delay > 0 && !preset;
        add(custom ? text_of("menu.auto_hide_custom_value", {{"value", format_auto_hide_delay(Json(delay))}})
                   : text_of("menu.auto_hide_custom"),
            custom, [] { prompt_global_custom_auto_hide_delay(); });
        add(text_of("menu.auto_hide_off"), delay <= 0, [] { set_global_auto_hide_delay(Json(0)); });
    } catch (...) {
        log_exception("[AUTO_HIDE_GLOBAL] Error configurando menú: %s", {Json(current_exception_message())});
    }
}

// The checks run before anything is created, so an early return leaves no icon or menu behind.
QSystemTrayIcon* setup_global_system_tray(QObject* app) {
    try {
        const WebWindowsEnvironment& environment = web_windows_environment();
        // The environment's functions may be unset, and calling an empty std::function throws. An
        // unset one gives an empty path here and a null icon below, which end in the same console
        // lines as a missing file or picture.
        const std::string icon_path = environment.tray_icon_path ? environment.tray_icon_path() : std::string();
        if (icon_path.empty() || !QFileInfo::exists(QString::fromStdString(icon_path))) {
            print_line("[GLOBAL_TRAY] Archivo de icono no encontrado");
            return nullptr;
        }
        const QIcon icon = environment.tray_icon ? environment.tray_icon(false) : QIcon();
        if (icon.isNull()) {
            print_line("[GLOBAL_TRAY] Icono nulo");
            return nullptr;
        }
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            print_line("[GLOBAL_TRAY] System tray no disponible");
            return nullptr;
        }
        // The icon keeps its menu and entries: they live as long as it does.
        auto* tray = new QSystemTrayIcon(icon, app);
        // QSystemTrayIcon does not take ownership of its context menu, and a menu can only have a
        // widget as parent. The connection to destroyed below ties its life to the icon.
        auto* menu = new QMenu();
        apply_island_menu_style(menu);
        QObject::connect(tray, &QObject::destroyed, menu, [menu] { menu->deleteLater(); });
        // Entries are children of the menu and go with it. The returned action lets the caller
        // connect it or keep it for later refreshes.
        auto entry = [menu](const std::string& key) {
            auto* action = new QAction(text_of(key), menu);
            menu->addAction(action);
            return action;
        };
        QAction* backend_status = entry("menu.backend_unknown");
        backend_status->setEnabled(false);
        QAction* stream_status = entry("menu.stream_none");
        stream_status->setEnabled(false);
        menu->addSeparator();
        QAction* connect_action = entry("menu.connect_stream");
        QObject::connect(connect_action, &QAction::triggered, menu, [] { open_connect_global(); });
        QAction* disconnect_action = entry("menu.disconnect");
        QObject::connect(disconnect_action, &QAction::triggered, menu, [] { disconnect_stream_global(); });
        // Hidden until a refresh finds a live stream; the first refresh comes before the icon is
        // shown.
        disconnect_action->setVisible(false);
        QAction* copy_action = entry("menu.copy_stream_id");
        QObject::connect(copy_action, &QAction::triggered, menu, [] { copy_stream_id_global(); });
        copy_action->setVisible(false);
        menu->addSeparator();
        QObject::connect(entry("menu.preferences"), &QAction::triggered, menu, [] { open_dashboard_global(); });
        menu->addSeparator();
        auto* monitor_menu = new QMenu(text_of("menu.notification_monitor"), menu);
        auto* auto_hide_menu = new QMenu(text_of("menu.auto_hide"), menu);
        menu->addMenu(monitor_menu);
        menu->addMenu(auto_hide_menu);
        // Filled afresh each time the menu opens, in the language of that moment.
        QObject::connect(menu, &QMenu::aboutToShow, menu,
                         [tray, backend_status, stream_status, connect_action, disconnect_action, copy_action,
                          monitor_menu, auto_hide_menu] {
                             _update_global_tray_state(tray, backend_status, stream_status, connect_action,
                                                       disconnect_action, copy_action);
                             setup_global_monitor_menu(monitor_menu);
                             setup_global_auto_hide_menu(auto_hide_menu);
                         });
        // A first filling, so that the submenus, rows and tooltip already hold their state before
        // the menu is opened.
        setup_global_monitor_menu(monitor_menu);
        setup_global_auto_hide_menu(auto_hide_menu);
        _update_global_tray_state(tray, backend_status, stream_status, connect_action, disconnect_action, copy_action);
        tray->setContextMenu(menu);
        tray->show();
        return tray;
    } catch (...) {
        print_line("[GLOBAL_TRAY] Error configurando system tray: " + current_exception_message());
        return nullptr;
    }
}

}  // namespace stelvane
