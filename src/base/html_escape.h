#pragma once
// HTML escaping as Python's html.escape does it: "&" first, then "<", ">",
// and (for attribute values) '"' and "'".
#include <string>
#include <string_view>

namespace stelvane {

std::string html_escape(std::string_view text, bool quote = true);

}  // namespace stelvane
