#include "app/helpers/chat_widget_config.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <vector>

#include "app/helpers/chat_widget_lists.h"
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

enum class Rule { Flag, Bounded, Side, ScreenName, List };
using ListRule = Json (*)(const Json&);

struct SettingMember {
    const char* key;
    Rule rule;
    Json default_value;
    ListRule list_rule = nullptr;
};

Json default_experience() {
    return Json{
        {"pauseOnHover", false},
        {"pauseOnScroll", true},
        {"allowDuplicateMessages", true},
        {"showMessageLengthWhileTyping", false},
        {"showInputWhenEmpty", true},
        {"messageOverflow", "highlight"},
        {"timestampFormat", "h:mm"},
        {"messageMaxLines", 0},
        {"showDeletedMessages", true},
        {"separateMessages", false},
        {"lineStyle", "none"},
        {"lineColor", "#5a4a74"},
        {"enableEmotes", true},
        {"animateEmotes", true},
        {"animateEmotesWhenFocused", true},
        {"zeroWidthEmotes", true},
        {"emoteSize", "default"},
        {"removeSpacesBetweenEmotes", false},
        {"linkThumbnailSize", "medium"},
        {"streamerMode", "off"},
        {"hideUsercardsInStreamerMode", true},
        {"hideLinkPreviewsInStreamerMode", true},
        {"hideModerationInStreamerMode", true},
    };
}

Json default_highlight_rules() {
    return Json{{"messages", Json::array()},
                {"users", Json::array()},
                {"badges", Json::array()},
                {"blacklistedUsers", Json::array()}};
}

// One row per member, in the order the object is built and written.
const std::vector<SettingMember>& member_table() {
    static const std::vector<SettingMember> table = [] {
        const Json empty = Json::array();
        return std::vector<SettingMember>{
            {"enabled", Rule::Flag, false},
            {"pinned", Rule::Flag, false},
            {"autoRevealOnEvent", Rule::Flag, true},
            {"autoHideDelaySeconds", Rule::Bounded, 8},
            {"anchorSide", Rule::Side, "right"},
            {"screenName", Rule::ScreenName, ""},
            {"widthPx", Rule::Bounded, 412},
            {"heightPx", Rule::Bounded, 780},
            {"topOffsetPx", Rule::Bounded, 20},
            {"backgroundTransparencyPercent", Rule::Bounded, 16},
            {"idleFadeEnabled", Rule::Flag, false},
            {"idleOpacityPercent", Rule::Bounded, 55},
            {"highlightTerms", Rule::List, empty, &_highlight_terms},
            {"highlightRegex", Rule::Flag, false},
            {"highlightCaseSensitive", Rule::Flag, false},
            {"ignoredHighlightUsers", Rule::List, empty, &_ignored_highlight_users},
            {"nicknames", Rule::List, empty, &_nicknames},
            {"timeoutPresetsSeconds", Rule::List, Json{1, 30, 60, 300, 1800, 3600, 86400, 604800}, &_timeout_presets},
            {"moderationButtons", Rule::List, empty, &_moderation_buttons},
            {"chatCommands", Rule::List, empty, &_chat_commands},
            {"chatCommandsMatchEnd", Rule::Flag, false},
            {"slowMode", Rule::Flag, false},
            {"slowModeWaitTime", Rule::Bounded, 30},
            {"followerMode", Rule::Flag, false},
            {"followerModeDuration", Rule::Bounded, 0},
            {"subscriberMode", Rule::Flag, false},
            {"emoteMode", Rule::Flag, false},
            {"uniqueChatMode", Rule::Flag, false},
            {"linkPreviewsEnabled", Rule::Flag, false},
            {"linkPreviewThumbnails", Rule::Flag, false},
            {"highlightSoundWhenFocused", Rule::Flag, false},
            {"highlightFlashWhenFocused", Rule::Flag, false},
            {"highlightRules", Rule::List, default_highlight_rules(), &_highlight_rules},
            {"ignoredChatUsers", Rule::List, empty, &_ignored_chat_users},
            {"showReplyContext", Rule::Flag, true},
            {"showReplyButton", Rule::Flag, true},
            {"showTimestamps", Rule::Flag, true},
            {"smoothScrollOnNewMessages", Rule::Flag, true},
            {"mentionAutocompleteEnabled", Rule::Flag, true},
            {"emoteAutocompleteEnabled", Rule::Flag, true},
            {"experience", Rule::List, default_experience(), &_experience},
        };
    }();
    return table;
}

std::int64_t _bounded_int(const Json& source, const SettingMember& member) {
    const std::int64_t fallback = member.default_value.get<std::int64_t>();
    const auto bounds = chat_widget_setting_bounds(member.key);
    const Json* raw = find_member(source, member.key);
    // py_int saturates beyond 64 bits, so huge values still land on the nearest bound.
    const std::int64_t value = raw ? py_int(*raw).value_or(fallback) : fallback;
    return std::max(bounds->first, std::min(bounds->second, value));
}

