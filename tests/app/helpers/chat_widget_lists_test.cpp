/*
 * Pins down how raw chat widget settings are turned into clean lists and one clean options object.
 * Each test places a raw JSON value under its settings key, hands the result to a single
 * normalizer and compares the returned JSON with exact expected content. The inputs mix good
 * entries with blanks, wrong types, duplicates and oversized texts, followed by enough generated
 * filler to run past the cap, so filtering, first-wins order and truncation are checked together.
 * The tests share only the default presets, and none needs another to run first.
 */
#include "app/helpers/chat_widget_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/helpers/chat_widget_config.h"
#include "base/json.h"
#include "support/json_helpers.h"

namespace stelvane {

namespace {

// The legacy nine-entry list without its 600. It is also the answer whenever no usable preset is
// left, so a change to the defaults must be made here too.
const Json kDefaultPresets = Json::parse("[1, 30, 60, 300, 1800, 3600, 86400, 604800]");

}  // namespace

// Entries are read leniently before they are judged: texts are trimmed and parsed, fractions lose
// their decimals and true counts as 1. Only values from 1 to 1209600 are kept, and the result is
// cut to eight. When nothing is kept, the defaults take over, so the result is not empty in these
// cases.
TEST(ChatWidgetLists, TimeoutPresets) {
    struct Case {
        const char* name;
        Json input;
        Json expected;
    };
    // Unlike the other lists here, presets are not deduplicated: ten equal values give eight equal
    // values, not one.
    Json ten_thirties = Json::array();
    for (int i = 0; i < 10; ++i) ten_thirties.push_back(30);
    // The legacy list is recognised after the entries are read, not by its raw form: " 1 ", 30.7
    // and "60" become 1, 30 and 60, null and 0 fall out, and what remains equals the legacy list,
    // so the defaults replace it. One further accepted value, the trailing 5, breaks that match:
    // the ten values are then merely cut to eight, which keeps 600 and loses 604800 and 5.
    const std::vector<Case> cases{
        {"legacy list", Json::parse("[1, 30, 60, 300, 600, 1800, 3600, 86400, 604800]"), kDefaultPresets},
        {"legacy list as texts, fractions and junk",
         Json::parse(R"([" 1 ", 30.7, null, "60", 300, 0, 600, 1800, 3600, 86400, 604800])"), kDefaultPresets},
        {"legacy list plus one", Json::parse("[1, 30, 60, 300, 600, 1800, 3600, 86400, 604800, 5]"),
         Json::parse("[1, 30, 60, 300, 600, 1800, 3600, 86400]")},
        {"repeats stay, cut to eight", ten_thirties, Json::parse("[30, 30, 30, 30, 30, 30, 30, 30]")},
        {"bounds and readings", Json::parse(R"([0, -5, 1209601, 1209600, " 45 ", 59.9, true])"),
         Json::parse("[1209600, 45, 59, 1]")},
        {"only rejected entries", Json::parse(R"([0, -1, "x", [], {}])"), kDefaultPresets},
        {"empty list", Json::array(), kDefaultPresets},
        {"a text", "1,2,3", kDefaultPresets},
        {"an object", Json::object(), kDefaultPresets},
        {"null", nullptr, kDefaultPresets},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_timeout_presets(with("timeoutPresetsSeconds", c.input)), c.expected) << c.name;
    }
    // A missing key must behave like the null case in the table.
    EXPECT_EQ(_timeout_presets(Json::object()), kDefaultPresets);

    // Gathering stops at twelve accepted values, so a legacy list hidden after
    // them is never seen.
    Json many = Json::parse("[2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2]");
    // The nine legacy values land at positions 13 to 21, behind the twelve accepted 2s, and the
    // eight-entry cut then leaves only 2s.
    for (int v : {1, 30, 60, 300, 600, 1800, 3600, 86400, 604800}) many.push_back(v);
    EXPECT_EQ(_timeout_presets(with("timeoutPresetsSeconds", many)), Json::parse("[2, 2, 2, 2, 2, 2, 2, 2]"));
}

