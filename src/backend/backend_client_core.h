#pragma once
// The backend client's shared core: what every part of the client acts on,
// held by the threads that act for it (the Socket.IO handler thread, the
// monitor thread, connect workers). It lives as long as any of them holds it;
// the Qt object in front of it (SimpleWebSocketClient) may go first, after
// which signals are dropped.
//
// One part per job, each of its own file, all sharing this core:
//   connection()     the connection, reconnection and status fields and their rules
//   connector()      connecting: token check, endpoint probe, handshake, invalidation
//   events()         the connection events, the client's own disconnect, the status
//   monitor()        the monitor thread with the automatic reconnection schedule
//   reconnection()   the single reconnection steps and the manual operations
//   handoff()        the island gates and everything handed to the UI thread
//   handler_state()  what the backend event handlers share across events
//   desktop_tools()  the browser-automation executor and the agent's tool requests
//   conversation()   the producer conversation and its per-stream session store
//   twitch_chat()    the Twitch feed, the chat relay and the streamer's chat sends
//   stream_lifecycle() the status and stream events, the pending activation
//   engagement()     engagement and viewer figures
//   dashboard()      the session dashboard pushes
//   cards()          the suggested-action cards and their display queue
//   interview()      the onboarding interview
// The core itself keeps the surroundings (clock, event handlers, view) and the
// one Socket.IO client. Nothing holds a lock across a network call or a hand-off.
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backend/backend_connection_events.h"
#include "backend/backend_connection_state.h"
#include "backend/backend_connector.h"
#include "backend/backend_conversation.h"
#include "backend/backend_dashboard.h"
#include "backend/backend_desktop_tools.h"
#include "backend/backend_engagement.h"
#include "backend/backend_handler_state.h"
#include "backend/backend_handoff.h"
#include "backend/backend_interview.h"
#include "backend/backend_monitor.h"
#include "backend/backend_reconnection.h"
#include "backend/backend_stream_lifecycle.h"
#include "backend/backend_suggested_actions.h"
#include "backend/backend_twitch_chat.h"
#include "base/json.h"

namespace stelvane {

class BackendEventHandlers;
class BackendView;
class SocketIOClient;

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
    // How long a started onboarding interview waits for the backend's first
    // answer before the island is given back to the stream.
    int interview_answer_timeout_ms = 30000;
    std::shared_ptr<BackendEventHandlers> handlers;  // none: those table entries only log
};

class BackendClientCore final : public std::enable_shared_from_this<BackendClientCore> {
public:
    static constexpr int DASHBOARD_PUSH_INTERVAL_SEC = 60;
    static constexpr int VIEWERS_SYNC_INTERVAL_SEC = 60;
    static constexpr std::array<int, 4> TRANSPORT_ERROR_RETRY_DELAYS{3, 10, 30, 60};
    static constexpr int TRANSPORT_ERROR_RETRY_COUNT = static_cast<int>(TRANSPORT_ERROR_RETRY_DELAYS.size());

    BackendClientCore(std::optional<std::string> jwt, const std::optional<std::string>& host_arg,
                      std::shared_ptr<BackendView> view, const Json& browser_settings,
                      BackendClientEnvironment environment);
    ~BackendClientCore();
    BackendClientCore(const BackendClientCore&) = delete;
    BackendClientCore& operator=(const BackendClientCore&) = delete;

    // ---- The parts.
    BackendConnectionState& connection() { return connection_; }
    const BackendConnectionState& connection() const { return connection_; }
    BackendConnector& connector() { return connector_; }
    BackendConnectionEvents& events() { return events_; }
    BackendMonitor& monitor() { return monitor_; }
    const BackendMonitor& monitor() const { return monitor_; }
    BackendReconnection& reconnection() { return reconnection_; }
    BackendHandoff& handoff() { return handoff_; }
    BackendHandlerState& handler_state() { return handler_state_; }
    const BackendHandlerState& handler_state() const { return handler_state_; }
    BackendDesktopTools& desktop_tools() { return desktop_tools_; }
    const BackendDesktopTools& desktop_tools() const { return desktop_tools_; }
    BackendConversation& conversation() { return conversation_; }
    BackendTwitchChat& twitch_chat() { return twitch_chat_; }
    BackendStreamLifecycle& stream_lifecycle() { return stream_lifecycle_; }
    BackendEngagement& engagement() { return engagement_; }
    BackendDashboard& dashboard() { return dashboard_; }
    BackendSuggestedActions& cards() { return cards_; }
    BackendInterview& interview() { return interview_; }

    // ---- The surroundings.
    const BackendClientEnvironment& environment() const { return environment_; }
    std::shared_ptr<BackendEventHandlers> handlers() const { return environment_.handlers; }
    std::shared_ptr<BackendView> webview_ref() const;
    void set_webview_ref(std::shared_ptr<BackendView> view);
    // The client's clock, in seconds since the Unix epoch.
    double now() const;
    // Real time of seconds of the client's own waits.
    std::chrono::nanoseconds real_duration(double seconds) const;
    // A plain pause of the client's time (the manual operations).
    void pause_for(double seconds) const;

    // ---- The one Socket.IO client; null until the first connect.
    std::shared_ptr<SocketIOClient> sio() const;
    // Makes it when there is none and registers the handler table on it once.
    void _ensure_socketio_client();
    bool _handlers_registered() const { return handlers_registered_; }
    // Sends one backend event (payload nullptr: none). False with the reason when it cannot.
    bool emit_event(const std::string& event, const Json* payload, std::string* error = nullptr);

private:
    BackendClientEnvironment environment_;
    const double clock_origin_;  // system time at construction: the scaled clock starts there
    const std::chrono::steady_clock::time_point steady_origin_;
    mutable std::mutex view_m_;
    std::shared_ptr<BackendView> view_;
    mutable std::mutex sio_m_;
    std::shared_ptr<SocketIOClient> sio_;
    std::atomic<bool> handlers_registered_{false};

    // The parts keep a reference to this core; none uses it while constructed.
    BackendConnectionState connection_;
    BackendHandlerState handler_state_;
    BackendDesktopTools desktop_tools_;
    BackendHandoff handoff_;
    BackendConnector connector_;
    BackendConnectionEvents events_;
    BackendMonitor monitor_;
    BackendReconnection reconnection_;
    BackendConversation conversation_;
    BackendTwitchChat twitch_chat_;
    BackendStreamLifecycle stream_lifecycle_;
    BackendEngagement engagement_;
    BackendDashboard dashboard_;
    BackendSuggestedActions cards_;
    BackendInterview interview_;
};

}  // namespace stelvane
