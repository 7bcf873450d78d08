#pragma once
// Small readers shared by the settings normalisers: member lookup on any JSON
// value, the truth-value flag rule and the "#rrggbb" colour test.
#include <string>
#include <string_view>

#include "base/json_fwd.h"

namespace stelvane {

// The member's value when `object` is an object holding `key`, else nullptr.
const Json* find_member(const Json& object, std::string_view key);
bool has_member(const Json& object, std::string_view key);
// A copy of the member's value, null when absent (or `object` is not an object).
Json member_or_null(const Json& object, std::string_view key);

// Truth value of the member when present (null counts as present, and false),
// the default when absent.
bool flag_member(const Json& source, std::string_view key, bool default_value);

// "#" followed by exactly six hexadecimal digits, letter case free.
bool is_colour_text(const Json& value);

// Anything at the path (file, folder, other): "missing" only when nothing is there.
bool path_present(const std::string& path);

}  // namespace stelvane
