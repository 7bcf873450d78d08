#pragma once
// The island overlay: the frameless, translucent, always-on-top window whose
// web view shows the island page from the loopback page server. Building it
// starts the running application (settings, tray, page server, window and web
// view, timers, and for the signed-in island the backend client and the token
// bridge); the creator then shows it. Everything here runs on the UI thread
// except the operations marked "any thread".
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/locked_value.h"
#include "island/hosts/island_hosts_host.h"
#include "island/overlay_environment.h"
#include "island/overlay_subsystems.h"
#include "island/page/island_event_queue.h"
#include "island/page/island_page_load_watch.h"
#include "island/page/island_render_recovery.h"
#include "island/window/island_window_host.h"

class QTimer;
class QWebChannel;
class QWebEngineView;

namespace stelvane {

class IslandNativeConfig;
struct IslandNativeHost;

class BackendClientCore;
class IslandBackendView;
class IslandBridge;
class IslandConnectionHost;
class IslandMouseForwarding;
class IslandWebPage;
class OverlayLocalMicrophone;
class OverlayParts;
class IslandWindowEvents;
class SimpleWebSocketClient;

class TransparentOverlay final : public QWidget, public IslandHostsHost, private IslandQueueHost {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TransparentOverlay)

public:
    static constexpr int PAGE_LOAD_DELAY_MS = 150;
    static constexpr int BASELINE_DIAGNOSTICS_DELAY_MS = 6000;

    // Throws (after the error box) when the start fails; no parent.
    explicit TransparentOverlay(bool welcome_mode, OverlayEnvironment environment, OverlaySubsystems subsystems = {});
    ~TransparentOverlay() override;

    // ---- Island events (any thread).
    void inject_island_event(const std::string& event, const Json& payload = Json()) override;
    void force_island_idle(const std::string& reason = "");
    void release_island_idle();
    void show_island_backend_reconnect(const std::string& reason = "");
    bool _webview_available() const override;  // also the window host's
    IslandEventQueue& event_queue() { return *queue_; }

    // ---- The backend client (created by the overlay controller).
    SimpleWebSocketClient* ws_client() const override { return ws_client_.get(); }
    void set_ws_client(std::unique_ptr<SimpleWebSocketClient> client);
    // Any thread: the client's shared core, or none.
    std::shared_ptr<BackendClientCore> client_core() const override { return client_core_.get(); }
    // The view reference the client reports to.
    std::shared_ptr<IslandBackendView> backend_view() const { return backend_view_; }
    std::atomic<bool> _ws_connect_sequence_active{false};

    // ---- Operations the bridge relays to.
    bool send_conversation_message_from_ui(const std::string& text, const std::string& attachment_json = "") override;
    bool send_conversation_approval_from_ui(const std::string& approval_id, bool approved,
                                            bool remember_for_action = false) override;
    bool request_conversation_commands_from_ui() override;
    bool request_conversation_history_from_ui();
    void _apply_island_appearance(const Json& appearance);
    void inject_chat_widget_event(const std::string& event, const Json& payload);
    void _on_initial_ws_connect_exhausted();

    // ---- State read by the neighbours.
    bool welcome_mode() const override { return _welcome_mode; }
    const Json& widget_settings() const override { return widget_settings_; }
    void set_widget_settings(Json settings) override { widget_settings_ = std::move(settings); }
    const Json& chat_widget_settings() const override { return chat_widget_settings_; }
    // The chat widget host keeps the island's copy (the one that is saved).
    void set_chat_widget_settings(Json settings) override { chat_widget_settings_ = std::move(settings); }
    std::string ui_language() const override { return ui_language_; }
    void set_ui_language(std::string language) { ui_language_ = std::move(language); }
    // The single point where the interface language changes while the program
    // runs (island/controller/overlay_language.h): persisted, menus relabelled, both pages told.
    std::string apply_ui_language(const Json& language);
    // ui_language when it is a known code, else the process language.
    std::string _menu_language() const;
    int selected_monitor_index() const override { return selected_monitor_index_; }
    void set_selected_monitor_index(int index) override { selected_monitor_index_ = index; }
    const std::string& dist_dir() const { return dist_dir_; }
    int server_port() const override { return server_port_; }
    bool page_loaded() const override { return page_loaded_; }
    const IslandRenderRecovery& render_recovery() const { return render_recovery_; }
    QWebEngineView* web_view() const override { return web_view_; }
    IslandWebPage* island_web_page() const override { return island_web_page_; }
    IslandBridge* island_bridge() const { return island_bridge_; }
    IslandMouseForwarding* mouse_forwarding() const { return mouse_forwarding_; }
    const OverlaySubsystems& subsystems() const { return subsystems_; }
    // The overlay's own parts (island/overlay_parts.h), each built on first use.
    OverlayParts& parts() { return *parts_; }

    // ---- What the island window's behaviour reaches (island/window/island_window_host.h).
    QWidget& island_window() override { return *this; }
    bool stream_live() override;
    OverlayWindowBehaviour& window_behaviour() override { return *subsystems_.window; }
    OverlayVibrancy* vibrancy() const override { return subsystems_.vibrancy.get(); }
    IslandStacking& stacking() override;
    IslandWindowEvents& window_events() override { return *window_events_; }
    // The island window's native settings on macOS (inert elsewhere); made by
    // initialize_app, nullptr before.
    IslandNativeConfig* native_config() const override { return native_config_.get(); }
    const OverlayEnvironment& environment() const override { return environment_; }
    Json client_browser_settings() const { return client_browser_settings_; }
    void set_client_browser_settings(Json settings) { client_browser_settings_ = std::move(settings); }

