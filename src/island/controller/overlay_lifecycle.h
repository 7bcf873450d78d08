#pragma once
// The end of an island overlay's life: the once-only shutdown of what it
// drives, the clean-up of what remains (page server, callback server), the
// program's quit and restart, and the window's close. The overlay's methods of
// the same names call these. UI thread only.
#include "base/json_fwd.h"

class QCloseEvent;

namespace stelvane {

class TransparentOverlay;

class OverlayLifecycle final {
public:
    static void _shutdown_overlay(TransparentOverlay& overlay);
    static void cleanup(TransparentOverlay& overlay);
    static void quit_application(TransparentOverlay& overlay);
    // `why` is the restart's first log line.
    static void restart_application(TransparentOverlay& overlay, const char* why);
    static void persist_widget_preferences_before_restart(TransparentOverlay& overlay, const Json& widget);
    static Json _merge_widget_preferences(const TransparentOverlay& overlay, const Json& widget);
    // True when the close may go to the base class (accepted).
    static bool closeEvent(TransparentOverlay& overlay);
    // True when a tray icon is there and shown: closing only hides the island then.
    static bool tray_icon_visible(const TransparentOverlay& overlay);

private:
    static void teardown_web_view(TransparentOverlay& overlay);
    // The connect window, then the preferences window, each closed on its own.
    static void close_web_windows(TransparentOverlay& overlay);
    // Closes and hides every other top-level widget; `prefix` names the path in the log.
    static void close_other_windows(TransparentOverlay& overlay, const char* prefix);
    static void hide_tray_icon(TransparentOverlay& overlay);
};

}  // namespace stelvane