// A button needs a text label and a text command that are not blank after trimming, and a command
// such as "not a command", with neither "/" nor "!" in front, is refused. Duplicates are found on
// label and command together, ignoring case, and the first spelling is the one kept.
TEST(ChatWidgetLists, ModerationButtons) {
    Json buttons = Json::parse(R"([
        {"label": "Warn", "command": " !warn {user} "},
        {"label": "warn", "command": "!WARN {USER}"},
        {"label": "No", "command": "not a command"},
        {"label": 3, "command": "!bad"},
        {"label": "Only label"},
        {"label": "   ", "command": "/x"}
    ])");
    // Only "Warn" survives from the six entries above, so the cap of eight leaves room for "Botón
    // 0" to "Botón 6". The additional "x" key must vanish, which the exact comparison of the
    // second button proves.
    for (int i = 0; i < 10; ++i) {
        buttons.push_back(Json{
            {"label", "Botón " + std::to_string(i)}, {"command", "/cmd " + std::to_string(i) + " {user}"}, {"x", 1}});
    }
    const Json result = _moderation_buttons(with("moderationButtons", buttons));
    ASSERT_EQ(result.size(), 8u);
    EXPECT_EQ(result[0], Json::parse(R"({"label": "Warn", "command": "!warn {user}"})"));
    EXPECT_EQ(result[1], Json::parse(R"({"label": "Botón 0", "command": "/cmd 0 {user}"})"));
    EXPECT_EQ(result[7]["label"], "Botón 6");

    // Equal labels alone do not make a duplicate: "Ban" and "BAN" carry different commands, so
    // both stay. A lone "/" is enough of a command to be accepted.
    const Json pairs = _moderation_buttons(with("moderationButtons", Json::parse(R"([
        {"label": "Ban", "command": "/ban {user}"}, {"label": "BAN", "command": "/ban {user} spam"},
        {"label": "Slash", "command": "/"}])")));
    EXPECT_EQ(pairs.size(), 3u);
    // A text is not split into buttons here; anything that isn't a list gives an empty list, with
    // no defaults behind it.
    EXPECT_EQ(_moderation_buttons(with("moderationButtons", "!warn")), Json::array());

    // Texts may hold NUL: two different pairs stay two buttons, a repeated one is dropped.
    const Json with_nul = _moderation_buttons(with("moderationButtons", Json::parse(R"([
        {"label": "a", "command": "/x\u0000/y"}, {"label": "a\u0000/x", "command": "/y"},
        {"label": "A\u0000/X", "command": "/Y"}])")));
    // A duplicate key made by joining label and command with a NUL would fail here: "a" with
    // "/x\0/y" and "a\0/x" with "/y" both join to "a\0/x\0/y". The parts must therefore be
    // compared separately. The third entry equals the second except for case, so two buttons
    // remain.
    ASSERT_EQ(with_nul.size(), 2u) << with_nul.dump();
    // The length is passed explicitly because building a string from the bare literal would stop
    // at the NUL and compare against "a" only.
    EXPECT_EQ(with_nul[1]["label"], std::string("a\0/x", 4));
}

// The trigger alone decides duplicates here, ignoring case: "/HOLA" is dropped although its
// replacement differs from that of "/hola". An entry whose trigger or replacement is blank after
// trimming is dropped as well.
TEST(ChatWidgetLists, ChatCommands) {
    Json commands = Json::parse(R"([
        {"trigger": "/hola", "replacement": "Hola {1+}"},
        {"trigger": "/HOLA", "replacement": "Duplicado"},
        {"trigger": "", "replacement": "No"},
        {"trigger": "/vacío", "replacement": "   "}
    ])");
    // With "/hola" already kept, the cap of 30 admits "/cmd0" to "/cmd28" and drops the remaining
    // eleven.
    for (int i = 0; i < 40; ++i)
        commands.push_back(Json{{"trigger", "/cmd" + std::to_string(i)}, {"replacement", "ok"}});
    const Json result = _chat_commands(with("chatCommands", commands));
    ASSERT_EQ(result.size(), 30u);
    EXPECT_EQ(result[0], Json::parse(R"({"trigger": "/hola", "replacement": "Hola {1+}"})"));
    EXPECT_EQ(result[1], Json::parse(R"({"trigger": "/cmd0", "replacement": "ok"})"));

    // Overlong texts are shortened, not refused: a trigger keeps 64 characters and a replacement
    // 500. The trigger is all "t", which also shows that no leading "/" is required, in contrast
    // to moderation commands.
    const Json cut = _chat_commands(with("chatCommands", Json::array({Json{{"trigger", std::string(70, 't')},
                                                                           {"replacement", std::string(600, 'r')}}})));
    EXPECT_EQ(cut[0]["trigger"], std::string(64, 't'));
    EXPECT_EQ(cut[0]["replacement"], std::string(500, 'r'));
}

