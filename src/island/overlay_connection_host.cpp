/*
 * Joins the backend connection to the overlay in both directions. Calls from the connection come
 * in through the host interface and go straight to the overlay, its parts or its controller. News
 * from the connection leaves as signals on the events object held here, and slots wired at
 * construction hand it to the tray, the controller or the overlay. The host keeps no connection
 * state of its own, so what one call sets on the overlay is what the next one reads there.
 */
#include "island/overlay_connection_host.h"

#include "base/guard.h"
#include "island/connection/island_connection_events.h"
#include "island/connection/island_connection_host.h"
#include "island/overlay_parts.h"
#include "island/transparent_overlay.h"

namespace stelvane {

namespace {

class OverlayConnectionHost final : public IslandConnectionHost {
public:
    // The body runs once both members exist, which the wiring needs: it connects signals of
    // events_ to slots that use overlay_.
    explicit OverlayConnectionHost(TransparentOverlay& overlay) : overlay_(overlay) { connect_events(); }

    QWidget& island_window() override { return overlay_.island_window(); }
    void inject_island_event(const std::string& event, const Json& payload) override {
        overlay_.inject_island_event(event, payload);
    }
    void release_island_idle() override { overlay_.release_island_idle(); }
    void show_island_backend_reconnect(const std::string& reason) override {
        overlay_.show_island_backend_reconnect(reason);
    }
    void inject_chat_widget_event(const std::string& event, const Json& payload) override {
        overlay_.inject_chat_widget_event(event, payload);
    }
    IslandEventQueue& event_queue() override { return overlay_.event_queue(); }

    SimpleWebSocketClient* ws_client() const override { return overlay_.ws_client(); }
    // Ownership passes through to the overlay; ws_client() then hands out a plain pointer that the
    // caller must not delete.
    void set_ws_client(std::unique_ptr<SimpleWebSocketClient> client) override {
        overlay_.set_ws_client(std::move(client));
    }
    std::shared_ptr<BackendClientCore> client_core() const override { return overlay_.client_core(); }
    std::shared_ptr<IslandBackendView> backend_view() const override { return overlay_.backend_view(); }
    Json client_browser_settings() const override { return overlay_.client_browser_settings(); }
    const Json& chat_widget_settings() const override { return overlay_.chat_widget_settings(); }
    const OverlayEnvironment& environment() const override { return overlay_.environment(); }

    // This flag and the recovery flag below live as plain fields on the overlay, so code there and
    // the connection see the same value without a copy to keep in step.
    bool ws_connect_sequence_active() const override { return overlay_._ws_connect_sequence_active; }
    void set_ws_connect_sequence_active(bool active) override { overlay_._ws_connect_sequence_active = active; }
    void set_session_recovery_unconfirmed(bool unconfirmed) override {
        overlay_._session_recovery_unconfirmed = unconfirmed;
    }

    // These three parts are built on first request, so a plain getter call here may construct one.
    // The parts are in turn given the overlay's connection host, so that host has to be in place
    // before the first request.
    OverlayConnectSequence& connect_sequence() override { return overlay_.parts().connect_sequence(); }
    OverlayRetryDialog& retry_dialog() override { return overlay_.parts().retry_dialog(); }
    OverlayBackendClient& backend_client() override { return overlay_.parts().backend_client(); }
    IslandConnectionEvents& connection_events() override { return events_; }

    // Asked through the controller rather than the stream capture part, so that a controller with
    // this call overridden decides the answer.
    bool stream_capture_running() override { return controller().stream_capture_running(overlay_); }
    bool connect_window_open() override { return controller().connect_window_open(overlay_); }

private:
    // Looked up again on each call and dereferenced without a check, so the overlay's subsystems
    // must hold a controller before any event or query arrives. The same goes for the tray below.
    OverlayController& controller() const { return *overlay_.subsystems().controller; }
    OverlayTray& tray() const { return *overlay_.subsystems().tray; }

    // Delivered at once: the connection goes on as if it had made the call.
    // A slot's failure is logged under the name the call had and ends there.
    template <class Signal, class Slot>
    void on(Signal signal, const char* where, Slot slot) {
        // The overlay is the context object: Qt drops the connection when either it or events_ is
        // destroyed. With no connection type given, a signal emitted on the overlay's thread runs
        // its slot before the emit returns; from another thread it would be queued.
        QObject::connect(&events_, signal, &overlay_,
                         [where, slot](const auto&... args) { guarded(where, [&] { slot(args...); }); });
    }

    // Runs once, from the constructor; a second run would connect every slot again and deliver
    // each event twice.
    void connect_events() {
        using E = IslandConnectionEvents;
        on(&E::tray_sync_wanted, "tray sync", [this] { tray()._update_tray_connect_action(overlay_); });
        on(&E::login_wanted, "show login window", [this] { controller().show_login_window(overlay_); });
        on(&E::preferences_updated, "preferences_updated_signal",
           [this](const Json& payload) { controller()._on_preferences_updated(overlay_, payload); });
        on(&E::important_event, "important_event_signal", [this] { overlay_._on_important_event(); });
        on(&E::session_invalidated, "session_invalidated",
           [this](const std::string& reason) { controller()._on_ws_session_invalidated(overlay_, reason); });
        // The event carries only a reason; the stop argument is fixed to true here.
        on(&E::capture_stop_wanted, "capture stop",
           [this](const std::string& reason) { controller()._stop_capture_and_clear_active(overlay_, reason, true); });
        on(&E::active_stream_id_changed, "stream_id_changed",
           [this](const std::string& id) { controller().set_active_stream_id(overlay_, id); });
        // Three events share this log name, so a logged failure does not tell which of them
        // failed. They are still guarded one by one, and a failure in one does not keep the others
        // from being delivered.
        on(&E::console_auto_open_wanted, "stream_id_changed",
           [this](const std::string& id) { controller()._maybe_auto_open_console(overlay_, id); });
        on(&E::console_auto_open_forgotten, "stream_id_changed",
           [this] { controller().forget_auto_opened_console(overlay_); });
        on(&E::live_icon_sync_wanted, "live icon sync", [this] { controller()._sync_live_icon(overlay_); });
        on(&E::connect_twitch_prompt_wanted, "connect twitch prompt",
           [this] { tray().show_connect_twitch_prompt(overlay_); });
        // The icon kind is fixed to warning, and the result that tells whether a balloon could be
        // shown is dropped.
        on(&E::tray_warning, "tray warning", [this](const std::string& title, const std::string& text, int ms) {
            tray().show_balloon(overlay_, title, text, TrayBalloonIcon::warning, ms);
        });
        on(&E::client_wanted, "initialize websocket monitor",
           [this] { controller().initialize_websocket_monitor(overlay_); });
        on(&E::quit_wanted, "retry dialog finished", [this] { controller().quit_application(overlay_); });
    }

    TransparentOverlay& overlay_;
    // Declared after overlay_ and so destroyed before it, which ends the connections first. The
    // slots capture this host and must not outlive it.
    IslandConnectionEvents events_;
};

}  // namespace

// The caller owns the host, which keeps a reference to the overlay and must not outlive it. The
// overlay's QObject base must already be constructed, since the events are connected to it here.
std::unique_ptr<IslandConnectionHost> make_overlay_connection_host(TransparentOverlay& overlay) {
    return std::make_unique<OverlayConnectionHost>(overlay);
}

}  // namespace stelvane
