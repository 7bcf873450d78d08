#pragma once
// Small JSON helpers the tests of documents share.
#include <cstddef>
#include <string>
#include <vector>

#include "base/json.h"

namespace stelvane {

// The keys of an object in their order, for documents whose key order is
// part of what they promise.
inline std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

// A one-member object.
inline Json with(const char* key, const Json& value) {
    return Json{{key, value}};
}

// Equal members and values, whatever the order of the object members.
inline nlohmann::json unordered(const Json& value) {
    return nlohmann::json::parse(value.dump());
}

// A value nested far deeper than any walk of it could follow.
inline std::string deeply_nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

}  // namespace stelvane
