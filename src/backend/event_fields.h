#pragma once
// Reading the fields of a backend event's payload the way the handlers do:
// a missing key, or a payload that is not an object, reads as none.
#include <string>

#include "base/json.h"
#include "base/py_values.h"

namespace stelvane {

// The value of key, or none.
inline const Json& event_field(const Json& payload, const char* key) {
    static const Json none;
    if (!payload.is_object()) return none;
    auto it = payload.find(key);
    return it == payload.end() ? none : *it;
}

// The value of key, or fallback when the key is absent (a present null stays null).
inline Json event_field_or(const Json& payload, const char* key, const Json& fallback) {
    if (!payload.is_object()) return fallback;
    auto it = payload.find(key);
    return it == payload.end() ? fallback : *it;
}

// Text form: none, false, zero and empty values give ""; texts stay as they
// are; anything else is its str().
inline std::string event_text(const Json& value) {
    if (!py_truthy(value)) return std::string();
    return value.is_string() ? value.get<std::string>() : py_str(value);
}

}  // namespace stelvane
