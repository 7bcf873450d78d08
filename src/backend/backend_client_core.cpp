// The backend client's core: construction, the clock and the one Socket.IO client.
#include "backend/backend_client_core.h"

#include "app/config/config.h"
#include "backend/backend_event_handlers.h"
#include "backend/backend_handler_table.h"
#include "backend/backend_view.h"
#include "backend/client_browser_settings.h"
#include "backend/obs_relay.h"
#include "net/socketio_client.h"

namespace stelvane {

namespace {

double system_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Members initialise in the order they are declared, not in the order of this list. desktop_tools_
// reads handler_state_, so handler_state_ must stay declared before it. An empty host_arg counts
// as absent and falls back to the configured host.
BackendClientCore::BackendClientCore(std::optional<std::string> jwt, const std::optional<std::string>& host_arg,
                                     std::shared_ptr<BackendView> view, const Json& browser_settings,
                                     BackendClientEnvironment environment)
    : environment_(std::move(environment)),
      clock_origin_(system_now()),
      steady_origin_(std::chrono::steady_clock::now()),
      view_(std::move(view)),
      connection_(std::move(jwt), host_arg && !host_arg->empty() ? *host_arg : config().SOCKET_HOST),
      handler_state_(_normalize_client_browser_settings(browser_settings), _normalize_obs_settings(Json())),
      desktop_tools_(handler_state_.client_browser_settings()),
      handoff_(*this),
      connector_(*this),
      events_(*this),
      monitor_(*this),
      reconnection_(*this),
      conversation_(*this),
      twitch_chat_(*this),
      stream_lifecycle_(*this),
      engagement_(*this),
      dashboard_(*this),
      cards_(*this),
      interview_(*this) {}

BackendClientCore::~BackendClientCore() = default;

// Hands out a shared copy made under the lock, so a caller can go on using its view after another
// thread has replaced it.
std::shared_ptr<BackendView> BackendClientCore::webview_ref() const {
    std::lock_guard<std::mutex> lock(view_m_);
    return view_;
}

void BackendClientCore::set_webview_ref(std::shared_ptr<BackendView> view) {
    std::lock_guard<std::mutex> lock(view_m_);
    view_ = std::move(view);
}

// An injected clock wins over time_scale. Otherwise a scale of 1.0 reads system time, and other
// scales stretch steady time from construction: with 0.001, 20 real milliseconds advance this
// clock by 20 seconds.
double BackendClientCore::now() const {
    if (environment_.clock) return environment_.clock();
    if (environment_.time_scale == 1.0) return system_now();
    const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - steady_origin_).count();
    return clock_origin_ + real / environment_.time_scale;
}

// The inverse of the scaling in now(): 20 client seconds at a scale of 0.001 become 20 real
// milliseconds.
std::chrono::nanoseconds BackendClientCore::real_duration(double seconds) const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(seconds * environment_.time_scale));
}

void BackendClientCore::pause_for(double seconds) const {
    std::this_thread::sleep_for(real_duration(seconds));
}

std::shared_ptr<SocketIOClient> BackendClientCore::sio() const {
    std::lock_guard<std::mutex> lock(sio_m_);
    return sio_;
}

// A new client starts with the registered flag down, so the table is put on it once. Registration
// runs after sio_m_ is released, and it gets a weak reference because the core owns the client: a
// strong one could keep both alive for good.
void BackendClientCore::_ensure_socketio_client() {
    std::shared_ptr<SocketIOClient> s;
    {
        std::lock_guard<std::mutex> lock(sio_m_);
        if (!sio_) {
            SocketIOClient::Options options;
            options.namespace_wait_ms = environment_.namespace_wait_ms;
            sio_ = std::make_shared<SocketIOClient>(options);
            handlers_registered_ = false;
        }
        s = sio_;
    }
    if (handlers_registered_) return;
    register_handler_table(*s, weak_from_this());
    handlers_registered_ = true;
}

// Before the first connect there is no client, so the call fails with a fixed text instead of
// creating one.
bool BackendClientCore::emit_event(const std::string& event, const Json* payload, std::string* error) {
    auto s = sio();
    if (!s) {
        if (error) *error = "/ is not a connected namespace.";
        return false;
    }
    return s->emit_event(event, payload, error);
}

}  // namespace stelvane
