#pragma once
// The process-wide references that find the islands between their creation
// and their hand-over: the current welcome island, and a tray icon detached
// from the island that owned it, waiting for the next island. The running
// island itself is found among the application's top-level windows. UI
// thread only; a reference to an island that has gone reads as none.
class QSystemTrayIcon;

namespace stelvane {

class TransparentOverlay;

TransparentOverlay* current_auth_window();
void set_current_auth_window(TransparentOverlay* welcome);

// Hands the detached icon over (the slot is empty afterwards).
QSystemTrayIcon* take_logged_out_tray();
void set_logged_out_tray(QSystemTrayIcon* icon);

// The first island among the application's top-level windows; a welcome island counts.
TransparentOverlay* _get_active_overlay();

}  // namespace stelvane
