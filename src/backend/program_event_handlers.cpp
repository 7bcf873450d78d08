/*
 * Passes each backend event or client step on to the part of the given client that owns it:
 * conversation, Twitch chat, cards, stream lifecycle, engagement, dashboard or interview. The
 * methods keep no state and take no decisions, and payloads go through unchanged. Calls are
 * direct, so the target runs on the thread that called the handler, and an exception it throws
 * reaches that caller. make_program_event_handlers supplies the object behind the
 * BackendEventHandlers interface.
 */
#include "backend/program_event_handlers.h"

#include "backend/backend_client_core.h"
#include "base/json.h"

namespace stelvane {

// The event name goes along because this entry is not tied to one event, unlike _on_nba and the
// others that receive a payload alone.
void ProgramEventHandlers::_on_conversation_event(BackendClientCore& client, const std::string& event,
                                                  const Json& payload) {
    client.conversation()._on_conversation_event(event, payload);
}
void ProgramEventHandlers::_on_chat_widget_event(BackendClientCore& client, const std::string& event,
                                                 const Json& payload) {
    client.twitch_chat()._on_chat_widget_event(event, payload);
}
void ProgramEventHandlers::_on_twitch_reauth_completed(BackendClientCore& client, const Json& payload) {
    client.twitch_chat()._on_twitch_reauth_completed(payload);
}
void ProgramEventHandlers::_on_twitch_reauth_required(BackendClientCore& client, const Json& payload) {
    client.twitch_chat()._on_twitch_reauth_required(payload);
}
// The conversation part answers with a bool that says whether the request was emitted. The void
// interface drops it here, so a caller that needs it must ask client.conversation() directly.
void ProgramEventHandlers::request_conversation_commands(BackendClientCore& client) {
    client.conversation().request_conversation_commands();
}
void ProgramEventHandlers::connect_twitch_chat(BackendClientCore& client) {
    client.twitch_chat().connect_twitch_chat();
}
// A stream_id without a value is passed on as it is, so the conversation part can tell "no stream"
// from an empty id.
void ProgramEventHandlers::_reset_conversation_chat_for_stream(BackendClientCore& client,
                                                               const std::optional<std::string>& stream_id) {
    client.conversation()._reset_conversation_chat_for_stream(stream_id);
}

void ProgramEventHandlers::_on_nba(BackendClientCore& client, const Json& payload) {
    client.cards()._on_nba(payload);
}
// Works on the queue that the cards part exposes, not through a method of the part itself as the
// other handlers do.
void ProgramEventHandlers::clear_nba_display_queue(BackendClientCore& client) {
    client.cards()._nba_display_queue().clear();
}

void ProgramEventHandlers::_on_status(BackendClientCore& client, const Json& payload) {
    client.stream_lifecycle()._on_status(payload);
}
void ProgramEventHandlers::_on_stream_active(BackendClientCore& client, const Json& payload) {
    client.stream_lifecycle()._on_stream_active(payload);
}
void ProgramEventHandlers::_on_stream_inactive(BackendClientCore& client, const Json& payload) {
    client.stream_lifecycle()._on_stream_inactive(payload);
}
void ProgramEventHandlers::_on_stream_error(BackendClientCore& client, const Json& payload) {
    client.stream_lifecycle()._on_stream_error(payload);
}
void ProgramEventHandlers::_on_remote_capture_state(BackendClientCore& client, const Json& payload) {
    client.stream_lifecycle()._on_remote_capture_state(payload);
}
void ProgramEventHandlers::_restore_capture_state_after_connect(BackendClientCore& client) {
    client.stream_lifecycle()._restore_capture_state_after_connect();
}
void ProgramEventHandlers::clear_stream_activation_pending(BackendClientCore& client, const std::string& reason) {
    client.stream_lifecycle().clear_stream_activation_pending(reason);
}

void ProgramEventHandlers::_on_engagement_response(BackendClientCore& client, const Json& payload) {
    client.engagement()._on_engagement_response(payload);
}
void ProgramEventHandlers::_on_engagement_update(BackendClientCore& client, const Json& payload) {
    client.engagement()._on_engagement_update(payload);
}
void ProgramEventHandlers::_on_engagement_error(BackendClientCore& client, const Json& payload) {
    client.engagement()._on_engagement_error(payload);
}
// Stream parameters go to the engagement part, not to stream_lifecycle() as the name might
// suggest; viewer syncing goes there too.
void ProgramEventHandlers::_on_update_stream_params(BackendClientCore& client, const Json& payload) {
    client.engagement()._on_update_stream_params(payload);
}
void ProgramEventHandlers::sync_viewers_for_stream(BackendClientCore& client, const std::string& stream_id) {
    client.engagement().sync_viewers_for_stream(stream_id);
}

void ProgramEventHandlers::_push_island_dashboard(BackendClientCore& client, bool force) {
    client.dashboard()._push_island_dashboard(force);
}

void ProgramEventHandlers::_on_interview_open(BackendClientCore& client, const Json& payload) {
    client.interview()._on_interview_open(payload);
}
void ProgramEventHandlers::_on_interview_round(BackendClientCore& client, const Json& payload) {
    client.interview()._on_interview_round(payload);
}
void ProgramEventHandlers::_on_interview_complete(BackendClientCore& client, const Json& payload) {
    client.interview()._on_interview_complete(payload);
}
void ProgramEventHandlers::_on_interview_error(BackendClientCore& client, const Json& payload) {
    client.interview()._on_interview_error(payload);
}

// Each call makes a separate object. Since the class adds no fields and every method receives its
// client, one object can serve several clients.
std::shared_ptr<BackendEventHandlers> make_program_event_handlers() {
    return std::make_shared<ProgramEventHandlers>();
}

}  // namespace stelvane
