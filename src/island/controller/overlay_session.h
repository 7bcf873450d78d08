#pragma once
// Logout, the swap to a welcome island, and the loss of the session the
// backend rejected (one recovery attempt, then a local logout). At most one
// island exists at a time: the signed-in one is shut down, closed and replaced
// by a welcome island that keeps the same tray icon. UI thread only.
#include <string>

namespace stelvane {

class TransparentOverlay;

class OverlaySession final {
public:
    static void logout_user(TransparentOverlay& overlay);
    static void show_login_window(TransparentOverlay& overlay);
    static void _on_ws_session_invalidated(TransparentOverlay& overlay, const std::string& reason);
};

}  // namespace stelvane
