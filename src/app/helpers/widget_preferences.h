#pragma once
// The island preferences record (the "widget" section of widget_config.json):
// its two value normalisers, the merge of the preferences pushed from the web
// over the local ones, and the readers and writers of single members that the
// windows, menus and tray use. Stateless; safe on any thread.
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

// The first auto-hide preset: what "auto-hide on" means without a delay given.
inline constexpr std::int64_t AUTO_HIDE_FIRST_PRESET_SECONDS = 10;

// One member of a record as its readers use it. Any value is accepted: a
// record that is not an object reads as an empty one.

// The stored delay as written (0 when absent), for readers that normalise it themselves.
Json island_setting_auto_hide_delay_value(const Json& settings);
// The delay in whole seconds, 0 (off) when absent or unusable.
std::int64_t island_setting_auto_hide_delay(const Json& settings);
// Sets the delay (never below 0) and the on/off flag that goes with it.
void set_island_setting_auto_hide_delay(Json& settings, std::int64_t seconds);

// Both true unless the record holds a false value.
bool island_setting_content_protection(const Json& settings);
bool island_setting_auto_open_console(const Json& settings);
void set_island_setting_auto_open_console(Json& settings, bool enabled);

// The appearance as written (null when absent); normalize_island_appearance reads it.
Json island_setting_appearance(const Json& settings);
// The "transparency" member when it is an object, else an empty object.
const Json& island_setting_transparency(const Json& settings);
// The marquee speed as written, when the record holds one.
const Json* island_setting_marquee_speed(const Json& settings);

}  // namespace stelvane
