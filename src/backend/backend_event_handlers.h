#pragma once
// The backend event handling as the connection side of the backend client
// sees it: the bodies behind most entries of the handler table, and the few
// of their operations that connecting, the connection events and the monitor
// call. Each handler runs on the Socket.IO client's handler thread, in arrival order,
// and catches its own failures. (Tool requests do not come here: the table
// hands them to the client's desktop tools, which run each on its own thread;
// nor do the preferences pushes, whose share of the client is the desktop
// tools' settings.)
#include <optional>
#include <string>

#include "base/json_fwd.h"

namespace stelvane {

class BackendClientCore;

class BackendEventHandlers {
public:
    virtual ~BackendEventHandlers() = default;

    // Handlers (handler thread). payload is the event's first argument, null when none.
    virtual void _on_nba(BackendClientCore& client, const Json& payload) = 0;
    virtual void _on_status(BackendClientCore& client, const Json& payload) = 0;
    virtual void _on_conversation_event(BackendClientCore& client, const std::string& event, const Json& payload) = 0;
    virtual void _on_chat_widget_event(BackendClientCore& client, const std::string& event, const Json& payload) = 0;
    virtual void _on_twitch_reauth_completed(BackendClientCore& client, const Json& payload) = 0;
    virtual void _on_twitch_reauth_required(BackendClientCore& client, const Json& payload) = 0;
    virtual void _on_engagement_response(BackendClientCore& client, const Json& payload) = 0;
    virtual void _on_engagement_update(BackendClientCore& client, const Json& payload) = 0;
    virtual void _on_engagement_error(BackendClientCore& client, const Json& payload) = 0;
    virtual void _on_stream_active(BackendClientCore& client, const Json& payload) = 0;
    virtual void _on_stream_inactive(BackendClientCore& client, const Json& payload) = 0;
    virtual void _on_stream_error(BackendClientCore& client, const Json& payload) = 0;
    virtual void _on_remote_capture_state(BackendClientCore& client, const Json& payload) = 0;
    virtual void _on_interview_open(BackendClientCore& client, const Json& payload) = 0;
    virtual void _on_interview_round(BackendClientCore& client, const Json& payload) = 0;
    virtual void _on_interview_complete(BackendClientCore& client, const Json& payload) = 0;
    virtual void _on_interview_error(BackendClientCore& client, const Json& payload) = 0;
    virtual void _on_update_stream_params(BackendClientCore& client, const Json& payload) = 0;

    // Operations the connection side calls (any of its threads).
    virtual void _restore_capture_state_after_connect(BackendClientCore& client) = 0;
    virtual void request_conversation_commands(BackendClientCore& client) = 0;
    virtual void connect_twitch_chat(BackendClientCore& client) = 0;
    virtual void clear_stream_activation_pending(BackendClientCore& client, const std::string& reason) = 0;
    // Fetches over HTTP on the calling thread; its failures reach the caller.
    virtual void _push_island_dashboard(BackendClientCore& client, bool force) = 0;
    virtual void _reset_conversation_chat_for_stream(BackendClientCore& client,
                                                     const std::optional<std::string>& stream_id) = 0;
    virtual void sync_viewers_for_stream(BackendClientCore& client, const std::string& stream_id) = 0;
    // The card display queue's clear (disconnect).
    virtual void clear_nba_display_queue(BackendClientCore& client) = 0;
};

}  // namespace stelvane
