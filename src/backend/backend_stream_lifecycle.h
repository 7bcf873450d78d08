#pragma once
// The backend's view of the streamer's stream: the status answer and the four
// stream events set and clear the client's current stream, announce each
// change (stream_id_changed), move the island between its connection states
// (set-online / set-offline) and its idle states (set-compact /
// set-compact-idle), and start or clear the per-stream figures. Also the
// pending activation of a stream chosen in the connect window, and the
// re-announcement of a running capture after a reconnect.
//
// Handlers run on the client's handler thread, one event at a time in arrival
// order; the pending-activation operations also run on the UI thread. Nothing
// here waits for the network: dashboard pushes go to a worker of their own.
#include <optional>
#include <string>

#include "base/json_fwd.h"

namespace stelvane {

class BackendClientCore;

class BackendStreamLifecycle final {
public:
    explicit BackendStreamLifecycle(BackendClientCore& core);
    BackendStreamLifecycle(const BackendStreamLifecycle&) = delete;
    BackendStreamLifecycle& operator=(const BackendStreamLifecycle&) = delete;

    // A failure part-way through ends the handling of that one event.
    void _on_status(const Json& data);
    void _on_stream_active(const Json& data);
    void _on_stream_inactive(const Json& data);
    void _on_stream_error(const Json& data);
    void _on_remote_capture_state(const Json& data);

    void mark_stream_activation_pending(const std::optional<std::string>& stream_id);
    void clear_stream_activation_pending(const std::string& reason = "");
    void _restore_capture_state_after_connect();

private:
    // Sets the current stream to none and announces it, when one was set.
    void clear_current_stream();
    void announce(const std::optional<std::string>& stream_id);
    void island(const char* event);
    void request_figures_and_dashboard(const std::string& stream_id);
    void trace(const std::string& key, const std::string& headline, const Json& data);

    BackendClientCore& core_;
};

}  // namespace stelvane
