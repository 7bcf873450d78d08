/*
 * Declares the concrete handler set behind the BackendEventHandlers interface. Users get it from
 * make_program_event_handlers as a shared pointer to the base class, and each virtual call brings
 * the client to act on. The first group of methods receives backend events with their payload; the
 * second covers steps without one, such as connecting the Twitch chat or resetting the
 * conversation for a stream.
 */
#pragma once
// The program's backend event handlers: the table's entries forwarded to the
// part of the client that owns each family. Families not built yet log that
// their event went unhandled and do nothing.
#include <memory>

#include "backend/backend_event_handlers.h"

namespace stelvane {

// Adds no data members, so nothing is carried here from one call to the next. `override` makes the
// compiler reject a method whose signature no longer matches the base, so a change there has to be
// made here and in the .cpp together.
class ProgramEventHandlers : public BackendEventHandlers {
public:
    void _on_nba(BackendClientCore& client, const Json& payload) override;
    void _on_status(BackendClientCore& client, const Json& payload) override;
    void _on_conversation_event(BackendClientCore& client, const std::string& event, const Json& payload) override;
    void _on_chat_widget_event(BackendClientCore& client, const std::string& event, const Json& payload) override;
    void _on_twitch_reauth_completed(BackendClientCore& client, const Json& payload) override;
    void _on_twitch_reauth_required(BackendClientCore& client, const Json& payload) override;
    void _on_engagement_response(BackendClientCore& client, const Json& payload) override;
    void _on_engagement_update(BackendClientCore& client, const Json& payload) override;
    void _on_engagement_error(BackendClientCore& client, const Json& payload) override;
    void _on_stream_active(BackendClientCore& client, const Json& payload) override;
    void _on_stream_inactive(BackendClientCore& client, const Json& payload) override;
    void _on_stream_error(BackendClientCore& client, const Json& payload) override;
    void _on_remote_capture_state(BackendClientCore& client, const Json& payload) override;
    void _on_interview_open(BackendClientCore& client, const Json& payload) override;
    void _on_interview_round(BackendClientCore& client, const Json& payload) override;
    void _on_interview_complete(BackendClientCore& client, const Json& payload) override;
    void _on_interview_error(BackendClientCore& client, const Json& payload) override;
    void _on_update_stream_params(BackendClientCore& client, const Json& payload) override;

    // From here on no method takes a Json payload; what they need comes as plain arguments or from
    // the client.
    void _restore_capture_state_after_connect(BackendClientCore& client) override;
    void request_conversation_commands(BackendClientCore& client) override;
    void connect_twitch_chat(BackendClientCore& client) override;
    void clear_stream_activation_pending(BackendClientCore& client, const std::string& reason) override;
    void _push_island_dashboard(BackendClientCore& client, bool force) override;
    void _reset_conversation_chat_for_stream(BackendClientCore& client,
                                             const std::optional<std::string>& stream_id) override;
    void sync_viewers_for_stream(BackendClientCore& client, const std::string& stream_id) override;
    void clear_nba_display_queue(BackendClientCore& client) override;
};

// Returns the base type, so callers depend only on the interface.
std::shared_ptr<BackendEventHandlers> make_program_event_handlers();

}  // namespace stelvane
