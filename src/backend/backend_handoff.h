#pragma once
// Hand-off to the UI thread: the relay to the Qt object in front of the core
// (its signals), the client's island gates, the chat widget relay, the
// backend-reconnect state, the catch-all listener and the status request.
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "base/json.h"

namespace stelvane {

class BackendClientCore;
class SimpleWebSocketClient;

class BackendHandoff final {
public:
    explicit BackendHandoff(BackendClientCore& core);
    BackendHandoff(const BackendHandoff&) = delete;
    BackendHandoff& operator=(const BackendHandoff&) = delete;

    // ---- The Qt object in front (signals are delivered on its thread).
    void attach_owner(SimpleWebSocketClient* owner);
    void detach_owner();
    // On the owner's thread runs fn at once, as a direct signal emission would;
    // from any other thread posts it there. Dropped when the owner is gone.
    void deliver(std::function<void(SimpleWebSocketClient&)> fn);

    // ---- Island gates.
    bool _island_block_injections() const { return island_block_injections_; }
    void set_island_block_injections(bool value) { island_block_injections_ = value; }
    const std::set<std::string>& _island_block_allowlist() const { return island_block_allowlist_; }
    bool _reconnect_ui_shown() const { return reconnect_ui_shown_; }
    void set_reconnect_ui_shown(bool value) { reconnect_ui_shown_ = value; }
    bool _interview_flow_active() const { return interview_flow_active_; }
    void set_interview_flow_active(bool value) { interview_flow_active_ = value; }

    // ---- What is handed over (any thread, unless noted).
    void inject_island_event(const std::string& event, const Json& payload = Json());
    void _inject_island_event_slot(const std::string& event, const Json& payload = Json());  // UI thread
    // Taken by value: a relayed chat message is moved, not copied, onto the UI thread.
    void inject_chat_widget_event(const std::string& event, Json payload = Json());
    void _show_island_backend_reconnect(const std::string& reason = "");
    void _on_any_event(const std::string& event, const Json& payload = Json());
    void request_status();

private:
    BackendClientCore& core_;
    std::mutex owner_m_;
    SimpleWebSocketClient* owner_ = nullptr;
    std::atomic<bool> island_block_injections_{false};
    const std::set<std::string> island_block_allowlist_;
    std::atomic<bool> reconnect_ui_shown_{false};
    std::atomic<bool> interview_flow_active_{false};
};

}  // namespace stelvane
