/*
 * Turns loosely typed JSON preferences into usable values and merges an incoming record over the
 * current one. The merge checks both records and their transparency members, settles the auto-hide
 * delay, and then builds a new record key by key, so a refused input leaves no half-made result.
 * The delay is the leading value: the merge and the delay setter both derive the on/off flag from
 * it. The small readers and writers below work on one member of a record, without the merge's
 * checks.
 */
#include "app/helpers/widget_preferences.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "app/helpers/settings_keys.h"
#include "app/helpers/settings_values.h"
#include "base/json.h"
#include "base/py_values.h"
#include "base/text.h"

namespace stelvane {

namespace {

bool is_appearance(std::string_view text) {
    return std::find(ISLAND_APPEARANCES.begin(), ISLAND_APPEARANCES.end(), text) != ISLAND_APPEARANCES.end();
}

// An empty result means unusable, which the caller keeps apart from a real 0: zero turns auto-hide
// off, while unusable lets the fallback in.
std::optional<std::int64_t> whole_seconds(const Json& value) {
    // An infinity has no whole-number form; it counts as unusable rather than
    // saturating into a delay nobody asked for.
    if (value.is_number_float() && !std::isfinite(value.get<double>())) return std::nullopt;
    return py_int(value);
}

// A side of the merge: false values count as an empty object; any other
// non-object is refused.
const Json& as_record(const Json& value, const char* what) {
    // Static because the function returns a reference, which must stay valid after the call.
    static const Json empty = Json::object();
    // The truth test comes before the type test, so an absent member handed in as null, or a plain
    // false, passes as an empty record, while a non-empty text goes on to the throw.
    if (!py_truthy(value)) return empty;
    if (!value.is_object())
        throw WidgetPreferencesError(std::string("widget preferences: ") + what + " is not an object");
    return value;
}

// Presence decides, not truth: an incoming false is found first and wins over a current true. The
// fallback counts only when neither record has the key.
bool truth_of_first(const Json& incoming, const Json& current, const char* key, bool fallback) {
    if (const Json* value = find_member(incoming, key)) return py_truthy(*value);
    if (const Json* value = find_member(current, key)) return py_truthy(*value);
    return fallback;
}

}  // namespace

const Json& DEFAULT_TRANSPARENCY() {
    static const Json defaults{
        {settings_key::ENABLED, false},     {settings_key::IDLE_OPACITY, 0.35},
        {settings_key::HOVER_OPACITY, 1.0}, {settings_key::PULSE_ON_IMPORTANT_EVENTS, true},
        {settings_key::PULSE_OPACITY, 1.0}, {settings_key::PULSE_DURATION_MS, 2500},
    };
    return defaults;
}

std::string normalize_island_appearance(const Json& value) {
    return normalize_island_appearance(value, "dark");
}

std::string normalize_island_appearance(const Json& value, const Json& fallback) {
    if (value.is_string()) {
        const std::string candidate = unicode_lower(py_strip(value.get_ref<const std::string&>()));
        if (is_appearance(candidate)) return candidate;
    }
    // Unlike the value, the fallback is compared without trimming or lower-casing: a value of
    // "Glass" gives "glass", but a fallback of "Glass" gives "dark".
    if (fallback.is_string() && is_appearance(fallback.get_ref<const std::string&>()))
        return fallback.get<std::string>();
    return "dark";
}

std::int64_t normalize_auto_hide_delay_seconds(const Json& value) {
    return normalize_auto_hide_delay_seconds(value, 0);
}

std::int64_t normalize_auto_hide_delay_seconds(const Json& value, const Json& fallback) {
    std::optional<std::int64_t> seconds = whole_seconds(value);
    // Only an unusable value gets here. With a fallback of 30, the text "abc" gives 30, but -5 is
    // a usable number and is raised to 0 below.
    if (!seconds) seconds = py_truthy(fallback) ? whole_seconds(fallback) : std::optional<std::int64_t>(0);
    return std::max<std::int64_t>(0, seconds.value_or(0));
}

Json merge_widget_preferences(const Json& current_value, const Json& incoming_value) {
    const Json& current = as_record(current_value, "current");
    const Json& incoming = as_record(incoming_value, "incoming");
    // Static so that the lambda can return a reference to it for an absent member.
    static const Json null_value;
    auto member = [](const Json& record, const char* key) -> const Json& {
        const Json* value = find_member(record, key);
        return value ? *value : null_value;
    };
    const Json& current_transparency = as_record(member(current, settings_key::TRANSPARENCY), "current transparency");
    const Json& incoming_transparency =
        as_record(member(incoming, settings_key::TRANSPARENCY), "incoming transparency");

    // Normalised up front because it serves twice: as the fallback for an unusable incoming delay,
    // and as the delay to resume when only the flag arrives.
    const std::int64_t current_delay =
        normalize_auto_hide_delay_seconds(member(current, settings_key::AUTO_HIDE_DELAY_SECONDS), 0);
    std::int64_t auto_hide_delay = current_delay;
    // An incoming delay outranks an incoming flag. With a current delay of 30, an incoming 45
    // gives 45, a lone true flag keeps 30 and a lone false gives 0; with a current delay of 0, a
    // lone true gives 10.
    if (const Json* delay = find_member(incoming, settings_key::AUTO_HIDE_DELAY_SECONDS)) {
        auto_hide_delay = normalize_auto_hide_delay_seconds(*delay, current_delay);
    } else if (const Json* on = find_member(incoming, settings_key::AUTO_HIDE)) {
        if (!py_truthy(*on))
            auto_hide_delay = 0;
        else
            auto_hide_delay = current_delay > 0 ? current_delay : AUTO_HIDE_FIRST_PRESET_SECONDS;
    }

    Json result = Json::object();
    // The speed is copied with its type and range unchecked, so a reader of the merged record has
    // to check it.
    if (const Json* speed = find_member(incoming, settings_key::MARQUEE_SPEED_MULTIPLIER)) {
        result[settings_key::MARQUEE_SPEED_MULTIPLIER] = *speed;
    } else if (const Json* local = find_member(current, settings_key::MARQUEE_SPEED_MULTIPLIER)) {
        result[settings_key::MARQUEE_SPEED_MULTIPLIER] = *local;
    } else {
        result[settings_key::MARQUEE_SPEED_MULTIPLIER] = 1.0;
    }
    // The current appearance is normalised first because a fallback must match exactly: an
    // incoming "blue" over a current " Glass " gives "glass".
    result[settings_key::APPEARANCE] =
        normalize_island_appearance(member(incoming, settings_key::APPEARANCE),
                                    normalize_island_appearance(member(current, settings_key::APPEARANCE), "dark"));
    result[settings_key::CONTENT_PROTECTION] =
        truth_of_first(incoming, current, settings_key::CONTENT_PROTECTION, true);
    // Taken from the settled delay, not from the incoming flag, so an incoming delay of 0 with a
    // true flag still stores false.
    result[settings_key::AUTO_HIDE] = auto_hide_delay > 0;
    result[settings_key::AUTO_HIDE_DELAY_SECONDS] = auto_hide_delay;
    result[settings_key::AUTO_OPEN_CONSOLE_ON_STREAM] =
        truth_of_first(incoming, current, settings_key::AUTO_OPEN_CONSOLE_ON_STREAM, true);

    Json transparency = Json::object();
    // Walking the defaults fixes the set of keys: unknown incoming ones are dropped and missing
    // ones filled in. Each key falls back by itself, so sending one opacity leaves the other local
    // values alone. Values are copied without a range check.
    for (const auto& [key, default_value] : DEFAULT_TRANSPARENCY().items()) {
        if (const Json* value = find_member(incoming_transparency, key))
            transparency[key] = *value;
        else if (const Json* local = find_member(current_transparency, key))
            transparency[key] = *local;
        else
            transparency[key] = default_value;
    }
    result[settings_key::TRANSPARENCY] = std::move(transparency);
    return result;
}

Json island_setting_auto_hide_delay_value(const Json& settings) {
    const Json* value = find_member(settings, settings_key::AUTO_HIDE_DELAY_SECONDS);
    return value ? *value : Json(0);
}

std::int64_t island_setting_auto_hide_delay(const Json& settings) {
    return normalize_auto_hide_delay_seconds(island_setting_auto_hide_delay_value(settings));
}

void set_island_setting_auto_hide_delay(Json& settings, std::int64_t seconds) {
    // A member can be set only on an object, so anything else is replaced and its old content
    // lost.
    if (!settings.is_object()) settings = Json::object();
    const std::int64_t delay = std::max<std::int64_t>(0, seconds);
    // Both keys are written together so that they cannot disagree: -5 stores 0 and false, 10
    // stores 10 and true.
    settings[settings_key::AUTO_HIDE_DELAY_SECONDS] = delay;
    settings[settings_key::AUTO_HIDE] = delay > 0;
}

bool island_setting_content_protection(const Json& settings) {
    return flag_member(settings, settings_key::CONTENT_PROTECTION, true);
}

bool island_setting_auto_open_console(const Json& settings) {
    return flag_member(settings, settings_key::AUTO_OPEN_CONSOLE_ON_STREAM, true);
}

void set_island_setting_auto_open_console(Json& settings, bool enabled) {
    if (!settings.is_object()) settings = Json::object();
    settings[settings_key::AUTO_OPEN_CONSOLE_ON_STREAM] = enabled;
}

Json island_setting_appearance(const Json& settings) {
    return member_or_null(settings, settings_key::APPEARANCE);
}

// The reference points into `settings` or to the shared empty object, so it must not be used after
// the record is changed or destroyed.
const Json& island_setting_transparency(const Json& settings) {
    static const Json empty = Json::object();
    const Json* value = find_member(settings, settings_key::TRANSPARENCY);
    return value && value->is_object() ? *value : empty;
}

// The pointer leads into `settings` and lasts no longer than that member; it is null when the key
// is absent, and the value's type is left to the caller.
const Json* island_setting_marquee_speed(const Json& settings) {
    return find_member(settings, settings_key::MARQUEE_SPEED_MULTIPLIER);
}

}  // namespace stelvane
