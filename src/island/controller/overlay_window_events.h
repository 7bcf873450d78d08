#pragma once
// What the island window does with the window system's own events: the Q key,
// state and activation changes, focus, and the application going inactive.
// The island's context menus are elements of its page, so they are told to
// close whenever the window or the application loses the user. UI thread.

#include <string>

class QEvent;
class QKeyEvent;

namespace stelvane {

class TransparentOverlay;

class OverlayWindowEvents final {
public:
    // True when the key was the island's own (consumed).
    static bool keyPressEvent(TransparentOverlay& overlay, QKeyEvent* event);
    static void changeEvent(TransparentOverlay& overlay, QEvent* event);
    static void focusOutEvent(TransparentOverlay& overlay);
    static void focusInEvent(TransparentOverlay& overlay);
    static void dismiss_island_context_menus(TransparentOverlay& overlay);
    static void send_trigger_to_frontend(TransparentOverlay& overlay, const std::string& trigger);
};

}  // namespace stelvane
