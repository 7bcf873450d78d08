#pragma once
// The trimmed text of a payload value: its text form with surrounding white
// space removed, where none and every other false value (0, "", [], {},
// false) give empty text.
#include <string>

#include "base/json_fwd.h"

namespace stelvane {

std::string trimmed_text(const Json& value);

// The payload itself when it is an object, else an empty object.
Json object_or_empty(const Json& payload);

}  // namespace stelvane
