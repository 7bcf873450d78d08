#pragma once
// The client's side of Twitch chat: it activates the backend's Twitch feed
// for its socket, relays the chat, moderation, activity and link-preview
// events and the two re-authorisation events to the chat widget (never to the
// island), and sends the streamer's chat messages and moderation actions.
//
// No state of its own: every operation reads only the socket and the
// connected flag. Handlers run on the handler thread; sends come from the UI
// thread and the connect handler.
#include <cstdint>
#include <string>

#include "base/json.h"

namespace stelvane {

class BackendClientCore;

class BackendTwitchChat final {
public:
    explicit BackendTwitchChat(BackendClientCore& core) : core_(core) {}
    BackendTwitchChat(const BackendTwitchChat&) = delete;
    BackendTwitchChat& operator=(const BackendTwitchChat&) = delete;

    bool connect_twitch_chat();
    bool send_twitch_chat_message(const Json& text, const Json& reply_parent_message_id = Json(""));
    bool send_twitch_moderation_action(const Json& action, const Json& user_id, const Json& message_id = Json(""),
                                       std::int64_t duration_seconds = 0, const Json& reason = Json(""));

    void _on_chat_widget_event(const std::string& event, const Json& data);
    void _on_twitch_reauth_completed(const Json& data);
    void _on_twitch_reauth_required(const Json& data);

private:
    bool online() const;

    BackendClientCore& core_;
};

}  // namespace stelvane
