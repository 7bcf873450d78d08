#pragma once
// Forward declaration of the program's JSON value for headers.
#include <nlohmann/json_fwd.hpp>

namespace stelvane {

using Json = nlohmann::ordered_json;

}  // namespace stelvane
