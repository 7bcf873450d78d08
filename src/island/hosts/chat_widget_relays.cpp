// The chat panel's actions that go to the backend: each one realtime event
// over the backend client, or the page's error event when there is no
// connection. They send and wait for nothing; the backend's answers come back
// later as chat events.
#include <stdexcept>

#include "app/helpers/localization.h"
#include "backend/backend_client_core.h"
#include "backend/simple_websocket_client.h"
#include "base/log.h"
#include "base/text.h"
#include "island/connection/overlay_backend_emit.h"
#include "island/hosts/chat_widget_host.h"

namespace stelvane {

namespace {

std::string offline_message() {
    return tr("error.ws_unavailable");
}

// The client's core while it is connected, else none.
BackendClientCore* connected_core(IslandHostsHost& overlay) {
    // A missing client and a client whose connection is down both come back as nullptr, so callers
    // handle one offline case. The pointer is borrowed from the overlay's client: use it within
    // the call and do not keep it.
    SimpleWebSocketClient* client = overlay.ws_client();
    if (!client || !client->core().connection().connected()) return nullptr;
    return &client->core();
}

// The emit of a direct relay; a failure is logged with its line and answered false.
bool emit_logged(BackendClientCore& core, const char* failure_line, const std::string& event, const Json& payload) {
    // Whatever emit_or_throw throws ends here, so no relay lets a send failure out to its caller.
    // The page is not told from here; a relay that wants the page to know must inject its own
    // event on false.
    try {
        emit_or_throw(core, event, payload);
        return true;
    } catch (...) {
        log_exception(failure_line, {Json(current_exception_message())});
        return false;
    }
}

}  // namespace

// Only a missing client is answered here. A client that exists but is disconnected is still
// called, and its own return value is passed on. Text and reply id go as given, untrimmed, and a
// message that is no reply carries an empty string rather than null.
bool ChatWidgetHost::send_twitch_chat_message_from_ui(IslandHostsHost& overlay, const std::string& text,
                                                      const std::string& reply_parent_message_id) {
    SimpleWebSocketClient* client = overlay.ws_client();
    if (!client) {
        inject_chat_widget_event(overlay, "twitch:chat:error",
                                 {{"operation", "send"}, {"code", "offline"}, {"message", offline_message()}});
        return false;
    }
    return client->send_twitch_chat_message(Json(text), Json(reply_parent_message_id));
}

// Works like the chat message relay: only a missing client is handled here, and the client's
// answer is returned. The error event repeats the action, user id and message id, so the page can
// tell which request failed.
bool ChatWidgetHost::send_twitch_moderation_from_ui(IslandHostsHost& overlay, const std::string& action,
                                                    const std::string& user_id, const std::string& message_id,
                                                    std::int64_t duration_seconds, const std::string& reason) {
    SimpleWebSocketClient* client = overlay.ws_client();
    if (!client) {
        inject_chat_widget_event(overlay, "twitch:moderation:error",
                                 {{"action", action},
                                  {"userId", user_id},
                                  {"messageId", message_id},
                                  {"code", "offline"},
                                  {"message", offline_message()}});
        return false;
    }
    return client->send_twitch_moderation_action(Json(action), Json(user_id), Json(message_id), duration_seconds,
                                                 Json(reason));
}

// Each failure here gives the page its own code: offline, invalid_user or send_failed. The
// connection is checked before the id, so a blank id sent while disconnected is reported as
// offline.
bool ChatWidgetHost::send_twitch_follow_from_ui(IslandHostsHost& overlay, const std::string& target_user_id) {
    BackendClientCore* core = connected_core(overlay);
    if (!core) {
        inject_chat_widget_event(overlay, "twitch:user:follow:error",
                                 {{"code", "offline"}, {"message", offline_message()}});
        return false;
    }
    // Trimming comes before the empty test: " 42 " is sent as "42", while an id of spaces only
    // becomes empty and is refused without reaching the backend.
    const std::string target = py_strip(target_user_id);
    if (target.empty()) {
        inject_chat_widget_event(overlay, "twitch:user:follow:error",
                                 {{"code", "invalid_user"}, {"message", tr("error.follow_user_unidentified")}});
        return false;
    }
    if (emit_logged(*core, "[TWITCH] Error enviando follow desde el widget: %s", "twitch:user:follow",
                    {{"targetUserId", target}}))
        return true;
    // Reached only when the emit threw. The failure is already logged by then, so this adds just
    // the page's event.
    inject_chat_widget_event(overlay, "twitch:user:follow:error",
                             {{"code", "send_failed"}, {"message", tr("error.follow_send_failed")}});
    return false;
}

// Being offline gives the page an error event; a failed emit gives only the log line and false.
// The login is trimmed but not checked for being empty.
bool ChatWidgetHost::lookup_twitch_user_from_ui(IslandHostsHost& overlay, const std::string& login) {
    BackendClientCore* core = connected_core(overlay);
    if (!core) {
        inject_chat_widget_event(overlay, "twitch:user:lookup:error", {{"message", offline_message()}});
        return false;
    }
    return emit_logged(*core, "[TWITCH] Error buscando usuario: %s", "twitch:user:lookup",
                       {{"login", py_strip(login)}});
}

bool ChatWidgetHost::send_twitch_announcement_from_ui(IslandHostsHost& overlay, const std::string& message,
                                                      const std::string& color) {
    BackendClientCore* core = connected_core(overlay);
    if (!core) {
        inject_chat_widget_event(overlay, "twitch:chat:announce:error", {{"message", offline_message()}});
        return false;
    }
    // An empty colour becomes "purple"; any other value is passed on unchanged. The message is
    // trimmed, the colour is not.
    return emit_logged(*core, "[TWITCH] Error enviando anuncio: %s", "twitch:chat:announce",
                       {{"message", py_strip(message)}, {"color", color.empty() ? std::string("purple") : color}});
}

bool ChatWidgetHost::send_twitch_chat_settings_from_ui(IslandHostsHost& overlay, const Json& settings) {
    BackendClientCore* core = connected_core(overlay);
    if (!core) {
        inject_chat_widget_event(overlay, "twitch:chat:settings:error", {{"message", offline_message()}});
        return false;
    }
    try {
        // Null is accepted and sent as an empty object, and an object is sent as it is. Anything
        // else, such as an array, throws here and is never emitted; the catch below turns the
        // throw into a log line and false.
        if (!settings.is_null() && !settings.is_object()) throw std::invalid_argument("los modos no son un objeto");
        return emit_logged(*core, "[TWITCH] Error enviando configuración de chat: %s", "twitch:chat:settings",
                           settings.is_null() ? Json::object() : settings);
    } catch (...) {
        // emit_logged catches its own failures, so this handler serves what is thrown before the
        // emit starts, such as the type refusal above. Both paths log under the same line and
        // return false.
        log_exception("[TWITCH] Error enviando configuración de chat: %s", {Json(current_exception_message())});
        return false;
    }
}

bool ChatWidgetHost::execute_twitch_chat_command_from_ui(IslandHostsHost& overlay, const std::string& action,
                                                         const std::string& value) {
    BackendClientCore* core = connected_core(overlay);
    if (!core) {
        // The event carries the action as the page gave it, so the page can match it to its
        // request; only the emitted copy below is trimmed.
        inject_chat_widget_event(overlay, "twitch:chat:command:error",
                                 {{"action", action}, {"message", offline_message()}});
        return false;
    }
    return emit_logged(*core, "[TWITCH] Error enviando comando de chat: %s", "twitch:chat:command",
                       {{"action", py_strip(action)}, {"value", py_strip(value)}});
}

bool ChatWidgetHost::request_chat_link_preview_from_ui(IslandHostsHost& overlay, const std::string& url,
                                                       bool include_thumbnail) {
    BackendClientCore* core = connected_core(overlay);
    if (!core) {
        // The address goes back exactly as received, which lets the page find the link it asked
        // about. The backend gets the trimmed form.
        inject_chat_widget_event(overlay, "chat:link:preview:error", {{"url", url}, {"message", offline_message()}});
        return false;
    }
    return emit_logged(*core, "[CHAT_WIDGET] Error solicitando vista previa: %s", "chat:link:preview",
                       {{"url", py_strip(url)}, {"includeThumbnail", include_thumbnail}});
}

}  // namespace stelvane
