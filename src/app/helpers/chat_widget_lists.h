#pragma once
// The list and record members of the chat widget settings. Each rule takes the
// source object of a normalisation (after the "chatWidget" wrapper is undone)
// and returns the member's value: the right shape, within its counts and
// lengths, duplicates dropped where the member forbids them. None throws or logs.
#include "base/json_fwd.h"

namespace stelvane {

Json _highlight_terms(const Json& source);
Json _ignored_highlight_users(const Json& source);
Json _ignored_chat_users(const Json& source);
Json _nicknames(const Json& source);
Json _moderation_buttons(const Json& source);
Json _chat_commands(const Json& source);
Json _timeout_presets(const Json& source);
Json _highlight_rules(const Json& source);
Json _experience(const Json& source);

}  // namespace stelvane
