#pragma once
// The state and the work of the backend client, shared with the threads that
// act for it (the Socket.IO receive thread, the monitor thread, connect
// workers). It lives as long as any of them holds it; the Qt object in front
// of it (SimpleWebSocketClient) may go first, after which signals are dropped.
//
// Flags and counters are atomics; texts, optionals and JSON values are
// LockedValues read and written whole. Nothing here holds a lock across a
// network call or a hand-off.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/locked_value.h"

class BackendEventHandlers;
class BackendView;
class ObsClient;
class QObject;
class SimpleWebSocketClient;
class SocketIOClient;

// Settings of the browser-automation executor, taken from the client browser settings.
struct CdpExecutorConfig {
    std::string host = "127.0.0.1";
    int port = 9222;
    bool auto_launch = false;
    bool headless = true;
    std::string user_data_dir;
};

// What the client takes from its surroundings; the defaults are the program's.
struct BackendClientEnvironment {
    std::string api_host;           // empty: config().API_HOST
    std::function<double()> clock;  // seconds since the Unix epoch; the system clock when empty
    // Real seconds per second of the client's own waits (monitor ticks, the
    // reconnection schedule) and, without a clock, of its clock too: tests run
    // the 20-second ticks and the 3/10/30/60-second schedule in milliseconds.
    double time_scale = 1.0;
    int me_timeout_ms = 30000;
    int probe_timeout_ms = 5000;
    int namespace_wait_ms = 20000;
    std::shared_ptr<BackendEventHandlers> handlers;  // none: those table entries only log
};

class BackendClientCore final : public std::enable_shared_from_this<BackendClientCore> {
public:
    static constexpr int DASHBOARD_PUSH_INTERVAL_SEC = 60;
    static constexpr int VIEWERS_SYNC_INTERVAL_SEC = 60;
    static constexpr std::array<int, 4> TRANSPORT_ERROR_RETRY_DELAYS{3, 10, 30, 60};

    BackendClientCore(std::optional<std::string> jwt, const std::optional<std::string>& host_arg,
                      std::shared_ptr<BackendView> view, const Json& browser_settings,
                      BackendClientEnvironment environment);
    ~BackendClientCore();
    BackendClientCore(const BackendClientCore&) = delete;
    BackendClientCore& operator=(const BackendClientCore&) = delete;

    // ---- Fields, in the order the constructor sets them.
    LockedValue<std::optional<std::string>> jwt_token;
    const std::string host;
    std::atomic<bool> connected{false};
    std::atomic<int> reconnect_attempts{0};
    std::atomic<int> nba_count{0};
    LockedValue<std::optional<double>> start_time;
    LockedValue<std::optional<std::string>> last_heartbeat;
    std::atomic<bool> monitoring{false};
    LockedValue<std::optional<std::thread::id>> monitor_thread;  // the running loop's thread
    LockedValue<std::optional<std::string>> last_error_message;
    std::atomic<bool> auto_reconnect_allowed{false};
    std::atomic<bool> has_connected_once{false};
    std::atomic<bool> session_invalidated_flag{false};
    std::atomic<bool> preserve_stream_on_disconnect{false};
    LockedValue<std::optional<std::string>> current_stream_id;
    LockedValue<Json> _dashboard_metric_cursor;  // null: none
    LockedValue<std::optional<std::string>> _dashboard_metric_cursor_stream_id;
    LockedValue<std::optional<std::string>> conversation_session_id;
    const std::string _conversation_sessions_path;
    LockedValue<std::optional<std::string>> pending_stream_activation_stream_id;
    std::atomic<bool> capture_session_active{false};
    std::atomic<bool> manual_stream_detached{false};
    LockedValue<std::optional<std::string>> last_logged_event;
    LockedValue<Json> last_engagement_percentage;  // null: none
    LockedValue<std::vector<std::pair<double, double>>> _engagement_trend_buf;
    std::atomic<double> _last_dashboard_push_at{0.0};
    std::atomic<double> _last_viewers_sync_at{0.0};
    std::atomic<bool> _failure_dialog_emitted{false};
    std::atomic<bool> _handlers_registered{false};
    LockedValue<Json> client_browser_settings;
    LockedValue<Json> obs_settings;
    LockedValue<std::shared_ptr<ObsClient>> _obs_client;
    LockedValue<Json> _obs_conn_params;  // [host, port, password] or null
    std::atomic<bool> _island_block_injections{false};
    const std::set<std::string> _island_block_allowlist;
    std::atomic<bool> _reconnect_ui_shown{false};
    std::atomic<bool> _interview_flow_active{false};
    const CdpExecutorConfig cdp_executor_config;
    std::atomic<int> transport_error_retry_count{0};
    // Set later by the code that first needs them; null until then.
    LockedValue<std::optional<double>> _last_error_time;
    LockedValue<Json> _wizard_completed_at;
    LockedValue<Json> _current_marquee_nba_id;
    LockedValue<Json> _current_marquee_stream_id;

