/*
 * Packs the outcome of a tool request into a JSON reply and reads text fields out of request data.
 * ok and failure fill a ToolOutcome, and build_tool_result joins it with the request id and a
 * ready-made timestamp text, leaving out the parts that carry nothing.
 */
#include "backend/tool_result.h"

#include <cstdio>
#include <ctime>

#include "base/py_values.h"
#include "base/text.h"

namespace stelvane {

namespace {

std::string as_text(const Json& value) {
    return value.is_string() ? value.get<std::string>() : py_str(value);
}

}  // namespace

ToolOutcome ToolOutcome::ok(Json result) {
    ToolOutcome out;
    out.success = true;
    out.result = std::move(result);
    return out;
}

ToolOutcome ToolOutcome::failure(Json error, Json code, Json result) {
    ToolOutcome out;
    out.success = false;
    out.error = std::move(error);
    out.code = std::move(code);
    out.result = std::move(result);
    return out;
}

std::string local_iso_timestamp(std::chrono::system_clock::time_point at) {
    const auto since = at.time_since_epoch();
    // Rounds down and not towards zero, so the microseconds stay positive even before 1970: -0.25
    // s becomes -1 s and 750000.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since - seconds).count();
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm parts{};
    localtime_r(&t, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    std::string out = text;
    if (micros != 0) {
        char frac[24];
        // Padded to six digits: 5000 microseconds become ".005000".
        std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(micros));
        out += frac;
    }
    return out;
}

Json build_tool_result(const std::string& request_id, const ToolOutcome& outcome, const std::string& timestamp) {
    Json payload = Json::object();
    payload["requestId"] = request_id;
    payload["success"] = outcome.success;
    payload["timestamp"] = timestamp;
    // Only a discarded value leaves the key out; a null result is still sent as null.
    if (!outcome.result.is_discarded()) payload["result"] = outcome.result;
    if (py_truthy(outcome.error)) payload["error"] = as_text(outcome.error);
    if (py_truthy(outcome.code)) payload["code"] = as_text(outcome.code);
    return payload;
}

std::string tool_field_text(const Json& data, const char* key) {
    if (!data.is_object()) return {};
    const auto it = data.find(key);
    // A value that is not truthy, such as 0, reads as empty text, just like a missing key.
    if (it == data.end() || !py_truthy(*it)) return {};
    return py_strip(as_text(*it));
}

}  // namespace stelvane