// Terms are trimmed and deduplicated without regard to case, with the first spelling kept. Blank
// texts and the number 4 are dropped; numbers are not turned into text.
TEST(ChatWidgetLists, HighlightTerms) {
    Json terms = Json::parse(R"(["  Sponsor ", "sponsor", "", 4, "alert"])");
    // The 70 characters are cut to 60 and the term stays. Three terms are then in place before the
    // generated ones, so the cap of 20 is reached at "term-16".
    terms.push_back(std::string(70, 'x'));
    for (int i = 0; i < 30; ++i) terms.push_back("term-" + std::to_string(i));
    const Json result = _highlight_terms(with("highlightTerms", terms));
    ASSERT_EQ(result.size(), 20u);
    EXPECT_EQ(result[0], "Sponsor");
    EXPECT_EQ(result[1], "alert");
    EXPECT_EQ(result[2], std::string(60, 'x'));
    EXPECT_EQ(result[3], "term-0");

    // This setting also accepts one comma-separated text. Its pieces go through the same trimming,
    // blank removal and deduplication as list entries, so "UNO" falls to "uno" and stray commas
    // add nothing.
    EXPECT_EQ(_highlight_terms(with("highlightTerms", "uno, dos, UNO")), Json::parse(R"(["uno", "dos"])"));
    EXPECT_EQ(_highlight_terms(with("highlightTerms", ",,a,,")), Json::parse(R"(["a"])"));
    // Full case folding: "Straße" and "STRASSE" are one term.
    EXPECT_EQ(_highlight_terms(with("highlightTerms", Json::parse(R"(["Straße", "STRASSE", "ǅ", "ǆ"])"))),
              Json::parse(R"(["Straße", "ǅ"])"));
    // A number is neither a list nor a text, and a missing key supplies nothing either; both end
    // in an empty list.
    EXPECT_EQ(_highlight_terms(with("highlightTerms", 5)), Json::array());
    EXPECT_EQ(_highlight_terms(Json::object()), Json::array());
}

// Both ignore lists follow the same rules, so the loop runs them through the same input and names
// the key on failure.
TEST(ChatWidgetLists, IgnoredUserLists) {
    for (const char* key : {"ignoredChatUsers", "ignoredHighlightUsers"}) {
        Json users = Json::parse(R"([" Alice ", "alice", "", 4])");
        // "Alice" takes the first of the 200 places, which is why the last kept entry is
        // "user-198" and not "user-199".
        for (int i = 0; i < 250; ++i) users.push_back("user-" + std::to_string(i));
        const Json source = with(key, users);
        // Each key has its own normalizer. The key is a C string, so it is wrapped in std::string
        // to compare its characters; a plain == would compare pointers.
        const Json result =
            std::string(key) == "ignoredChatUsers" ? _ignored_chat_users(source) : _ignored_highlight_users(source);
        ASSERT_EQ(result.size(), 200u) << key;
        EXPECT_EQ(result[0], "Alice") << key;
        EXPECT_EQ(result[1], "user-0") << key;
        EXPECT_EQ(result[199], "user-198") << key;
    }
    // Neither list splits a text nor strips "@".
    EXPECT_EQ(_ignored_chat_users(with("ignoredChatUsers", "a, b")), Json::array());
    EXPECT_EQ(_ignored_highlight_users(with("ignoredHighlightUsers", "a, b")), Json::array());
    EXPECT_EQ(_ignored_chat_users(with("ignoredChatUsers", Json::parse(R"(["@bob"])"))), Json::parse(R"(["@bob"])"));
    // A name of 60 characters is cut to 50 and kept.
    EXPECT_EQ(_ignored_chat_users(with("ignoredChatUsers", Json::array({std::string(60, 'u')})))[0],
              std::string(50, 'u'));
}