    std::shared_ptr<BackendView> webview_ref() const;
    void set_webview_ref(std::shared_ptr<BackendView> view);
    std::shared_ptr<BackendEventHandlers> handlers() const { return environment_.handlers; }
    // The one Socket.IO client; null until the first connect.
    std::shared_ptr<SocketIOClient> sio() const;
    double now() const;

    // ---- Connecting.
    bool connect();
    bool _validate_session_with_backend();
    bool _check_server_availability();
    void _invalidate_session(const std::string& reason);
    bool _maybe_invalidate_session_from_ws_error(const std::string& error, const std::string& stage);
    void _enable_startup_autoreconnect(const std::string& reason);
    std::string _build_api_base_url() const;
    std::string _build_socket_http_base_url() const;
    std::string _build_socketio_probe_url() const;
    void _ensure_socketio_client();

    // ---- Connection events and their bookkeeping (receive thread, unless noted).
    void _on_connect();
    void _on_disconnect(const std::optional<std::string>& reason);  // also on the thread calling disconnect()
    void _on_connect_error(const Json& data);
    void _on_heartbeat(const Json& data);
    void _on_reconnect(const Json& attempt);
    void _on_reconnect_attempt(const Json& attempt);
    void _on_reconnect_error(const Json& error);
    void _on_reconnect_failed();
    bool _should_auto_reconnect(const std::optional<std::string>& reason = std::nullopt) const;
    void reset_reconnection_attempts();
    void disconnect();  // any thread
    Json get_status() const;

    // ---- Single reconnection steps (monitor thread) and the manual operations.
    bool _attempt_reconnection();
    bool _try_reconnect_when_backend_available();
    void force_reconnect();
    void force_reconnect_from_error();
    void _reconnect_with_delay();

    // ---- The monitor thread.
    void start_monitoring();  // UI thread
    void stop_monitoring();   // any thread; does not wait for the loop
    bool monitor_loop_running() const;
    // The owner is going away: the loop ends at once, silently.
    void retire_monitor();

    // ---- Hand-off to the UI thread.
    void inject_island_event(const std::string& event, const Json& payload = Json());
    void _inject_island_event_slot(const std::string& event, const Json& payload = Json());  // UI thread
    void inject_chat_widget_event(const std::string& event, const Json& payload = Json());
    void _show_island_backend_reconnect(const std::string& reason = "");
    void _on_any_event(const std::string& event, const Json& payload = Json());
    void request_status();

    // Sends one backend event (payload nullptr: none). False with the reason when it cannot.
    bool emit_event(const std::string& event, const Json* payload, std::string* error = nullptr);

    // ---- The Qt object in front (signals are delivered on its thread).
    void attach_owner(SimpleWebSocketClient* owner);
    void detach_owner();
    // On the owner's thread runs fn at once, as a direct signal emission would;
    // from any other thread posts it there. Dropped when the owner is gone.
    void deliver(std::function<void(SimpleWebSocketClient&)> fn);

private:
    void register_handler_table(SocketIOClient& sio);
    bool handshake();

    // Clears monitoring and wakes the loop's wait, so that it ends promptly.
    void end_monitoring();
    void _monitor_loop(std::uint64_t generation);
    // One pass of the loop; sets pause to the seconds to wait before the next.
    void monitor_iteration(std::uint64_t generation, int& tick, double& pause);
    bool monitor_should_run(std::uint64_t generation) const;
    // Waits seconds of the client's time; false as soon as the loop of this
    // generation is to end.
    bool monitor_wait(double seconds, std::uint64_t generation);
    // A plain pause of the client's time (the manual operations).
    void pause_for(double seconds) const;

    BackendClientEnvironment environment_;
    mutable std::mutex view_m_;
    std::shared_ptr<BackendView> view_;
    mutable std::mutex sio_m_;
    std::shared_ptr<SocketIOClient> sio_;
    std::atomic<bool> connecting_{false};  // two connects of one client never overlap
    std::mutex owner_m_;
    SimpleWebSocketClient* owner_ = nullptr;
    const double clock_origin_;  // system time at construction: the scaled clock starts there
    const std::chrono::steady_clock::time_point steady_origin_;

    // The monitor's loops. Each start begins a new generation; a loop runs
    // only while its generation is the current one, and a new loop begins only
    // once the previous one has ended, so two never run side by side.
    mutable std::mutex monitor_m_;
    std::condition_variable monitor_cv_;
    std::uint64_t monitor_generation_ = 0;
    bool monitor_loop_running_ = false;
};
