/*
 * Supplies the default tray and controller, plus the function that fills the gaps in a set of
 * subsystems. A default method finds the part or session code responsible for the given overlay
 * and forwards the call. The tray and controller objects hold no data, so one instance can serve
 * any overlay and a subclass can override a single call. The overlay's subsystems should be
 * completed before these calls are used, as some of them reach other members without a check.
 */
#include "island/overlay_subsystems.h"

#include <QWidget>

#include "base/json.h"
#include "base/log.h"
#include "island/connection/island_backend_actions.h"
#include "island/connection/overlay_backend_client.h"
#include "island/connection/overlay_backend_commands.h"
#include "island/connection/overlay_connect_sequence.h"
#include "island/controller/island_page_flags.h"
#include "island/controller/overlay_live_icon.h"
#include "island/controller/overlay_preferences.h"
#include "island/controller/overlay_session.h"
#include "island/controller/overlay_sign_in.h"
#include "island/controller/overlay_stream_capture.h"
#include "island/controller/overlay_tray_menu.h"
#include "island/controller/overlay_web_windows.h"
#include "island/hosts/chat_widget_host.h"
#include "island/hosts/island_dictation_host.h"
#include "island/hosts/stream_capture_host.h"
#include "island/transparent_overlay.h"
#include "island/window/island_menus.h"
#include "island/window/island_window_behaviour.h"