std::string _anchor_side(const Json& source) {
    const Json* raw = find_member(source, "anchorSide");
    if (!raw) return "right";
    if (!raw->is_string()) return "right";
    const std::string side = unicode_lower(py_strip(raw->get_ref<const std::string&>()));
    return side == "left" ? "left" : "right";
}

std::string _screen_name(const Json& source) {
    const Json* raw = find_member(source, "screenName");
    if (!raw || !raw->is_string()) return "";
    return cut_code_points(py_strip(raw->get_ref<const std::string&>()), 200);
}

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
                result[member.key] = member.list_rule(source);
                break;
        }
    }
    return result;
}

}  // namespace

std::optional<std::pair<std::int64_t, std::int64_t>> chat_widget_setting_bounds(std::string_view key) {
    for (const auto& bound : CHAT_WIDGET_SETTING_BOUNDS) {
        if (bound.key == key) return std::make_pair(bound.minimum, bound.maximum);
    }
    return std::nullopt;
}

const Json& DEFAULT_CHAT_WIDGET_SETTINGS() {
    static const Json defaults = [] {
        Json object = Json::object();
        for (const SettingMember& member : member_table()) object[member.key] = member.default_value;
        return object;
    }();
    return defaults;
}

Json normalize_chat_widget_settings(const Json& value) {
    if (!value.is_object()) return DEFAULT_CHAT_WIDGET_SETTINGS();
    // Only the stored file's one level of wrapping is undone.
    const Json* wrapped = find_member(value, "chatWidget");
    if (wrapped && wrapped->is_object()) return normalize_from_source(*wrapped);
    return normalize_from_source(value);
}

bool chat_widget_auto_reveals_for_event(const Json& settings, const Json& event_name) {
    static const Json empty = Json::object();
    const Json& source = settings.is_object() ? settings : empty;
    if (!flag_member(source, "autoRevealOnEvent", true)) return false;
    std::string name;
    if (event_name.is_string()) {
        name = py_strip(event_name.get_ref<const std::string&>());
    } else if (py_truthy(event_name)) {
        name = py_strip(py_str(event_name));
    }
    return std::find(CHAT_WIDGET_AUTO_REVEAL_EVENTS.begin(), CHAT_WIDGET_AUTO_REVEAL_EVENTS.end(), name) !=
           CHAT_WIDGET_AUTO_REVEAL_EVENTS.end();
}

std::string chat_widget_config_path(const std::string& config_dir) {
    return path_join(config_dir, CHAT_WIDGET_CONFIG_FILENAME);
}

namespace {

// A file that does not parse would be replaced by the defaults at the next
// save, taking the streamer's nicknames, commands and layout with it.
void set_damaged_file_aside(const std::string& path) {
    std::string error;
    if (const auto target = move_aside_corrupt(path, &error)) {
        log_warning("[CHAT_WIDGET] Archivo dañado guardado aparte como %s", {Json(*target)});
    } else {
        log_error("[CHAT_WIDGET] No se pudo apartar el archivo dañado %s: %s", {Json(path), Json(error)});
    }
}

}  // namespace

Json load_chat_widget_config(const std::string& config_dir) {
    const std::string path = chat_widget_config_path(config_dir);
    if (!path_present(path)) return DEFAULT_CHAT_WIDGET_SETTINGS();
    std::string error;
    const std::optional<std::string> text = read_file(path, &error);
    if (!text) {
        // Unreadable (permissions) is not damaged: it stays where it is.
        log_warning("[CHAT_WIDGET] No se pudo cargar %s: %s", {path, error});
        return DEFAULT_CHAT_WIDGET_SETTINGS();
    }
    const Json data = py_loads(*text);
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
    return normalize_chat_widget_settings(data);
}

bool save_chat_widget_config(const std::string& config_dir, const Json& value) {
    const std::string path = chat_widget_config_path(config_dir);
    try {
        const Json document{{"chatWidget", normalize_chat_widget_settings(value)}};
        std::string error;
        if (!make_dirs(config_dir, &error)) throw std::runtime_error(error);
        // The write goes to a temporary file in the same folder and is renamed over
        // the old one, so a reader never sees half a file and a failure keeps it.
        if (!write_file_atomic(path, py_dumps(document, {2, false}), &error)) throw std::runtime_error(error);
        report_settings_save_success(CHAT_WIDGET_CONFIG_FILENAME);
        return true;
    } catch (const std::exception& e) {
        log_exception("[CHAT_WIDGET] No se pudo guardar %s: %s", {path, e.what()});
        report_settings_save_failure(CHAT_WIDGET_CONFIG_FILENAME, e.what());
        return false;
    }
}

}  // namespace stelvane
