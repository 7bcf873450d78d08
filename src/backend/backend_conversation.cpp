/*
 * Carries the producer conversation between the socket and the two views, the island and the chat
 * widget. Outgoing calls check their input and the connection, emit an event and return whether it
 * was accepted; requests bound to a stream first load that stream's session id from the store into
 * the handler state. Incoming events take the opposite path: a session id in an acknowledgement or
 * a history is saved under its stream, then the payload is relayed to both views. The handler
 * state therefore holds one working session id, while the store keeps one per stream.
 */
#include "backend/backend_conversation.h"

#include <stdexcept>

#include "app/helpers/localization.h"
#include "backend/backend_client_core.h"
#include "backend/conversation_attachment.h"
#include "backend/payload_text.h"
#include "backend/random_ids.h"
#include "base/log.h"
#include "net/socketio_client.h"

namespace stelvane {

namespace {

// Turns an absent optional into JSON null, so the log arguments and trimmed_text receive a plain
// value and need no separate branch for none.
Json text_or_none(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json();
}

}  // namespace

BackendConversation::BackendConversation(BackendClientCore& core)
    : core_(core), store_(core.handler_state()._conversation_sessions_path()) {}

// The socket is tested first because it can be absent; the connection flag is read only when there
// is one.
bool BackendConversation::online() const {
    return core_.sio() && core_.connection().connected();
}

std::string BackendConversation::current_stream_text() const {
    return trimmed_text(text_or_none(core_.handler_state().current_stream_id()));
}

void BackendConversation::push_island_error(const std::string& code, const std::string& message) {
    core_.handoff().inject_island_event("conversation:error", Json{{"code", code}, {"message", message}});
}

// The result packs three outcomes into one Json value. A rejected attachment comes back as false
// and not as null, since null already means that nothing was attached and the message may still go
// out.
Json BackendConversation::_normalize_conversation_attachment(const Json& attachment) {
    const ConversationAttachment result = normalize_conversation_attachment(attachment);
    switch (result.kind) {
        case ConversationAttachment::Kind::none:
            return Json();
        case ConversationAttachment::Kind::accepted:
            return result.attachment;
        case ConversationAttachment::Kind::rejected:
            break;
    }
    push_island_error("validation", tr(result.error_key));
    return Json(false);
}

// Text of blanks with no attachment ends in a plain false without an island error, because there
// is nothing to send. An accepted attachment is enough on its own: the message then goes out with
// an empty text field. Every later failure pushes an error with its own code: offline, no_stream
// or send_failed.
bool BackendConversation::send_conversation_message(const Json& text_value, const Json& attachment_value) {
    const std::string text = trimmed_text(text_value);
    // An invalid attachment is reported before anything else, offline too.
    const Json attachment = _normalize_conversation_attachment(attachment_value);
    // The boolean test must come before the null test below: false means the error is already on
    // the island, so nothing more is reported here.
    if (attachment.is_boolean()) return false;
    if (text.empty() && attachment.is_null()) return false;
    if (!online()) {
        push_island_error("offline", tr("error.ws_not_connected"));
        return false;
    }
    const std::string stream_id = current_stream_text();
    if (stream_id.empty()) {
        push_island_error("no_stream", tr("error.no_stream_for_conversation"));
        return false;
    }
    try {
        // Must run before the session id is read back on the next line. After a change of stream
        // the handler state may still hold the id of the earlier stream, and the message would be
        // sent into that session.
        _restore_conversation_session_id(stream_id);
        const auto session = core_.handler_state().conversation_session_id();
        Json payload = Json::object();
        payload["clientMessageId"] = random_uuid4();
        payload["text"] = text;
        payload["streamId"] = stream_id;
        // Attachment and session are left out of the payload when there is none, instead of being
        // sent as null.
        if (!attachment.is_null()) payload["attachment"] = attachment;
        if (session) payload["sessionId"] = *session;
        std::string error;
        // emit_event reports a refusal through its return value and the error text. Throwing here
        // brings that case into the same catch block as real exceptions, so both are logged and
        // shown in one way.
        if (!core_.emit_event("conversation:message", &payload, &error)) throw std::runtime_error(error);
        log_info("[WS_SENDING] conversation:message session=%s stream=%s attachment=%s",
                 {text_or_none(session), Json(stream_id), Json(!attachment.is_null())});
        return true;
    } catch (...) {
        const std::string message = current_exception_message();
        log_exception("[WS_SENDING] Error enviando conversation:message: %s", {Json(message)});
        push_island_error("send_failed", message);
        return false;
    }
}

// Unlike a message, a failed approval pushes nothing to the island; the return value is the
// caller's only sign that the answer did not leave.
bool BackendConversation::send_conversation_approval(const Json& approval_id_value, bool approved,
                                                     bool remember_for_action) {
    const std::string approval_id = trimmed_text(approval_id_value);
    if (approval_id.empty() || !online()) return false;
    try {
        const Json payload = {
            {"approvalId", approval_id}, {"approved", approved}, {"rememberForAction", remember_for_action}};
        std::string error;
        if (!core_.emit_event("conversation:approval:reply", &payload, &error)) throw std::runtime_error(error);
        log_info("[WS_SENDING] conversation:approval:reply id=%s approved=%s remember=%s",
                 {Json(approval_id), Json(approved), Json(remember_for_action)});
        return true;
    } catch (...) {
        log_exception("[WS_SENDING] Error enviando conversation:approval:reply: %s",
                      {Json(current_exception_message())});
        return false;
    }
}

// Being offline or without a stream is a quiet false here, with no island error.
bool BackendConversation::request_conversation_history() {
    if (!online()) return false;
    const std::string stream_id = current_stream_text();
    if (stream_id.empty()) return false;
    try {
        // As with a message, the session must be reloaded for this stream before the payload is
        // built.
        _restore_conversation_session_id(stream_id);
        const auto session = core_.handler_state().conversation_session_id();
        Json payload = {{"streamId", stream_id}, {"limit", HISTORY_LIMIT}};
        if (session) payload["sessionId"] = *session;
        std::string error;
        if (!core_.emit_event("conversation:history:request", &payload, &error)) throw std::runtime_error(error);
        log_info("[WS_SENDING] conversation:history:request session=%s stream=%s",
                 {text_or_none(session), Json(stream_id)});
        return true;
    } catch (...) {
        log_exception("[WS_SENDING] Error enviando conversation:history:request: %s",
                      {Json(current_exception_message())});
        return false;
    }
}

bool BackendConversation::request_conversation_commands() {
    if (!online()) return false;
    try {
        const Json payload = Json::object();
        std::string error;
        if (!core_.emit_event("conversation:commands:request", &payload, &error)) throw std::runtime_error(error);
        log_info("[WS_SENDING] conversation:commands:request");
        return true;
    } catch (...) {
        log_exception("[WS_SENDING] Error enviando conversation:commands:request: %s",
                      {Json(current_exception_message())});
        return false;
    }
}

void BackendConversation::_on_conversation_event(const std::string& event, const Json& data) {
    try {
        const Json payload = object_or_empty(data);
        // These two events are the ones whose session id is kept. An empty id is ignored, so it
        // cannot overwrite a stored one; a missing streamId is passed on as null and resolved to
        // the current stream.
        if (event == "conversation:message:ack" || event == "conversation:history") {
            const std::string session = trimmed_text(payload.value("sessionId", Json()));
            if (!session.empty()) _persist_conversation_session_id(Json(session), payload.value("streamId", Json()));
        }
        if (event == "conversation:commands") {
            // Commands are logged as a group count instead of the whole payload; anything but an
            // array counts as 0.
            const Json groups = payload.value("groups", Json());
            log_info("[WS_RECEIVED] conversation:commands (%s groups)",
                     {Json(groups.is_array() ? groups.size() : std::size_t{0})});
        } else {
            log_info("[WS_RECEIVED] %s: %s", {Json(event), payload});
        }
        core_.handoff().inject_island_event(event, payload);
        core_.handoff().inject_chat_widget_event(event, payload);
    } catch (...) {
        log_exception("[WS_RECEIVED] Error procesando %s: %s", {Json(event), Json(current_exception_message())});
    }
}

// A missing or blank argument falls back to the current stream. If that is empty too, the session
// id is cleared, so no later request can carry an id that belongs to no stream. Otherwise the
// store's answer replaces whatever the state held.
void BackendConversation::_restore_conversation_session_id(const std::optional<std::string>& stream_arg) {
    std::string stream_id = trimmed_text(text_or_none(stream_arg));
    if (stream_id.empty()) stream_id = current_stream_text();
    auto& state = core_.handler_state();
    if (stream_id.empty()) {
        state.set_conversation_session_id(std::nullopt);
        return;
    }
    state.set_conversation_session_id(store_.session_for(stream_id));
}

// Both ids are needed; if either is still empty after the fallback, state and store stay as they
// were. The handler state is set even when the stream named is not the current one, but sends and
// history requests restore by current stream first, so they do not use that id by mistake.
void BackendConversation::_persist_conversation_session_id(const Json& session_value, const Json& stream_value) {
    const std::string session = trimmed_text(session_value);
    std::string stream_id = trimmed_text(stream_value);
    if (stream_id.empty()) stream_id = current_stream_text();
    if (session.empty() || stream_id.empty()) return;
    core_.handler_state().set_conversation_session_id(session);
    store_.persist(stream_id, session);
}

// Empties both views by sending them a history without messages under the event name the backend
// uses. It goes straight to the handoff, so neither the handler state nor the stored session of
// the stream is touched.
void BackendConversation::_reset_conversation_chat_for_stream(const std::optional<std::string>& stream_id) {
    const Json payload = {
        {"streamId", trimmed_text(text_or_none(stream_id))}, {"sessionId", ""}, {"messages", Json::array()}};
    core_.handoff().inject_island_event("conversation:history", payload);
    core_.handoff().inject_chat_widget_event("conversation:history", payload);
}

}  // namespace stelvane
