#pragma once
// What a desktop tool answers, and the `tool:result` payload built from it.
#include <chrono>
#include <string>

#include "base/json.h"

namespace stelvane {

// The outcome of one tool request. `result` is sent whenever it is not
// discarded (an empty object or false counts); `error` and `code` only when
// they are true values, as text.
struct ToolOutcome {
    bool success = false;
    Json result = Json(Json::value_t::discarded);
    Json error;  // null: none
    Json code;   // null: none

    static ToolOutcome ok(Json result);
    static ToolOutcome failure(Json error, Json code = Json(), Json result = Json(Json::value_t::discarded));
};

// Local wall-clock time in ISO 8601 extended form without an offset, e.g.
// "2025-03-01T14:05:09.250000"; the fraction is left out when it is zero.
std::string local_iso_timestamp(std::chrono::system_clock::time_point at = std::chrono::system_clock::now());

// The `tool:result` payload: requestId, success, timestamp, then result,
// error and code when present, in that order.
Json build_tool_result(const std::string& request_id, const ToolOutcome& outcome, const std::string& timestamp);

// A request field read as text: missing, null, false, zero or empty give "";
// anything else its text form; white space trimmed at both ends.
std::string tool_field_text(const Json& data, const char* key);

}  // namespace stelvane