// Usernames are trimmed and lose all leading "@" signs before they are checked and compared, so
// "@@bob" becomes "bob", "@" becomes blank and is dropped, and "alice" collides with the earlier "
// @Alice ". An entry also needs a text nickname: a missing one and the number 7 both lose the
// entry.
TEST(ChatWidgetLists, Nicknames) {
    Json entries = Json::parse(R"([
        {"username": " @Alice ", "nickname": " Ali ", "regex": true, "caseSensitive": true, "extra": 1},
        {"username": "alice", "nickname": "Duplicado"},
        {"username": "", "nickname": "Inválido"},
        {"username": "@@bob", "nickname": "Bobby", "regex": "yes"},
        {"username": "@", "nickname": "solo arroba"},
        {"username": "carol"},
        {"username": "dave", "nickname": 7}
    ])");
    for (int i = 0; i < 250; ++i) {
        entries.push_back(Json{{"username", "user-" + std::to_string(i)}, {"nickname", "Alias " + std::to_string(i)}});
    }
    const Json result = _nicknames(with("nicknames", entries));
    // Alice and bob come first, so the cap of 200 is filled by "user-0" to "user-197".
    ASSERT_EQ(result.size(), 200u);
    EXPECT_EQ(result[0],
              Json::parse(R"({"username": "Alice", "nickname": "Ali", "regex": true, "caseSensitive": true})"));
    // Flags are read by truthiness, so the text "yes" switches regex on, while a missing flag is
    // written out as false. Every kept entry therefore has the same four keys, and "extra" is
    // gone.
    EXPECT_EQ(result[1],
              Json::parse(R"({"username": "bob", "nickname": "Bobby", "regex": true, "caseSensitive": false})"));
    EXPECT_EQ(result[2],
              Json::parse(R"({"username": "user-0", "nickname": "Alias 0", "regex": false, "caseSensitive": false})"));
}

