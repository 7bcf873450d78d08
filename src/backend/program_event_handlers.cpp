#include "backend/program_event_handlers.h"

#include "backend/backend_client_core.h"
#include "base/json.h"
#include "base/log.h"

namespace stelvane {

namespace {

void not_built(const char* what) {
    log_debug("[WS_CLIENT] Sin manejador instalado para %s", {Json(what)});
}

}  // namespace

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
void ProgramEventHandlers::request_conversation_commands(BackendClientCore& client) {
    client.conversation().request_conversation_commands();
}
void ProgramEventHandlers::connect_twitch_chat(BackendClientCore& client) {
    client.twitch_chat().connect_twitch_chat();
}
void ProgramEventHandlers::_reset_conversation_chat_for_stream(BackendClientCore& client,
                                                               const std::optional<std::string>& stream_id) {
    client.conversation()._reset_conversation_chat_for_stream(stream_id);
}

void ProgramEventHandlers::_on_nba(BackendClientCore&, const Json&) {
    not_built("nba:received");
}
void ProgramEventHandlers::_on_status(BackendClientCore&, const Json&) {
    not_built("status:response");
}
void ProgramEventHandlers::_on_preferences(BackendClientCore&, const Json&) {
    not_built("preferences");
}
void ProgramEventHandlers::_on_engagement_response(BackendClientCore&, const Json&) {
    not_built("engagement:response");
}
void ProgramEventHandlers::_on_engagement_update(BackendClientCore&, const Json&) {
    not_built("engagement:update");
}
void ProgramEventHandlers::_on_engagement_error(BackendClientCore&, const Json&) {
    not_built("engagement:error");
}
void ProgramEventHandlers::_on_stream_active(BackendClientCore&, const Json&) {
    not_built("stream:active");
}
void ProgramEventHandlers::_on_stream_inactive(BackendClientCore&, const Json&) {
    not_built("stream:inactive");
}
void ProgramEventHandlers::_on_stream_error(BackendClientCore&, const Json&) {
    not_built("stream:error");
}
void ProgramEventHandlers::_on_remote_capture_state(BackendClientCore&, const Json&) {
    not_built("stream:capture:state");
}
void ProgramEventHandlers::_on_interview_open(BackendClientCore&, const Json&) {
    not_built("interview:open");
}
void ProgramEventHandlers::_on_interview_round(BackendClientCore&, const Json&) {
    not_built("interview:round");
}
void ProgramEventHandlers::_on_interview_complete(BackendClientCore&, const Json&) {
    not_built("interview:complete");
}
void ProgramEventHandlers::_on_interview_error(BackendClientCore&, const Json&) {
    not_built("interview:error");
}
void ProgramEventHandlers::_on_update_stream_params(BackendClientCore&, const Json&) {
    not_built("update-stream-params");
}
void ProgramEventHandlers::_restore_capture_state_after_connect(BackendClientCore&) {}
void ProgramEventHandlers::clear_stream_activation_pending(BackendClientCore&, const std::string&) {}
void ProgramEventHandlers::_push_island_dashboard(BackendClientCore&, bool) {}
void ProgramEventHandlers::sync_viewers_for_stream(BackendClientCore&, const std::string&) {}
void ProgramEventHandlers::clear_nba_display_queue(BackendClientCore&) {}

Json ProgramEventHandlers::_normalize_client_browser_settings(const Json& raw) const {
    return raw.is_object() ? raw : Json::object();
}
Json ProgramEventHandlers::_normalize_obs_settings(const Json&) const {
    return Json::object();
}

std::shared_ptr<BackendEventHandlers> make_program_event_handlers() {
    return std::make_shared<ProgramEventHandlers>();
}

}  // namespace stelvane
