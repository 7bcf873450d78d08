#pragma once
// The neighbours the island overlay calls into: the tray and app menu and the
// overlay controller, each a small interface taking the overlay it acts for,
// plus those whose interfaces are their sub-room's own: the window behaviour
// and the frosted-glass backing window (window/), the backend client's
// conversation operations (connection/), the chat widget host and dictation
// (hosts/, which the sub-rooms below it do not see: here they are only named). The tray's and
// the controller's bodies hand each call to the part of the controller that
// carries it (tests override single calls); the others are pure interfaces
// that the program's hosts implement.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/json_fwd.h"
#include "island/connection/overlay_backend_actions.h"
#include "island/window/overlay_vibrancy.h"
#include "island/window/overlay_window_behaviour.h"

namespace stelvane {

class OverlayChatHost;
class OverlayDictationHost;
class TransparentOverlay;

enum class TrayBalloonIcon { information, warning, critical };

class OverlayTray {
public:
    virtual ~OverlayTray() = default;
    virtual void setup_app_icon(TransparentOverlay& overlay);
    virtual void show_app_menu(TransparentOverlay& overlay, double x, double y);
    virtual void show_app_menu_at_last_gear(TransparentOverlay& overlay);
    // The tray's status rows and connect entries follow the backend client.
    virtual void _update_tray_connect_action(TransparentOverlay& overlay);
    // The balloon inviting the streamer to connect Twitch (its click opens the connect window).
    virtual void show_connect_twitch_prompt(TransparentOverlay& overlay);
    // A balloon on the tray icon; false when there is no icon to show it on.
    virtual bool show_message(TransparentOverlay& overlay, const std::string& title, const std::string& body,
                              bool warning, int msecs);
    // The same with any icon kind; without a tray icon the text goes to the log (false then).
    virtual bool show_balloon(TransparentOverlay& overlay, const std::string& title, const std::string& body,
                              TrayBalloonIcon icon, int msecs);
    // Refills the tray's monitor submenu with the current choice checked.
    virtual void update_tray_menu(TransparentOverlay& overlay);
    // Every entry and submenu title again in the overlay's language.
    virtual void _refresh_menu_language(TransparentOverlay& overlay);
    // The tray picture, live or idle.
    virtual void set_live_mode(TransparentOverlay& overlay, bool enabled);
};

class OverlayController {
public:
    virtual ~OverlayController() = default;
    // Creates the backend client (overlay.set_ws_client) or leaves none; never connects.
    virtual void initialize_websocket_monitor(TransparentOverlay& overlay);
    virtual void start_ws_connect_sequence(TransparentOverlay& overlay, const std::string& label,
                                           std::function<void()> on_exhausted, bool supersede);
    virtual void setup_connection_error_listener(TransparentOverlay& overlay);
    virtual void open_connect(TransparentOverlay& overlay);
    virtual void open_preferences(TransparentOverlay& overlay, const std::string& route);
    // The service's web console in the browser (the tray's Dashboard entry).
    virtual void open_mossgarden_dashboard(TransparentOverlay& overlay);
    virtual void disconnect_stream(TransparentOverlay& overlay);
    virtual void toggle_window_visibility(TransparentOverlay& overlay);
    virtual void logout_user(TransparentOverlay& overlay);
    virtual void quit_application(TransparentOverlay& overlay);
    virtual void copy_stream_id_to_clipboard(TransparentOverlay& overlay);
    virtual void set_auto_open_dashboard(TransparentOverlay& overlay, bool enabled);
    virtual void handle_reconnect_request(TransparentOverlay& overlay);
    virtual void open_auth0_login(TransparentOverlay& overlay);

    // What the backend client's slots hand on to the neighbouring rooms.
    // The connect window's start request.
    virtual void handle_stream_start_request(TransparentOverlay& overlay, const Json& payload);
    virtual bool is_stream_live(TransparentOverlay& overlay);
    virtual bool stream_capture_running(TransparentOverlay& overlay);
    virtual void _stop_capture_and_clear_active(TransparentOverlay& overlay, const std::string& reason, bool stop);
    virtual void set_active_stream_id(TransparentOverlay& overlay, const std::string& stream_id);
    // The stream the island is live for, none outside live mode.
    virtual std::optional<std::string> active_stream_id(TransparentOverlay& overlay);
    virtual void _maybe_auto_open_console(TransparentOverlay& overlay, const std::string& stream_id);
    virtual void forget_auto_opened_console(TransparentOverlay& overlay);
    // Any thread: the icons and the auto-hide follow the live state, on the UI thread.
    virtual void _sync_live_icon(TransparentOverlay& overlay);
    virtual bool connect_window_open(TransparentOverlay& overlay);
    virtual void _on_preferences_updated(TransparentOverlay& overlay, const Json& payload);
    virtual void _on_ws_session_invalidated(TransparentOverlay& overlay, const std::string& reason);
    // The welcome island replaces this one (an expired token at client creation).
    virtual void show_login_window(TransparentOverlay& overlay);
};

struct OverlaySubsystems {
    std::shared_ptr<OverlayTray> tray;
    std::shared_ptr<OverlayController> controller;
    std::shared_ptr<OverlayChatHost> chat;
    std::shared_ptr<OverlayDictationHost> dictation;
    std::shared_ptr<OverlayVibrancy> vibrancy;
    std::shared_ptr<OverlayWindowBehaviour> window;
    std::shared_ptr<OverlayBackendActions> backend;
};

// Every member that is empty gets the program's implementation; the
// vibrancy stays empty for the island's window set-up to fill.
OverlaySubsystems complete_overlay_subsystems(OverlaySubsystems given);

}  // namespace stelvane
