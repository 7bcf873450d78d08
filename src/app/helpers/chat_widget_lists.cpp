/*
 * Cleans the settings members that hold lists or nested objects, one function per member, each
 * taking the whole settings object and returning a value ready to store. The lists of terms,
 * users, nicknames, buttons and commands share bounded_list, which runs a cleaner on each entry,
 * drops duplicates and stops at a maximum. Timeout presets, highlight rules and the experience
 * object have loops of their own. An invalid entry is skipped while its neighbours stay, and
 * absent members fall back to the shared defaults object.
 */
#include "app/helpers/chat_widget_lists.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/helpers/chat_widget_config.h"
#include "app/helpers/settings_keys.h"
#include "app/helpers/settings_values.h"
#include "base/json.h"
#include "base/py_values.h"
#include "base/text.h"

namespace stelvane {

namespace {

constexpr std::int64_t MAX_TIMEOUT_SECONDS = 1209600;  // 14 days, Twitch's limit
constexpr std::size_t MAX_TIMEOUT_PRESETS = 8;
// Larger than the number of presets kept, and larger than the nine-value list that
// _timeout_presets compares against. Stopping at 8 would make that comparison fail each time, and
// stopping at 9 would mistake a longer list with the same start for it.
constexpr std::size_t TIMEOUT_GATHER_LIMIT = 12;

// Trimmed, then cut, then trimmed again: a cut that ends on white space would
// otherwise leave a value that the next load trims once more, so a stored
// list would change on every reload.
std::string trimmed_and_cut(std::string_view text, std::size_t max_len) {
    // With a limit of 3, "ab cd" is cut to "ab " and ends as "ab".
    return py_strip(cut_code_points(py_strip(text), max_len));
}

// Text field of an entry: trimmed, then cut; nullopt when the field is not text.
std::optional<std::string> clean_text(const Json& entry, const char* key, std::size_t max_len) {
    const Json* value = find_member(entry, key);
    // Nullopt means absent or not text, while an empty string means text with nothing left after
    // trimming. Callers test both where the field is required.
    if (!value || !value->is_string()) return std::nullopt;
    return trimmed_and_cut(value->get_ref<const std::string&>(), max_len);
}

std::string clean_string(const Json& value, std::size_t max_len) {
    // The value must already be known to be a string, since get_ref throws for any other type.
    return trimmed_and_cut(value.get_ref<const std::string&>(), max_len);
}

// A nickname's user name: white space and leading "@" are removed until
// neither is left at the front ("@ @name" is "name"), then it is cut. The
// result is its own normal form, so a saved list loads back unchanged.
std::string nickname_user(const std::string& raw) {
    std::string name = py_strip(raw);
    // Each round removes one run of "@" and the white space after it. "@ @name" becomes "@name",
    // then "name", and the next round stops because nothing is left to remove.
    while (!name.empty()) {
        const auto first_kept = name.find_first_not_of('@');
        if (first_kept == 0) break;
        // A name made only of "@" signs becomes empty, which ends the loop and lets the caller
        // reject the entry.
        name = first_kept == std::string::npos ? std::string() : py_strip(name.substr(first_kept));
    }
    return trimmed_and_cut(name, 50);
}

const Json& default_of(const char* key) {
    // The reference points into the static defaults object, so it stays valid. at() throws for an
    // unknown key, so only keys of the member table may be passed.
    return DEFAULT_CHAT_WIDGET_SETTINGS().at(key);
}

// Returns a copy, so callers may change the value without touching the source or the shared
// defaults. Only absence selects the default: a present member of the wrong type is returned as it
// is and left for the caller to handle.
Json member_or_default(const Json& source, const char* key) {
    const Json* value = find_member(source, key);
    return value ? *value : default_of(key);
}

// Builds an entry from a raw one, or nullopt to skip it; `dup_key` receives the
// entry's duplicate key.
using EntryCleaner = std::function<std::optional<Json>(const Json& raw, std::string& dup_key)>;

// Keeps the valid entries in their given order, at most `maximum` of them. A value that is not an
// array gives an empty list, not the default.
Json bounded_list(const Json& value, std::size_t maximum, const EntryCleaner& clean) {
    Json result = Json::array();
    if (!value.is_array()) return result;
    std::set<std::string> seen;
    for (const Json& raw : value) {
        std::string dup_key;
        std::optional<Json> entry = clean(raw, dup_key);
        if (!entry) continue;
        // The first of several equal entries wins, and later ones are skipped without counting
        // towards the maximum.
        if (!seen.insert(dup_key).second) continue;
        result.push_back(std::move(*entry));
        // Tested after the insertion and against accepted entries only, so invalid or repeated
        // ones at the front do not use up places. The maximum must be at least 1.
        if (result.size() >= maximum) break;
    }
    return result;
}

EntryCleaner text_entry(std::size_t max_len) {
    // max_len is captured by value because the cleaner outlives this call.
    return [max_len](const Json& raw, std::string& dup_key) -> std::optional<Json> {
        if (!raw.is_string()) return std::nullopt;
        std::string text = clean_string(raw, max_len);
        if (text.empty()) return std::nullopt;
        // Duplicates are found without regard to letter case, but the entry keeps its own
        // spelling: "Hola" followed by "HOLA" leaves "Hola".
        dup_key = case_fold(text);
        return Json(std::move(text));
    };
}

Json user_list(const Json& source, const char* key) {
    return bounded_list(member_or_default(source, key), 200, text_entry(50));
}

// Splits at every comma; empty pieces are dropped later by the entry rule.
Json split_commas(const std::string& text) {
    Json pieces = Json::array();
    std::string::size_type start = 0;
    while (true) {
        const auto comma = text.find(',', start);
        // "a,,b" gives "a", "" and "b"; text without a comma gives one piece, and a trailing comma
        // adds an empty one.
        pieces.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return pieces;
}

// Rule `enabled` / `showWidget`: only a literal false turns them off.
bool unless_literal_false(const Json& entry, const char* key) {
    const Json* value = find_member(entry, key);
    // An absent member, null, 0 or the text "false" all leave the option on.
    return !(value && value->is_boolean() && !value->get<bool>());
}

// Cleans one group of rules, keeping their order and up to 100 of them. Unlike bounded_list it
// does not remove duplicates, so two rules may share a pattern and differ in their options.
Json highlight_rule_group(const Json& group) {
    Json result = Json::array();
    if (!group.is_array()) return result;
    for (const Json& entry : group) {
        const std::optional<std::string> pattern = clean_text(entry, "pattern", 120);
        // The pattern is the only required field; each other field has a fallback.
        if (!pattern || pattern->empty()) continue;
        const Json* color = find_member(entry, "color");
        result.push_back(Json{
            {"pattern", *pattern},
            {settings_key::ENABLED, unless_literal_false(entry, settings_key::ENABLED)},
            {"regex", flag_member(entry, "regex", false)},
            {"caseSensitive", flag_member(entry, "caseSensitive", false)},
            {"color", color && is_colour_text(*color) ? *color : Json("#ffd45d")},
            {"showWidget", unless_literal_false(entry, "showWidget")},
            {"flash", flag_member(entry, "flash", false)},
            {"playSound", flag_member(entry, "playSound", false)},
        });
        if (result.size() >= 100) break;
    }
    return result;
}

// A member whose value must be one of a fixed set. The candidates are all text or all numbers, and
// the stored value is the candidate itself.
struct ChoiceMember {
    const char* key;
    std::vector<Json> allowed;
};

bool is_plain_number(const Json& value) {
    return value.is_number();
}

// Value of a choice member when it is exactly one of the allowed values.
std::optional<Json> pick_choice(const Json& value, const std::vector<Json>& allowed) {
    for (const Json& candidate : allowed) {
        if (candidate.is_string()) {
            // Text is compared exactly, so a different letter case or extra blanks count as no
            // match.
            if (value.is_string() && value == candidate) return candidate;
        } else if (is_plain_number(value) && value.get<double>() == candidate.get<double>()) {
            return candidate;  // 5.0 is stored as the integer 5
        }
    }
    return std::nullopt;
}

}  // namespace

Json _highlight_terms(const Json& source) {
    Json value = member_or_default(source, settings_key::HIGHLIGHT_TERMS);
    // Accepts the terms as one comma-separated text as well as an array: "uno, dos" becomes two
    // terms, and the blank after the comma is trimmed by the entry rule.
    if (value.is_string()) value = split_commas(value.get<std::string>());
    return bounded_list(value, 20, text_entry(60));
}

Json _ignored_highlight_users(const Json& source) {
    return user_list(source, settings_key::IGNORED_HIGHLIGHT_USERS);
}

Json _ignored_chat_users(const Json& source) {
    return user_list(source, settings_key::IGNORED_CHAT_USERS);
}

Json _nicknames(const Json& source) {
    // Entries are unique by user name, so a second nickname for the same user is dropped even when
    // its text differs.
    return bounded_list(member_or_default(source, settings_key::NICKNAMES), 200,
                        [](const Json& raw, std::string& dup_key) -> std::optional<Json> {
                            const Json* user = find_member(raw, "username");
                            const Json* nick = find_member(raw, "nickname");
                            if (!user || !user->is_string() || !nick || !nick->is_string()) return std::nullopt;
                            const std::string username = nickname_user(user->get_ref<const std::string&>());
                            const std::string nickname = clean_string(*nick, 50);
                            // Tested after cleaning, because a user name of "@" or a nickname of
                            // blanks is only empty by then.
                            if (username.empty() || nickname.empty()) return std::nullopt;
                            dup_key = case_fold(username);
                            return Json{{"username", username},
                                        {"nickname", nickname},
                                        {"regex", flag_member(raw, "regex", false)},
                                        {"caseSensitive", flag_member(raw, "caseSensitive", false)}};
                        });
}

// Keeps up to eight buttons. The label and the command together make a duplicate, so one label may
// appear with two commands, and one command under two labels.
Json _moderation_buttons(const Json& source) {
    return bounded_list(member_or_default(source, settings_key::MODERATION_BUTTONS), 8,
                        [](const Json& raw, std::string& dup_key) -> std::optional<Json> {
                            const std::optional<std::string> label = clean_text(raw, "label", 32);
                            const std::optional<std::string> command = clean_text(raw, "command", 300);
                            if (!label || !command || label->empty()) return std::nullopt;
                            // The command must start with "/" or "!". The emptiness test has to
                            // come first, because front() on an empty string is undefined.
                            if (command->empty() || (command->front() != '/' && command->front() != '!')) {
                                return std::nullopt;
                            }
                            // The label's length leads, so no label/command split of one key
                            // text is mistaken for another (either text may hold any character).
                            const std::string folded_label = case_fold(*label);
                            // Label "a" with "/b/c" and label "a/b" with "/c" would both join to
                            // "a/b/c"; with the length in front they are "1:a/b/c" and "3:a/b/c".
                            dup_key = std::to_string(folded_label.size()) + ':' + folded_label + case_fold(*command);
                            return Json{{"label", *label}, {"command", *command}};
                        });
}

Json _chat_commands(const Json& source) {
    return bounded_list(member_or_default(source, settings_key::CHAT_COMMANDS), 30,
                        [](const Json& raw, std::string& dup_key) -> std::optional<Json> {
                            const std::optional<std::string> trigger = clean_text(raw, "trigger", 64);
                            const std::optional<std::string> replacement = clean_text(raw, "replacement", 500);
                            if (!trigger || !replacement || trigger->empty() || replacement->empty()) {
                                return std::nullopt;
                            }
                            // Only the trigger decides: a second command with the same trigger, in
                            // any letter case, is dropped and the first replacement stays.
                            dup_key = case_fold(*trigger);
                            return Json{{"trigger", *trigger}, {"replacement", *replacement}};
                        });
}

// Keeps the valid durations in the order given, repeats included, and cuts the list to eight. A
// value that is not an array, or one with no valid entry, gives the defaults.
Json _timeout_presets(const Json& source) {
    const Json& defaults = default_of(settings_key::TIMEOUT_PRESETS_SECONDS);
    const Json value = member_or_default(source, settings_key::TIMEOUT_PRESETS_SECONDS);
    if (!value.is_array()) return defaults;
    std::vector<std::int64_t> gathered;
    for (const Json& entry : value) {
        const std::optional<std::int64_t> seconds = py_int(entry);
        // Durations outside 1 to 1209600 seconds are skipped, not moved to the nearest bound.
        if (!seconds || *seconds < 1 || *seconds > MAX_TIMEOUT_SECONDS) continue;
        gathered.push_back(*seconds);
        if (gathered.size() >= TIMEOUT_GATHER_LIMIT) break;
    }
    static const std::vector<std::int64_t> legacy{1, 30, 60, 300, 600, 1800, 3600, 86400, 604800};
    // A list equal to these nine values is replaced by the defaults, which are the same values
    // without 600. The comparison must come before the cut to eight, after which nine values could
    // no longer match.
    if (gathered.empty() || gathered == legacy) return defaults;
    if (gathered.size() > MAX_TIMEOUT_PRESETS) gathered.resize(MAX_TIMEOUT_PRESETS);
    return Json(gathered);
}

// Returns an object with exactly the four groups, dropping unknown ones. A missing or malformed
// group is an empty array, so readers can index each group without testing for it.
Json _highlight_rules(const Json& source) {
    static const char* const groups[] = {"messages", "users", "badges", "blacklistedUsers"};
    const Json value = member_or_default(source, settings_key::HIGHLIGHT_RULES);
    Json result = Json::object();
    for (const char* group : groups) result[group] = Json::array();
    if (!value.is_object()) return result;
    for (const char* group : groups) {
        const Json* entries = find_member(value, group);
        // The empty array set above stays when the group is absent.
        if (entries) result[group] = highlight_rule_group(*entries);
    }
    return result;
}

// Completes the experience object member by member: one invalid choice takes its own default and
// the others keep what was given. Unknown members are dropped, because the result is built afresh.
Json _experience(const Json& source) {
    const Json& defaults = default_of(settings_key::EXPERIENCE);
    const Json* given = find_member(source, settings_key::EXPERIENCE);
    if (!given || !given->is_object()) return defaults;

    static const char* const flags[] = {
        settings_key::PAUSE_ON_HOVER,
        settings_key::PAUSE_ON_SCROLL,
        settings_key::ALLOW_DUPLICATE_MESSAGES,
        settings_key::SHOW_MESSAGE_LENGTH_WHILE_TYPING,
        settings_key::SHOW_INPUT_WHEN_EMPTY,
        settings_key::SHOW_DELETED_MESSAGES,
        settings_key::SEPARATE_MESSAGES,
        settings_key::ENABLE_EMOTES,
        settings_key::ANIMATE_EMOTES,
        settings_key::ANIMATE_EMOTES_WHEN_FOCUSED,
        settings_key::ZERO_WIDTH_EMOTES,
        settings_key::REMOVE_SPACES_BETWEEN_EMOTES,
        settings_key::HIDE_USERCARDS_IN_STREAMER_MODE,
        settings_key::HIDE_LINK_PREVIEWS_IN_STREAMER_MODE,
        settings_key::HIDE_MODERATION_IN_STREAMER_MODE,
    };
    // The choices are in two lists so that the line colour can be added between them.
    static const std::vector<ChoiceMember> choices_before_colour{
        {settings_key::MESSAGE_OVERFLOW, {"collapse", "highlight"}},
        {settings_key::TIMESTAMP_FORMAT, {"h:mm:ss", "h:mm"}},
        {settings_key::MESSAGE_MAX_LINES, {0, 3, 5, 8}},
        {settings_key::LINE_STYLE, {"none", "dashed", "solid"}},
    };
    static const std::vector<ChoiceMember> choices_after_colour{
        {settings_key::EMOTE_SIZE, {"small", "default", "large"}},
        {settings_key::LINK_THUMBNAIL_SIZE, {"small", "off", "large", "medium"}},
        {settings_key::STREAMER_MODE, {"off", "always"}},
    };

    Json result = Json::object();
    // The type of the default matters here: get<bool>() throws unless default_experience holds a
    // boolean for the key.
    for (const char* key : flags) result[key] = flag_member(*given, key, defaults.at(key).get<bool>());
    auto add_choices = [&](const std::vector<ChoiceMember>& members) {
        for (const ChoiceMember& member : members) {
            const Json* value = find_member(*given, member.key);
            // Absent and not allowed end the same way. A maximum of 4 lines is not among 0, 3, 5
            // and 8, so it becomes the default 0.
            std::optional<Json> picked = value ? pick_choice(*value, member.allowed) : std::nullopt;
            result[member.key] = picked ? *picked : defaults.at(member.key);
        }
    };
    add_choices(choices_before_colour);
    const Json* colour = find_member(*given, settings_key::LINE_COLOR);
    // The colour is open-ended, so it is checked by its form and not against a list of choices.
    result[settings_key::LINE_COLOR] =
        colour && is_colour_text(*colour) ? *colour : defaults.at(settings_key::LINE_COLOR);
    add_choices(choices_after_colour);
    return result;
}

}  // namespace stelvane
