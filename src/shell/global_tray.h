#pragma once
// A tray of its own for the module-level commands: status rows, the stream
// commands, the web console, and the monitor and auto-hide submenus, each
// entry calling the global command of the same job. Its state follows the
// active island, or reads as disconnected without one. UI thread only.
class QAction;
class QMenu;
class QObject;
class QSystemTrayIcon;

namespace stelvane {

// The icon (a child of `app`, holding its menu) or none when the desktop has
// no tray, no icon file or a null icon; each case writes its console line.
QSystemTrayIcon* setup_global_system_tray(QObject* app);

void _update_global_tray_state(QSystemTrayIcon* global_tray_icon, QAction* backend_status_action,
                               QAction* stream_status_action, QAction* connect_action, QAction* disconnect_action,
                               QAction* copy_stream_id_action);
void setup_global_monitor_menu(QMenu* monitor_menu);
void setup_global_auto_hide_menu(QMenu* auto_hide_menu);

}  // namespace stelvane
