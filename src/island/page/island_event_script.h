#pragma once
// The text of one island event delivery: a script that returns at once and
// hands the event to the page on the page's next timer turn, so the run (and
// the queue's completion callback) ends before the page handles the event.
#include <string>

#include "base/json_fwd.h"

namespace stelvane {

inline constexpr std::size_t ISLAND_EVENT_NAME_LIMIT = 80;

// ASCII-only JSON text of the payload; "{}" for null or a value with no JSON text.
std::string encode_island_payload(const Json& payload);
// The name cut to its limit first and then written as a JSON string literal,
// so no character of a name can end the literal or the script early.
std::string encode_island_event_name(const std::string& event);
std::string island_delivery_script(const std::string& event, const Json& payload);

}  // namespace stelvane
