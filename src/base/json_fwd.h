#pragma once
// Forward declaration of the program's JSON value for headers.
#include <nlohmann/json_fwd.hpp>

using Json = nlohmann::ordered_json;
