#pragma once
// The program's JSON value: keeps key order and 64-bit integers exactly.
#include <nlohmann/json.hpp>

namespace stelvane {

using Json = nlohmann::ordered_json;

}  // namespace stelvane
