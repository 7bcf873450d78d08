#pragma once
// Python-style text formatting.
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace stelvane {

// str.format with named fields only: "{name}", "{{" and "}}". Returns nullopt when
// a placeholder names a missing field, is empty, numbered or carries a format
// specifier or conversion, or when a brace stands alone.
using FormatFields = std::map<std::string, std::string>;
std::optional<std::string> format_fields(std::string_view templ, const FormatFields& fields);

// The %-operator: %s → str(arg), %r → repr(arg), %d/%i → int, %% → %.
// Missing arguments leave the directive as written.
std::string pformat(std::string_view fmt, std::initializer_list<Json> args);

}  // namespace stelvane
