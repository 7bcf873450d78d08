#pragma once
// The island preferences record (the "widget" section of widget_config.json):
// its two value normalisers and the merge of the preferences pushed from the
// web over the local ones. Stateless; safe on any thread.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json_fwd.h"

namespace stelvane {

inline constexpr std::array<std::string_view, 2> ISLAND_APPEARANCES{{"dark", "glass"}};

// The six opacity keys with their defaults, in the order every record holds them.
const Json& DEFAULT_TRANSPARENCY();

// "dark" or "glass": the value trimmed and lower-cased when it names one, else
// `fallback` when it is exactly one, else "dark".
std::string normalize_island_appearance(const Json& value);  // fallback "dark"
std::string normalize_island_appearance(const Json& value, const Json& fallback);

// Whole seconds, 0 or more. Unusable values (null, non-numeric text, lists,
// NaN, infinities) take `fallback`, then 0.
std::int64_t normalize_auto_hide_delay_seconds(const Json& value);  // fallback 0
std::int64_t normalize_auto_hide_delay_seconds(const Json& value, const Json& fallback);

// Thrown when either side, or either side's "transparency", is a true value
// that is not an object. Neither argument is changed.
class WidgetPreferencesError final : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A new seven-key record: web values over local ones, every key completed.
Json merge_widget_preferences(const Json& current, const Json& incoming);

}  // namespace stelvane