    // ---- What the neighbours it hosts reach besides (island/hosts/island_hosts_host.h).
    std::optional<std::string> fresh_backend_token() override;
    OverlayDictationHost* dictation() const override { return subsystems_.dictation.get(); }

    // ---- What its backend connection reaches (island/connection/island_connection_host.h):
    // the overlay stands for that host wherever one is asked for.
    IslandConnectionHost& connection_host() const { return *connection_host_; }
    operator IslandConnectionHost&() const { return *connection_host_; }

    // ---- The local microphone path (island/controller/overlay_local_microphone.h), made on
    // first use; nothing in the program starts it yet.
    OverlayLocalMicrophone& local_microphone();
    OverlayLocalMicrophone* local_microphone_if_any() const { return local_microphone_.get(); }
    void set_local_microphone(std::unique_ptr<OverlayLocalMicrophone> path);  // tests: other capture factories

    // Ends serving the island's folder and frees its port (clean-up; idempotent).
    void stop_page_server();

    // ---- Shutdown, quit and restart (island/controller/overlay_lifecycle.h).
    void _shutdown_overlay();
    void cleanup();
    void quit_application();
    void restart_application();
    // The web engine cannot start renderers any more: a new run of the program.
    void restart_after_engine_failure();
    void persist_widget_preferences_before_restart(const Json& widget);
    Json _merge_widget_preferences(const Json& widget) const;
    bool overlay_shut_down() const override;
    bool quit_in_progress() const { return _quit_in_progress; }
    // Closes the window for a replacement island: no quit follows the close.
    void close_for_handover();
    // Timers other rooms make on this overlay, stopped at its shutdown.
    OverlayTimers& timers() override { return timers_; }
    const OverlayTimers& timers() const { return timers_; }

    // ---- The tray icon (set by the tray's set-up) and the sign-in state.
    QSystemTrayIcon* tray_icon() const { return tray_icon_; }
    void set_tray_icon(QSystemTrayIcon* icon) { tray_icon_ = icon; }
    bool _auth_in_progress = false;
    // The session-loss slot's guard: set while it runs, cleared only by a successful recovery.
    bool _session_invalidation_in_progress = false;
    // A recovery renewed the backend token and the backend has not accepted
    // it yet (no connection since): a rejection now ends the session instead
    // of renewing again, which against a backend that keeps refusing would
    // ask the identity provider for new tokens many times a second for ever.
    bool _session_recovery_unconfirmed = false;

    // ---- Window events (island/controller/overlay_window_events.h).
    void dismiss_island_context_menus();
    void send_trigger_to_frontend(const std::string& trigger);
    void _on_application_state_changed(Qt::ApplicationState state);

public slots:
    void on_page_loaded(bool ok);
    void on_url_changed(const QUrl& url);
    void on_load_started();
    void on_load_progress(int progress);
    void on_page_load_stalled();
    // The backend client's important-event signal.
    void _on_important_event();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Mouse events on the window itself go to the web view and no further:
    // the frameless window never starts a drag of its own.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    friend class OverlayLifecycle;
    friend class OverlayWindowEvents;

    void initialize_app();
    void setupUI();
    void inject_channel_client();
    void connect_websocket_when_ready();
    void on_render_process_terminated(int status, int exit_code);
    // The destructor's: every child object ends while the members it may reach exist.
    void retire_children();
    // The window's news to the rooms above it.
    void connect_window_events();

    // IslandQueueHost
    QWebEnginePage* island_page() const override;
    double marquee_speed() const override;
    void reveal_for_visual_event(const std::string& event, const Json& payload) override;
    void start_marquee_opacity_override(const Json& payload) override;
    bool interview_running() const override;
    void bootstrap_ended_by_backend_state() override;

    IslandNativeHost native_host();

    const bool _welcome_mode;
    OverlayEnvironment environment_;
    OverlaySubsystems subsystems_;
    // Before every part that may reach it, so it outlives them all.
    std::unique_ptr<IslandConnectionHost> connection_host_;

    Json widget_settings_;
    Json chat_widget_settings_;
    std::string ui_language_;
    int selected_monitor_index_ = 0;
    std::string dist_dir_;
    std::unique_ptr<IslandPageServer> http_server_;
    int server_port_ = 0;
    std::atomic<bool> page_loaded_{false};  // read by the microphone path's recording thread too
    bool _island_baseline_dumped = false;
    bool revealed_ = false;
    IslandRenderRecovery render_recovery_;
    IslandPageLoadWatch* page_load_watch_ = nullptr;
    QPointer<QTimer> render_reload_timer_;  // the reload after a renderer's end, while it waits
    bool engine_restart_asked_ = false;
    Json client_browser_settings_;
    IslandEventQueue* queue_ = nullptr;
    QTimer* mouse_timer_ = nullptr;

    QWebEngineView* web_view_ = nullptr;
    IslandWebPage* island_web_page_ = nullptr;
    IslandBridge* island_bridge_ = nullptr;
    IslandMouseForwarding* mouse_forwarding_ = nullptr;
    QWebChannel* island_channel_ = nullptr;

    std::unique_ptr<SimpleWebSocketClient> ws_client_;
    std::unique_ptr<OverlayLocalMicrophone> local_microphone_;
    std::unique_ptr<IslandNativeConfig> native_config_;
    // The client's shared state, read from other threads by the bootstrap gate.
    LockedValue<std::shared_ptr<BackendClientCore>> client_core_;
    std::shared_ptr<IslandBackendView> backend_view_;

    bool _quit_in_progress = false;
    bool closing_for_handover_ = false;
    QPointer<QSystemTrayIcon> tray_icon_;
    OverlayTimers timers_;
    std::unique_ptr<IslandWindowEvents> window_events_;
    // Last: its parts reach the members above.
    std::unique_ptr<OverlayParts> parts_;
};

}  // namespace stelvane
