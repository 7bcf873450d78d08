/*
 * Turns any JSON value into a complete, bounded settings object and keeps that object in a file.
 * One table gives each member its key, rule and default, and both the defaults object and the
 * normaliser loop over it. Loading reads, parses and normalises the file or falls back to the
 * defaults; saving normalises again before it writes. The list rules reached through the table
 * read their own fallbacks from the defaults object, so that object must be buildable without
 * calling them. The setters edit the caller's object in memory, and nothing reaches the disk until
 * it is saved.
 */
#include "app/helpers/chat_widget_config.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <vector>

#include "app/helpers/chat_widget_lists.h"
#include "app/helpers/settings_keys.h"
#include "app/helpers/settings_save_notice.h"
#include "app/helpers/settings_values.h"
#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/py_json.h"
#include "base/py_values.h"
#include "base/text.h"

namespace stelvane {

namespace {

// Selects how normalize_from_source reads a member. List means that the row's own function does
// the work; it also serves the highlight rules and the experience member, whose values are objects
// rather than arrays.
enum class Rule { Flag, Bounded, Side, ScreenName, List };
using ListRule = Json (*)(const Json&);

// One row of the member table. A Bounded row needs an integer default and an entry in
// CHAT_WIDGET_SETTING_BOUNDS, a Flag row needs a boolean default, and a List row must set
// list_rule, because the pointer is called without a check.
struct SettingMember {
    const char* key;
    Rule rule;
    Json default_value;
    ListRule list_rule = nullptr;
};

// _experience looks up its fallbacks here with at(), which throws for a missing key, so a member
// added to its flag or choice lists needs a default here too.
Json default_experience() {
    return Json{
        {settings_key::PAUSE_ON_HOVER, false},
        {settings_key::PAUSE_ON_SCROLL, true},
        {settings_key::ALLOW_DUPLICATE_MESSAGES, true},
        {settings_key::SHOW_MESSAGE_LENGTH_WHILE_TYPING, false},
        {settings_key::SHOW_INPUT_WHEN_EMPTY, true},
        {settings_key::MESSAGE_OVERFLOW, "highlight"},
        {settings_key::TIMESTAMP_FORMAT, "h:mm"},
        {settings_key::MESSAGE_MAX_LINES, 0},
        {settings_key::SHOW_DELETED_MESSAGES, true},
        {settings_key::SEPARATE_MESSAGES, false},
        {settings_key::LINE_STYLE, "none"},
        {settings_key::LINE_COLOR, "#5a4a74"},
        {settings_key::ENABLE_EMOTES, true},
        {settings_key::ANIMATE_EMOTES, true},
        {settings_key::ANIMATE_EMOTES_WHEN_FOCUSED, true},
        {settings_key::ZERO_WIDTH_EMOTES, true},
        {settings_key::EMOTE_SIZE, "default"},
        {settings_key::REMOVE_SPACES_BETWEEN_EMOTES, false},
        {settings_key::LINK_THUMBNAIL_SIZE, "medium"},
        {settings_key::STREAMER_MODE, "off"},
        {settings_key::HIDE_USERCARDS_IN_STREAMER_MODE, true},
        {settings_key::HIDE_LINK_PREVIEWS_IN_STREAMER_MODE, true},
        {settings_key::HIDE_MODERATION_IN_STREAMER_MODE, true},
    };
}

// The four groups are the same ones that _highlight_rules fills, so a default object and a
// normalised one have the same shape.
Json default_highlight_rules() {
    return Json{{"messages", Json::array()},
                {"users", Json::array()},
                {"badges", Json::array()},
                {"blacklistedUsers", Json::array()}};
}

// One row per member, in the order the object is built and written.
const std::vector<SettingMember>& member_table() {
    // Built once, on the first call. The rows only store the addresses of the list rules; calling
    // one in here would lead through the defaults object back into this unfinished static.
    static const std::vector<SettingMember> table = [] {
        const Json empty = Json::array();
        return std::vector<SettingMember>{
            {settings_key::ENABLED, Rule::Flag, false},
            {settings_key::PINNED, Rule::Flag, false},
            {settings_key::AUTO_REVEAL_ON_EVENT, Rule::Flag, true},
            {settings_key::AUTO_HIDE_DELAY_SECONDS, Rule::Bounded, 8},
            {settings_key::ANCHOR_SIDE, Rule::Side, "right"},
            {settings_key::SCREEN_NAME, Rule::ScreenName, ""},
            {settings_key::WIDTH_PX, Rule::Bounded, 412},
            {settings_key::HEIGHT_PX, Rule::Bounded, 780},
            {settings_key::TOP_OFFSET_PX, Rule::Bounded, 20},
            {settings_key::BACKGROUND_TRANSPARENCY_PERCENT, Rule::Bounded, 16},
            {settings_key::IDLE_FADE_ENABLED, Rule::Flag, false},
            {settings_key::IDLE_OPACITY_PERCENT, Rule::Bounded, 55},
            {settings_key::HIGHLIGHT_TERMS, Rule::List, empty, &_highlight_terms},
            {settings_key::HIGHLIGHT_REGEX, Rule::Flag, false},
            {settings_key::HIGHLIGHT_CASE_SENSITIVE, Rule::Flag, false},
            {settings_key::IGNORED_HIGHLIGHT_USERS, Rule::List, empty, &_ignored_highlight_users},
            {settings_key::NICKNAMES, Rule::List, empty, &_nicknames},
            {settings_key::TIMEOUT_PRESETS_SECONDS, Rule::List, Json{1, 30, 60, 300, 1800, 3600, 86400, 604800},
             &_timeout_presets},
            {settings_key::MODERATION_BUTTONS, Rule::List, empty, &_moderation_buttons},
            {settings_key::CHAT_COMMANDS, Rule::List, empty, &_chat_commands},
            {settings_key::CHAT_COMMANDS_MATCH_END, Rule::Flag, false},
            {settings_key::SLOW_MODE, Rule::Flag, false},
            {settings_key::SLOW_MODE_WAIT_TIME, Rule::Bounded, 30},
            {settings_key::FOLLOWER_MODE, Rule::Flag, false},
            {settings_key::FOLLOWER_MODE_DURATION, Rule::Bounded, 0},
            {settings_key::SUBSCRIBER_MODE, Rule::Flag, false},
            {settings_key::EMOTE_MODE, Rule::Flag, false},
            {settings_key::UNIQUE_CHAT_MODE, Rule::Flag, false},
            {settings_key::LINK_PREVIEWS_ENABLED, Rule::Flag, false},
            {settings_key::LINK_PREVIEW_THUMBNAILS, Rule::Flag, false},
            {settings_key::HIGHLIGHT_SOUND_WHEN_FOCUSED, Rule::Flag, false},
            {settings_key::HIGHLIGHT_FLASH_WHEN_FOCUSED, Rule::Flag, false},
            {settings_key::HIGHLIGHT_RULES, Rule::List, default_highlight_rules(), &_highlight_rules},
            {settings_key::IGNORED_CHAT_USERS, Rule::List, empty, &_ignored_chat_users},
            {settings_key::SHOW_REPLY_CONTEXT, Rule::Flag, true},
            {settings_key::SHOW_REPLY_BUTTON, Rule::Flag, true},
            {settings_key::SHOW_TIMESTAMPS, Rule::Flag, true},
            {settings_key::SMOOTH_SCROLL_ON_NEW_MESSAGES, Rule::Flag, true},
            {settings_key::MENTION_AUTOCOMPLETE_ENABLED, Rule::Flag, true},
            {settings_key::EMOTE_AUTOCOMPLETE_ENABLED, Rule::Flag, true},
            {settings_key::EXPERIENCE, Rule::List, default_experience(), &_experience},
        };
    }();
    return table;
}

// Reads an integer member, taking the row's default when the member is absent or does not convert,
// and then holds the result to the member's bounds.
std::int64_t _bounded_int(const Json& source, const SettingMember& member) {
    const std::int64_t fallback = member.default_value.get<std::int64_t>();
    // Dereferenced below without a test, which holds because each Bounded row of the table has an
    // entry in the bounds array.
    const auto bounds = chat_widget_setting_bounds(member.key);
    const Json* raw = find_member(source, member.key);
    // py_int saturates beyond 64 bits, so huge values still land on the nearest bound.
    const std::int64_t value = raw ? py_int(*raw).value_or(fallback) : fallback;
    // An out-of-range number moves to the nearest bound instead of the default: a width of 1200
    // becomes 900 and one of 100 becomes 300.
    return std::max(bounds->first, std::min(bounds->second, value));
}

// The fallback "right" is written out here and not taken from the table row, so a change of
// default has to be made in both places.
std::string _anchor_side(const Json& source) {
    const Json* raw = find_member(source, settings_key::ANCHOR_SIDE);
    if (!raw) return "right";
    if (!raw->is_string()) return "right";
    // Blanks and letter case are forgiven, so " LEFT " counts as left; any other text docks at the
    // right.
    const std::string side = unicode_lower(py_strip(raw->get_ref<const std::string&>()));
    return side == "left" ? "left" : "right";
}

std::string _screen_name(const Json& source) {
    const Json* raw = find_member(source, settings_key::SCREEN_NAME);
    if (!raw || !raw->is_string()) return "";
    // The cut counts code points, not bytes, so a multi-byte UTF-8 character is not split at the
    // limit of 200.
    return cut_code_points(py_strip(raw->get_ref<const std::string&>()), 200);
}

// Builds a fresh object from the table instead of editing the source, so unknown keys are dropped
// and each known member is present whatever the input held.
Json normalize_from_source(const Json& source) {
    Json result = Json::object();
    for (const SettingMember& member : member_table()) {
        switch (member.rule) {
            case Rule::Flag:
                result[member.key] = flag_member(source, member.key, member.default_value.get<bool>());
                break;
            case Rule::Bounded:
                result[member.key] = _bounded_int(source, member);
                break;
            case Rule::Side:
                result[member.key] = _anchor_side(source);
                break;
            case Rule::ScreenName:
                result[member.key] = _screen_name(source);
                break;
            case Rule::List:
                // The rule gets the whole source object, not the member's value, and looks up its
                // own key in it; it also chooses the fallback, so default_value is not read here.
                result[member.key] = member.list_rule(source);
                break;
        }
    }
    return result;
}

}  // namespace

std::optional<std::pair<std::int64_t, std::int64_t>> chat_widget_setting_bounds(std::string_view key) {
    // A linear search is enough for eight entries. The comparison is by text, so a key from any
    // string works.
    for (const auto& bound : CHAT_WIDGET_SETTING_BOUNDS) {
        if (bound.key == key) return std::make_pair(bound.minimum, bound.maximum);
    }
    return std::nullopt;
}

const Json& DEFAULT_CHAT_WIDGET_SETTINGS() {
    // The static gives callers a reference that stays valid until the program exits. It is filled
    // straight from the table without running the rules, so the defaults written there must
    // already be within their bounds.
    static const Json defaults = [] {
        Json object = Json::object();
        for (const SettingMember& member : member_table()) object[member.key] = member.default_value;
        return object;
    }();
    return defaults;
}

Json normalize_chat_widget_settings(const Json& value) {
    // Text, a number, an array or null carries no members to keep, so the caller gets a copy of
    // the defaults.
    if (!value.is_object()) return DEFAULT_CHAT_WIDGET_SETTINGS();
    // Only the stored file's one level of wrapping is undone.
    const Json* wrapped = find_member(value, CHAT_WIDGET_CONFIG_SECTION);
    // With {"chatWidget": {"widthPx": 500}} only the inner object is read and any neighbours of
    // the section are ignored. When the section is not an object, the outer one is read as flat
    // settings.
    if (wrapped && wrapped->is_object()) return normalize_from_source(*wrapped);
    return normalize_from_source(value);
}

// Two conditions must hold: the reveal setting is on, and the event's trimmed name is exactly one
// of the listed names, letter case included.
bool chat_widget_auto_reveals_for_event(const Json& settings, const Json& event_name) {
    static const Json empty = Json::object();
    const Json& source = settings.is_object() ? settings : empty;
    // The fallback is true, so settings that are missing or not an object still allow the listed
    // events to reveal the panel.
    if (!flag_member(source, settings_key::AUTO_REVEAL_ON_EVENT, true)) return false;
    std::string name;
    if (event_name.is_string()) {
        name = py_strip(event_name.get_ref<const std::string&>());
    } else if (py_truthy(event_name)) {
        name = py_strip(py_str(event_name));
    }
    return std::find(CHAT_WIDGET_AUTO_REVEAL_EVENTS.begin(), CHAT_WIDGET_AUTO_REVEAL_EVENTS.end(), name) !=
           CHAT_WIDGET_AUTO_REVEAL_EVENTS.end();
}

bool chat_setting_enabled(const Json& settings) {
    return flag_member(settings, settings_key::ENABLED, false);
}

bool chat_setting_pinned(const Json& settings) {
    return flag_member(settings, settings_key::PINNED, false);
}

void set_chat_setting_enabled(Json& settings, bool enabled) {
    // Without this, indexing a JSON value such as a number or an array by key would throw.
    // Whatever the non-object held is discarded.
    if (!settings.is_object()) settings = Json::object();
    settings[settings_key::ENABLED] = enabled;
}

void set_chat_setting_pinned(Json& settings, bool pinned) {
    if (!settings.is_object()) settings = Json::object();
    settings[settings_key::PINNED] = pinned;
}

namespace {

// The key must be one of those in CHAT_WIDGET_SETTING_BOUNDS, because the optional is dereferenced
// without a test.
std::int64_t clamp_to_bounds(const char* key, std::int64_t value) {
    const auto bounds = chat_widget_setting_bounds(key);
    return std::clamp(value, bounds->first, bounds->second);
}

}  // namespace

// Applies the same fallback and bounds as the normaliser, so a settings object that was never
// normalised gives a usable delay too: 0 reads as 1, 5000 as 3600, and a missing member as 8.
int chat_setting_auto_hide_seconds(const Json& settings) {
    const std::int64_t fallback =
        DEFAULT_CHAT_WIDGET_SETTINGS().at(settings_key::AUTO_HIDE_DELAY_SECONDS).get<std::int64_t>();
    const Json* raw = find_member(settings, settings_key::AUTO_HIDE_DELAY_SECONDS);
    const std::int64_t seconds = raw ? py_int(*raw).value_or(fallback) : fallback;
    // Clamping comes before the cast: a 64-bit value is at most 3600 by then and fits an int.
    return static_cast<int>(clamp_to_bounds(settings_key::AUTO_HIDE_DELAY_SECONDS, seconds));
}

int set_chat_setting_auto_hide_seconds(Json& settings, int seconds) {
    if (!settings.is_object()) settings = Json::object();
    const int value = static_cast<int>(clamp_to_bounds(settings_key::AUTO_HIDE_DELAY_SECONDS, seconds));
    settings[settings_key::AUTO_HIDE_DELAY_SECONDS] = value;
    // The caller should go on with this value and not its own argument, as the two differ outside
    // the bounds: 0 is stored and returned as 1.
    return value;
}

bool chat_settings_touch_geometry(const Json& changed) {
    // Only the presence of a key counts, not its value, so the argument should hold just the
    // members that changed. A complete settings object would report a change each time.
    return has_member(changed, settings_key::HEIGHT_PX) || has_member(changed, settings_key::TOP_OFFSET_PX) ||
           has_member(changed, settings_key::WIDTH_PX);
}

bool chat_settings_touch_auto_hide(const Json& changed) {
    return has_member(changed, settings_key::AUTO_HIDE_DELAY_SECONDS);
}

void set_chat_setting_size(Json& settings, int width, int height) {
    if (!settings.is_object()) settings = Json::object();
    // Width and height are stored as given. The bounds are applied by the next normalisation, so a
    // width of 1000 set here is written to the file as 900.
    settings[settings_key::WIDTH_PX] = width;
    settings[settings_key::HEIGHT_PX] = height;
}

void set_chat_setting_top_offset(Json& settings, int top) {
    if (!settings.is_object()) settings = Json::object();
    // Stored without clamping too; saving holds it to the range 0 to 4000.
    settings[settings_key::TOP_OFFSET_PX] = top;
}

std::string chat_widget_config_path(const std::string& config_dir) {
    return path_join(config_dir, CHAT_WIDGET_CONFIG_FILENAME);
}

namespace {

// A file that does not parse would be replaced by the defaults at the next
// save, taking the streamer's nicknames, commands and layout with it.
void set_damaged_file_aside(const std::string& path) {
    std::string error;
    // A failed move is only logged. The caller returns the defaults either way, so a damaged file
    // does not stop the start of the widget.
    if (const auto target = move_aside_corrupt(path, &error)) {
        log_warning("[CHAT_WIDGET] Archivo dañado guardado aparte como %s", {Json(*target)});
    } else {
        log_error("[CHAT_WIDGET] No se pudo apartar el archivo dañado %s: %s", {Json(path), Json(error)});
    }
}

}  // namespace

// Returns a complete settings object whatever state the file is in. Absent, unreadable, unparsable
// and wrongly shaped files all give the defaults, but only the last two are moved aside.
Json load_chat_widget_config(const std::string& config_dir) {
    const std::string path = chat_widget_config_path(config_dir);
    // No file is the normal state before the first save, so nothing is logged.
    if (!path_present(path)) return DEFAULT_CHAT_WIDGET_SETTINGS();
    std::string error;
    const std::optional<std::string> text = read_file(path, &error);
    if (!text) {
        // Unreadable (permissions) is not damaged: it stays where it is.
        log_warning("[CHAT_WIDGET] No se pudo cargar %s: %s", {path, error});
        return DEFAULT_CHAT_WIDGET_SETTINGS();
    }
    const Json data = py_loads(*text);
    // A parse failure arrives as a discarded value, which has to be tested before the data is used
    // as JSON.
    if (data.is_discarded()) {
        log_warning("[CHAT_WIDGET] No se pudo cargar %s: %s", {path, "invalid JSON"});
        set_damaged_file_aside(path);
        return DEFAULT_CHAT_WIDGET_SETTINGS();
    }
    if (!data.is_object()) {
        // Valid JSON, but nothing the settings could come from: kept aside as well.
        set_damaged_file_aside(path);
        return DEFAULT_CHAT_WIDGET_SETTINGS();
    }
    // Normalising on load completes a file that lacks some members and corrects values edited by
    // hand.
    return normalize_chat_widget_settings(data);
}

// Returns whether the file was written. Failures inside the try block become exceptions, so a
// single handler logs them, reports them to the user-facing notice and returns false.
bool save_chat_widget_config(const std::string& config_dir, const Json& value) {
    const std::string path = chat_widget_config_path(config_dir);
    try {
        // Normalising before the write means a partial value is completed with defaults, not
        // merged with what the file held; callers must pass the whole settings object to keep the
        // other members.
        const Json document{{CHAT_WIDGET_CONFIG_SECTION, normalize_chat_widget_settings(value)}};
        std::string error;
        // The folder has to exist first, because the temporary file is created inside it.
        if (!make_dirs(config_dir, &error)) throw std::runtime_error(error);
        // The write goes to a temporary file in the same folder and is renamed over
        // the old one, so a reader never sees half a file and a failure keeps it.
        if (!write_file_atomic(path, py_dumps(document, {2, false}), &error)) throw std::runtime_error(error);
        // Reported only once the write has succeeded, so an error on the way reaches the failure
        // report instead.
        report_settings_save_success(CHAT_WIDGET_CONFIG_FILENAME);
        return true;
    } catch (const std::exception& e) {
        log_exception("[CHAT_WIDGET] No se pudo guardar %s: %s", {path, e.what()});
        report_settings_save_failure(CHAT_WIDGET_CONFIG_FILENAME, e.what());
        return false;
    }
}

}  // namespace stelvane
