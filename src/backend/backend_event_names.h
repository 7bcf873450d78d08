#pragma once
// Backend event names that the handler table binds by family.
#include <array>

namespace stelvane {

// Forwarded to _on_conversation_event with their name.
inline constexpr std::array<const char*, 9> CONVERSATION_EVENTS = {
    "conversation:message:ack", "conversation:assistant:start", "conversation:assistant:message",
    "conversation:tool:start",  "conversation:tool:result",     "conversation:approval:required",
    "conversation:error",       "conversation:commands",        "conversation:history",
};

// Relayed to the chat widget through _on_chat_widget_event with their name.
inline constexpr std::array<const char*, 30> CHAT_RELAY_EVENTS = {
    "twitch:chat:status",
    "twitch:chat:message",
    "twitch:chat:notification",
    "twitch:chat:message:deleted",
    "twitch:chat:cleared",
    "twitch:chat:emotes",
    "twitch:chat:chatters",
    "twitch:chat:error",
    "twitch:chat:count",
    "twitch:chat:history",
    "twitch:chat:send:ack",
    "twitch:activity",
    "twitch:automod:held",
    "twitch:automod:updated",
    "twitch:moderation:ack",
    "twitch:moderation:error",
    "twitch:user:follow:ack",
    "twitch:user:follow:error",
    "twitch:chat:announce:ack",
    "twitch:chat:announce:error",
    "twitch:chat:settings:ack",
    "twitch:chat:settings:error",
    "twitch:chat:settings:current",
    "twitch:chat:command:ack",
    "twitch:chat:command:error",
    "twitch:whisper:received",
    "twitch:user:lookup:result",
    "twitch:user:lookup:error",
    "chat:link:preview:result",
    "chat:link:preview:error",
};

}  // namespace stelvane