// Rules are cleaned group by group. The four known groups are returned even when empty, and an
// unknown group such as "other" is dropped. A rule needs a text pattern that is not blank; the
// other fields are filled in when missing.
TEST(ChatWidgetLists, HighlightRules) {
    const Json source = with("highlightRules", Json::parse(R"({
        "messages": [
            {"pattern": "  raid|sub ", "regex": true, "color": "#43d9b5", "flash": true, "extra": 1},
            {"pattern": "", "color": "bad"},
            {"pattern": 5},
            "not an object"
        ],
        "users": [{"pattern": "Alice", "caseSensitive": true, "showWidget": false}],
        "badges": [{"pattern": "moderator", "playSound": true, "color": "nope"}],
        "blacklistedUsers": [{"pattern": "spammer", "enabled": false}],
        "other": [{"pattern": "dropped"}]
    })"));
    const Json result = _highlight_rules(source);
    // The whole object is compared, so the defaults are fixed too: enabled and showWidget start as
    // true, regex, caseSensitive, flash and playSound as false, and the color as "#ffd45d". The
    // badge's color "nope" falls back to that default without costing the rule.
    EXPECT_EQ(result, Json::parse(R"({
        "messages": [{"pattern": "raid|sub", "enabled": true, "regex": true, "caseSensitive": false,
                      "color": "#43d9b5", "showWidget": true, "flash": true, "playSound": false}],
        "users": [{"pattern": "Alice", "enabled": true, "regex": false, "caseSensitive": true,
                   "color": "#ffd45d", "showWidget": false, "flash": false, "playSound": false}],
        "badges": [{"pattern": "moderator", "enabled": true, "regex": false, "caseSensitive": false,
                    "color": "#ffd45d", "showWidget": true, "flash": false, "playSound": true}],
        "blacklistedUsers": [{"pattern": "spammer", "enabled": false, "regex": false, "caseSensitive": false,
                              "color": "#ffd45d", "showWidget": true, "flash": false, "playSound": false}]
    })"));

    const Json lenient = _highlight_rules(with("highlightRules", Json::parse(R"({
        "messages": [{"pattern": "a", "enabled": 0}, {"pattern": "b", "enabled": null, "regex": "yes"},
                     {"pattern": "c", "color": "#ABCDEF"}, {"pattern": "d", "color": "#abc"},
                     {"pattern": "e", "color": " #abcdef"}, {"pattern": "f", "color": "#abcdeg"}],
        "users": {"pattern": "object, not list"},
        "badges": [{"pattern": "b1"}]
    })")));
    // The enabled flag differs from the other switches: 0 and null leave the rule on, whereas
    // false turned "spammer" off above. Reading it by plain truthiness would silently disable such
    // rules.
    EXPECT_EQ(lenient["messages"][0]["enabled"], true);
    EXPECT_EQ(lenient["messages"][1]["enabled"], true);
    EXPECT_EQ(lenient["messages"][1]["regex"], true);
    // A color of "#" and six hex digits passes in either case and keeps its spelling.
    EXPECT_EQ(lenient["messages"][2]["color"], "#ABCDEF");
    // Three near misses take the default color: "#abc" is too short, " #abcdef" has a leading
    // space that is not trimmed, and "#abcdeg" ends in a letter outside hex.
    for (int i = 3; i < 6; ++i) EXPECT_EQ(lenient["messages"][i]["color"], "#ffd45d") << i;
    // A group of the wrong type becomes an empty list and leaves its neighbours untouched.
    EXPECT_EQ(lenient["users"], Json::array());
    EXPECT_EQ(lenient["badges"].size(), 1u);
    EXPECT_EQ(lenient["blacklistedUsers"], Json::array());

    const Json empty_groups = Json::parse(R"({"messages": [], "users": [], "badges": [], "blacklistedUsers": []})");
    // Even when the setting itself is a list or is missing, the four group keys are there, so a
    // reader can index them without checking first.
    EXPECT_EQ(_highlight_rules(with("highlightRules", Json::array({1}))), empty_groups);
    EXPECT_EQ(_highlight_rules(Json::object()), empty_groups);

    // Each group has its own cap of 100, so both groups reach it from the same input. The long
    // pattern sits at position 151, beyond the cap, and is therefore tested alone below.
    Json many = Json::array();
    for (int i = 0; i < 150; ++i) many.push_back(Json{{"pattern", "same"}});
    many.push_back(Json{{"pattern", std::string(130, 'p')}});
    const Json capped = _highlight_rules(with("highlightRules", Json{{"users", many}, {"badges", many}}));
    EXPECT_EQ(capped["users"].size(), 100u);  // equal rules may repeat
    EXPECT_EQ(capped["badges"].size(), 100u);
    // The 130-character pattern is cut to 120 and its rule is kept.
    const Json long_pattern = _highlight_rules(with("highlightRules", Json{{"messages", Json::array({many.back()})}}));
    EXPECT_EQ(long_pattern["messages"][0]["pattern"], std::string(120, 'p'));
}

TEST(ChatWidgetLists, ExperienceKeepsAllowedValuesOnly) {
    const Json& defaults = DEFAULT_CHAT_WIDGET_SETTINGS()["experience"];
    // Nine valid choices and one unknown key; the remaining settings are left out on purpose.
    const Json result = _experience(with("experience", Json::parse(R"({
        "pauseOnHover": true, "messageMaxLines": 5, "lineStyle": "dashed", "lineColor": "#12abEF",
        "emoteSize": "large", "linkThumbnailSize": "off", "streamerMode": "always",
        "timestampFormat": "h:mm:ss", "messageOverflow": "collapse", "unknown": 1})")));
    // Starting from the defaults also checks the settings the input left out, and an "unknown" key
    // that slipped through would break the equality.
    Json expected = defaults;
    expected["pauseOnHover"] = true;
    expected["messageMaxLines"] = 5;
    expected["lineStyle"] = "dashed";
    expected["lineColor"] = "#12abEF";
    expected["emoteSize"] = "large";
    expected["linkThumbnailSize"] = "off";
    expected["streamerMode"] = "always";
    expected["timestampFormat"] = "h:mm:ss";
    expected["messageOverflow"] = "collapse";
    EXPECT_EQ(unordered(result), unordered(expected));  // order is checked below

    std::vector<std::string> built_order;
    for (const auto& item : result.items()) built_order.push_back(item.key());
    // The built object has an order of its own, switches first and then the choice settings,
    // whatever order the input used. Here messageMaxLines is second in the input but eighteenth in
    // the result.
    const std::vector<std::string> expected_order{"pauseOnHover",
                                                  "pauseOnScroll",
                                                  "allowDuplicateMessages",
                                                  "showMessageLengthWhileTyping",
                                                  "showInputWhenEmpty",
                                                  "showDeletedMessages",
                                                  "separateMessages",
                                                  "enableEmotes",
                                                  "animateEmotes",
                                                  "animateEmotesWhenFocused",
                                                  "zeroWidthEmotes",
                                                  "removeSpacesBetweenEmotes",
                                                  "hideUsercardsInStreamerMode",
                                                  "hideLinkPreviewsInStreamerMode",
                                                  "hideModerationInStreamerMode",
                                                  "messageOverflow",
                                                  "timestampFormat",
                                                  "messageMaxLines",
                                                  "lineStyle",
                                                  "lineColor",
                                                  "emoteSize",
                                                  "linkThumbnailSize",
                                                  "streamerMode"};
    EXPECT_EQ(built_order, expected_order);

    // A value that isn't an object gives the defaults unchanged. Comparing the dumped text makes
    // key order count as well.
    for (const Json& value : {Json(), Json::array(), Json("text")}) {
        const Json copy = _experience(with("experience", value));
        EXPECT_EQ(copy.dump(), defaults.dump()) << value.dump();  // default order too
    }
    EXPECT_EQ(_experience(Json::object()).dump(), defaults.dump());
}

// Each case sets a single key, so a refused value can be seen to affect that key alone.
TEST(ChatWidgetLists, ExperienceRejectedValuesTakeTheirDefaults) {
    struct Case {
        const char* key;
        Json input;
        Json expected;
    };
    // Choices must match exactly: neither the capital in "Collapse" nor the space in " collapse"
    // is forgiven. Line counts accept whole JSON numbers from the allowed set, so 8.0 passes as 8
    // while 4, 3.5, "5" and true give 0. Switches do not interpret words: pauseOnHover given "no"
    // comes out true.
    const std::vector<Case> cases{
        {"messageOverflow", "Collapse", "highlight"},
        {"messageOverflow", " collapse", "highlight"},
        {"messageMaxLines", 4, 0},
        {"messageMaxLines", "5", 0},
        {"messageMaxLines", true, 0},
        {"messageMaxLines", 8.0, 8},
        {"messageMaxLines", 3.5, 0},
        {"lineColor", "#fff", "#5a4a74"},
        {"lineColor", 123, "#5a4a74"},
        {"streamerMode", Json::array({"always"}), "off"},
        {"emoteSize", nullptr, "default"},
        {"timestampFormat", 1, "h:mm"},
        {"pauseOnScroll", nullptr, false},
        {"pauseOnHover", "no", true},
        {"enableEmotes", 0, false},
    };
    for (const Case& c : cases) {
        const Json result = _experience(with("experience", Json{{c.key, c.input}}));
        EXPECT_EQ(result[c.key], c.expected) << c.key << " = " << c.input.dump();
        // JSON numbers compare equal across types, so 8.0 would pass the check above. This one
        // makes sure that the stored value really is an integer.
        if (c.expected.is_number()) {
            EXPECT_TRUE(result[c.key].is_number_integer()) << c.key;
        }
    }
}

}  // namespace stelvane