namespace stelvane {

void OverlayTray::setup_app_icon(TransparentOverlay& overlay) {
    OverlayTrayMenu::of(overlay).setup_app_icon();
}
void OverlayTray::show_app_menu(TransparentOverlay& overlay, double x, double y) {
    OverlayTrayMenu::of(overlay).show_app_menu(x, y);
}
void OverlayTray::show_app_menu_at_last_gear(TransparentOverlay& overlay) {
    OverlayTrayMenu::of(overlay).show_app_menu_at_last_gear();
}
void OverlayTray::_update_tray_connect_action(TransparentOverlay& overlay) {
    OverlayTrayMenu::of(overlay)._update_tray_connect_action();
}
void OverlayTray::show_connect_twitch_prompt(TransparentOverlay& overlay) {
    OverlayTrayMenu::of(overlay).show_connect_twitch_prompt();
}
// Only the warning flag picks the icon: true gives warning, false gives information, and critical
// can be had only through show_balloon. Because that call is virtual, overriding show_balloon also
// catches messages sent this way.
bool OverlayTray::show_message(TransparentOverlay& overlay, const std::string& title, const std::string& body,
                               bool warning, int msecs) {
    return show_balloon(overlay, title, body, warning ? TrayBalloonIcon::warning : TrayBalloonIcon::information, msecs);
}
bool OverlayTray::show_balloon(TransparentOverlay& overlay, const std::string& title, const std::string& body,
                               TrayBalloonIcon icon, int msecs) {
    return OverlayTrayMenu::of(overlay).show_balloon(title, body, icon, msecs);
}
// The leading :: is needed: inside the class the plain name finds this one-argument method and
// hides the free function.
void OverlayTray::update_tray_menu(TransparentOverlay& overlay) {
    ::stelvane::update_tray_menu(overlay, OverlayTrayMenu::of(overlay).app_menu());
}
void OverlayTray::_refresh_menu_language(TransparentOverlay& overlay) {
    OverlayTrayMenu::of(overlay)._refresh_menu_language();
}
void OverlayTray::set_live_mode(TransparentOverlay& overlay, bool enabled) {
    OverlayTrayMenu::of(overlay).set_live_mode(enabled);
}

void OverlayController::initialize_websocket_monitor(TransparentOverlay& overlay) {
    OverlayBackendClient::of(overlay).initialize_websocket_monitor();
}
// The callback is moved on, not copied; it is handed over together with the label and the
// supersede choice, and nothing of the sequence is kept here.
void OverlayController::start_ws_connect_sequence(TransparentOverlay& overlay, const std::string& label,
                                                  std::function<void()> on_exhausted, bool supersede) {
    OverlayConnectSequence::of(overlay)._start_ws_connect_sequence(label, std::move(on_exhausted), supersede);
}
void OverlayController::setup_connection_error_listener(TransparentOverlay& overlay) {
    IslandPageFlagPoll::of(overlay).setup_connection_error_listener();
}
void OverlayController::open_connect(TransparentOverlay& overlay) {
    OverlayWebWindows::of(overlay).open_connect();
}
void OverlayController::open_preferences(TransparentOverlay& overlay, const std::string& route) {
    OverlayWebWindows::of(overlay).open_preferences(route);
}
void OverlayController::open_mossgarden_dashboard(TransparentOverlay& overlay) {
    OverlayWebWindows::of(overlay).open_mossgarden_dashboard();
}
// The stream calls go to the host inside the stream capture part. Disconnecting, starting and
// asking about a stream thus all work on the same object.
void OverlayController::disconnect_stream(TransparentOverlay& overlay) {
    OverlayStreamCapture::of(overlay).host().disconnect_stream();
}
// The choice rests on Qt's isVisible at the time of the call, with no separate flag to keep in
// step. The window subsystem is needed only on the way back to visible.
void OverlayController::toggle_window_visibility(TransparentOverlay& overlay) {
    if (overlay.isVisible()) {
        overlay.hide();
    } else {
        // Back on the chosen monitor first; no raise and no activation.
        overlay.subsystems().window->positionOnActiveScreen(overlay);
        // Comes after the positioning so that the island does not first appear at its old place.
        overlay.show();
    }
}
void OverlayController::logout_user(TransparentOverlay& overlay) {
    OverlaySession::logout_user(overlay);
}
// Goes back to the overlay itself, which does the quitting. Callers still come through the
// controller, so an override can catch the request.
void OverlayController::quit_application(TransparentOverlay& overlay) {
    overlay.quit_application();
}
void OverlayController::copy_stream_id_to_clipboard(TransparentOverlay& overlay) {
    OverlayStreamCapture::of(overlay).host().copy_stream_id_to_clipboard();
}
// The setting is handed to the same part that later gets _maybe_auto_open_console and
// forget_auto_opened_console, so the choice and its use stay together.
void OverlayController::set_auto_open_dashboard(TransparentOverlay& overlay, bool enabled) {
    OverlayWebWindows::of(overlay).set_auto_open_dashboard(enabled);
}
// The command object is a temporary that lives for this one call, unlike the parts, which stay
// until they are retired.
void OverlayController::handle_reconnect_request(TransparentOverlay& overlay) {
    OverlayBackendCommands(overlay).handle_reconnect_request();
}
void OverlayController::open_auth0_login(TransparentOverlay& overlay) {
    start_sign_in(overlay);
}
void OverlayController::handle_stream_start_request(TransparentOverlay& overlay, const Json& payload) {
    OverlayStreamCapture::of(overlay).host().handle_stream_start_request(payload);
}
bool OverlayController::is_stream_live(TransparentOverlay& overlay) {
    return OverlayStreamCapture::of(overlay).host().is_stream_live();
}
// Asks whether a capture is held, which is a separate question from is_stream_live above; do not
// swap one for the other.
bool OverlayController::stream_capture_running(TransparentOverlay& overlay) {
    return OverlayStreamCapture::of(overlay).host().holds_capture();
}
void OverlayController::_stop_capture_and_clear_active(TransparentOverlay& overlay, const std::string& reason,
                                                       bool stop) {
    OverlayStreamCapture::of(overlay).host()._stop_capture_and_clear_active(reason, stop);
}
// Callers pass a plain string, where empty means no stream. An empty id becomes nullopt, while
// "abc" is passed on as "abc", so the capture host never gets an empty string as an id from here.
void OverlayController::set_active_stream_id(TransparentOverlay& overlay, const std::string& stream_id) {
    OverlayStreamCapture::of(overlay).host().set_active_stream_id(
        stream_id.empty() ? std::nullopt : std::optional<std::string>(stream_id));
}
std::optional<std::string> OverlayController::active_stream_id(TransparentOverlay& overlay) {
    return OverlayStreamCapture::of(overlay).host().active_stream_id();
}
void OverlayController::_maybe_auto_open_console(TransparentOverlay& overlay, const std::string& stream_id) {
    OverlayWebWindows::of(overlay)._maybe_auto_open_console(stream_id);
}
void OverlayController::forget_auto_opened_console(TransparentOverlay& overlay) {
    OverlayWebWindows::of(overlay).forget_auto_opened_console();
}
// Only places a request through a free function and touches no part directly. That matters because
// this call may come from any thread, while the parts are built and used on the UI thread only.
void OverlayController::_sync_live_icon(TransparentOverlay& overlay) {
    request_live_icon_sync(overlay);
}
bool OverlayController::connect_window_open(TransparentOverlay& overlay) {
    return OverlayWebWindows::of(overlay).connect_window_open();
}
// The adapter lives on the stack and ends with this call, so nothing may keep a reference to it
// afterwards.
void OverlayController::_on_preferences_updated(TransparentOverlay& overlay, const Json& payload) {
    OverlayPreferencesAdapter host(overlay);
    apply_pushed_preferences(host, payload);
}
// Session matters, here and in logout and the login window, go to static functions that get the
// overlay as an argument, so no session object has to exist first.
void OverlayController::_on_ws_session_invalidated(TransparentOverlay& overlay, const std::string& reason) {
    OverlaySession::_on_ws_session_invalidated(overlay, reason);
}
void OverlayController::show_login_window(TransparentOverlay& overlay) {
    OverlaySession::show_login_window(overlay);
}

// Works on its own copy of the set and returns it; members already given are kept as they are.
// With only a controller given, the tray, chat, dictation, window and backend are created and the
// controller is left alone. Running it on a completed set changes nothing.
OverlaySubsystems complete_overlay_subsystems(OverlaySubsystems given) {
    if (!given.tray) given.tray = std::make_shared<OverlayTray>();
    if (!given.controller) given.controller = std::make_shared<OverlayController>();
    if (!given.chat) given.chat = std::make_shared<ChatWidgetHost>();
    if (!given.dictation) given.dictation = std::make_shared<IslandDictationHost>();
    // Needed by toggle_window_visibility, which uses this member without testing it.
    if (!given.window) given.window = std::make_shared<IslandWindowBehaviour>();
    if (!given.backend) given.backend = std::make_shared<IslandBackendActions>();
    return given;
}

}  // namespace stelvane
