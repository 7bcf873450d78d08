#include "backend/backend_twitch_chat.h"

#include <stdexcept>
#include <utility>

#include "backend/backend_client_core.h"
#include "backend/payload_text.h"
#include "backend/random_ids.h"
#include "base/log.h"
#include "base/text.h"
#include "net/socketio_client.h"

namespace stelvane {

bool BackendTwitchChat::online() const {
    return core_.sio() && core_.connection().connected();
}

bool BackendTwitchChat::connect_twitch_chat() {
    if (!online()) return false;
    try {
        const Json payload = Json::object();
        std::string error;
        if (!core_.emit_event("twitch:chat:connect", &payload, &error)) throw std::runtime_error(error);
        log_info("[WS_SENDING] twitch:chat:connect");
        return true;
    } catch (...) {
        log_exception("[WS_SENDING] Error enviando twitch:chat:connect: %s", {Json(current_exception_message())});
        return false;
    }
}

bool BackendTwitchChat::send_twitch_chat_message(const Json& text_value, const Json& reply_parent_message_id) {
    const std::string text = trimmed_text(text_value);
    if (text.empty() || !online()) return false;
    try {
        Json payload = Json::object();
        payload["clientMessageId"] = random_uuid4();
        payload["text"] = text;
        const std::string reply = trimmed_text(reply_parent_message_id);
        if (!reply.empty()) payload["replyParentMessageId"] = reply;
        std::string error;
        if (!core_.emit_event("twitch:chat:send", &payload, &error)) throw std::runtime_error(error);
        // The text itself is the streamer's and stays out of the log.
        log_info("[WS_SENDING] twitch:chat:send client=%s chars=%d",
                 {payload["clientMessageId"], Json(code_point_count(text))});
        return true;
    } catch (...) {
        log_exception("[WS_SENDING] Error enviando twitch:chat:send: %s", {Json(current_exception_message())});
        return false;
    }
}

bool BackendTwitchChat::send_twitch_moderation_action(const Json& action, const Json& user_id, const Json& message_id,
                                                      std::int64_t duration_seconds, const Json& reason) {
    if (!online()) return false;
    try {
        // The backend validates the action for the streamer's channel; the
        // client checks nothing and always sends all six keys.
        Json payload = Json::object();
        payload["clientActionId"] = random_uuid4();
        payload["action"] = unicode_lower(trimmed_text(action));
        payload["userId"] = trimmed_text(user_id);
        payload["messageId"] = trimmed_text(message_id);
        payload["durationSeconds"] = duration_seconds;
        payload["reason"] = trimmed_text(reason);
        std::string error;
        if (!core_.emit_event("twitch:moderation:action", &payload, &error)) throw std::runtime_error(error);
        log_info("[WS_SENDING] twitch:moderation:action action=%s user=%s", {payload["action"], payload["userId"]});
        return true;
    } catch (...) {
        log_exception("[WS_SENDING] Error enviando twitch:moderation:action: %s", {Json(current_exception_message())});
        return false;
    }
}

void BackendTwitchChat::_on_chat_widget_event(const std::string& event, const Json& data) {
    Json payload = object_or_empty(data);
    // A raid brings a hundred of these a second: the payload is copied for
    // the line only when the line is written, and otherwise it is copied
    // once, here, and moved on to the UI thread.
    if (logging_level() <= LogLevel::Info) log_info("[WS_RECEIVED] %s: %s", {Json(event), payload});
    core_.handoff().inject_chat_widget_event(event, std::move(payload));
}

void BackendTwitchChat::_on_twitch_reauth_completed(const Json& data) {
    const Json payload = object_or_empty(data);
    log_info("[WS_RECEIVED] twitch:reauth:completed");
    // The consent may have added scopes: the feed is activated again, and the
    // widget hears of the completion whether or not that was possible.
    connect_twitch_chat();
    core_.handoff().inject_chat_widget_event("twitch:reauth:completed", payload);
}

void BackendTwitchChat::_on_twitch_reauth_required(const Json& data) {
    const Json payload = object_or_empty(data);
    log_warning("[WS_RECEIVED] Twitch requiere reconexión");
    core_.handoff().inject_chat_widget_event("twitch:reauth:required", payload);
}

}  // namespace stelvane
