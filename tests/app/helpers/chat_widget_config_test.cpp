/*
 * Checks how chat widget settings are brought into their normal form and how that form is stored.
 * The first cases pass hand-made values through the normaliser and compare the result with the
 * defaults, the bounds table or a row's expected value; one case covers the rule that decides
 * which events reveal the widget. The file cases save to and load from temp folders, and read the
 * raw bytes or the captured log where the loaded value alone would not tell enough. Loading and
 * saving both yield the normal form, so a saved file loads back unchanged.
 */
#include "app/helpers/chat_widget_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/log_capture.h"
#include "support/json_helpers.h"
#include "support/temp_dir.h"

namespace stelvane {

namespace {

// Binary mode keeps line endings as stored, which a byte-for-byte comparison needs. A file that
// cannot be opened gives an empty string, so a caller should rule that out before comparing two
// files.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Iteration order is unspecified, which does no harm while the callers expect a single entry; a
// longer expected list would need sorting first.
std::vector<std::string> folder_entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

// The position matters as well as the name, because keys_of results are compared with this list as
// a whole. A new member must be inserted where the defaults have it.
const std::vector<std::string> kMemberOrder{"enabled",
                                            "pinned",
                                            "autoRevealOnEvent",
                                            "autoHideDelaySeconds",
                                            "anchorSide",
                                            "screenName",
                                            "widthPx",
                                            "heightPx",
                                            "topOffsetPx",
                                            "backgroundTransparencyPercent",
                                            "idleFadeEnabled",
                                            "idleOpacityPercent",
                                            "highlightTerms",
                                            "highlightRegex",
                                            "highlightCaseSensitive",
                                            "ignoredHighlightUsers",
                                            "nicknames",
                                            "timeoutPresetsSeconds",
                                            "moderationButtons",
                                            "chatCommands",
                                            "chatCommandsMatchEnd",
                                            "slowMode",
                                            "slowModeWaitTime",
                                            "followerMode",
                                            "followerModeDuration",
                                            "subscriberMode",
                                            "emoteMode",
                                            "uniqueChatMode",
                                            "linkPreviewsEnabled",
                                            "linkPreviewThumbnails",
                                            "highlightSoundWhenFocused",
                                            "highlightFlashWhenFocused",
                                            "highlightRules",
                                            "ignoredChatUsers",
                                            "showReplyContext",
                                            "showReplyButton",
                                            "showTimestamps",
                                            "smoothScrollOnNewMessages",
                                            "mentionAutocompleteEnabled",
                                            "emoteAutocompleteEnabled",
                                            "experience"};

}  // namespace

TEST(ChatWidgetSettings, NonObjectsGiveExactlyTheDefaultsInTableOrder) {
    const Json& defaults = DEFAULT_CHAT_WIDGET_SETTINGS();
    EXPECT_EQ(keys_of(defaults), kMemberOrder);
    EXPECT_EQ(defaults["autoHideDelaySeconds"], 8);
    EXPECT_EQ(defaults["timeoutPresetsSeconds"], Json::parse("[1,30,60,300,1800,3600,86400,604800]"));
    EXPECT_EQ(keys_of(defaults["highlightRules"]),
              (std::vector<std::string>{"messages", "users", "badges", "blacklistedUsers"}));
    EXPECT_EQ(defaults["experience"].size(), 23u);
    for (const Json& value : {Json(), Json::parse("[1,2]"), Json(3), Json("text"), Json(true)}) {
        const Json normalized = normalize_chat_widget_settings(value);
        EXPECT_EQ(normalized, defaults) << value.dump();
        EXPECT_EQ(keys_of(normalized), kMemberOrder);
    }
}

// A number is read first and clamped afterwards, while input that is no number takes the default.
// So the text -7 becomes 1, the lower bound of autoHideDelaySeconds, but 12.5 as text gives its
// default 8. Numeric fractions are cut, 520.9 to 520, and booleans count as 1 or 0: true for
// widthPx becomes 1 and then 300.
TEST(ChatWidgetSettings, IntegerMembersAreReadLenientlyAndClamped) {
    struct Case {
        const char* key;
        Json input;
        std::int64_t expected;
    };
    const std::vector<Case> cases{
        {"autoHideDelaySeconds", 0, 1},
        {"autoHideDelaySeconds", 99999, 3600},
        {"autoHideDelaySeconds", " 12 ", 12},
        {"autoHideDelaySeconds", "-7", 1},
        {"autoHideDelaySeconds", "12.5", 8},
        {"autoHideDelaySeconds", "1e3", 8},
        {"autoHideDelaySeconds", "", 8},
        {"autoHideDelaySeconds", nullptr, 8},
        {"autoHideDelaySeconds", Json::array(), 8},
        {"autoHideDelaySeconds", Json::object(), 8},
        {"widthPx", 50, 300},
        {"widthPx", 520.9, 520},
        {"widthPx", "abc", 412},
        {"widthPx", true, 300},
        {"heightPx", 9999, 1400},
        {"topOffsetPx", -4, 0},
        {"topOffsetPx", -0.5, 0},
        {"backgroundTransparencyPercent", 120, 100},
        {"backgroundTransparencyPercent", false, 0},
        {"idleOpacityPercent", 0, 10},
        {"slowModeWaitTime", 999, 120},
        {"followerModeDuration", -1, 0},
        {"followerModeDuration", 129600, 129600},
        // Beyond 64 bits the value still goes to the nearest bound, not the default.
        {"followerModeDuration", Json::parse("123456789012345678901234567890"), 129600},
        {"followerModeDuration", "99999999999999999999999", 129600},
        {"topOffsetPx", Json::parse("-1e300"), 0},
        {"widthPx", Json::parse("18446744073709551615"), 900},
    };
    for (const Case& c : cases) {
        const Json result = normalize_chat_widget_settings(with(c.key, c.input));
        EXPECT_EQ(result[c.key], c.expected) << c.key << " = " << c.input.dump();
        // JSON numbers compare equal across types, so 520.0 would pass the check above; this one
        // insists on a stored integer.
        EXPECT_TRUE(result[c.key].is_number_integer()) << c.key;
    }
}

TEST(ChatWidgetSettings, BoundsTableIsPublicAndHoldsEveryDefault) {
    EXPECT_EQ(chat_widget_setting_bounds("widthPx"), std::make_pair(std::int64_t{300}, std::int64_t{900}));
    EXPECT_EQ(chat_widget_setting_bounds("enabled"), std::nullopt);
    for (const auto& bound : CHAT_WIDGET_SETTING_BOUNDS) {
        // at throws for an unknown key, so a bounds entry without a matching default fails the
        // test too.
        const auto value = DEFAULT_CHAT_WIDGET_SETTINGS().at(std::string(bound.key)).get<std::int64_t>();
        EXPECT_GE(value, bound.minimum) << bound.key;
        EXPECT_LE(value, bound.maximum) << bound.key;
    }
}

// The side is trimmed and matched without regard to case, and falls back to right. The screen name
// is trimmed, then cut to 200 code points; a non-text value gives an empty name. Flags follow
// truthiness rather than meaning: non-empty text is true, even when it reads false or 0, as is the
// list [0], while 0, null and an empty object are false.
TEST(ChatWidgetSettings, SideScreenNameAndFlagRules) {
    struct Case {
        const char* key;
        Json input;
        Json expected;
    };
    const std::string long_name(250, 'x');
    std::string accented;
    // Each é takes two bytes in UTF-8, so the input has 500 bytes; a cut at 200 bytes would leave
    // 100 letters instead of 200.
    for (int i = 0; i < 250; ++i) accented += "é";
    std::string accented_200;
    for (int i = 0; i < 200; ++i) accented_200 += "é";
    const std::vector<Case> cases{
        {"anchorSide", " LEFT ", "left"},
        {"anchorSide", "Right", "right"},
        {"anchorSide", "top", "right"},
        {"anchorSide", 2, "right"},
        {"anchorSide", nullptr, "right"},
        {"screenName", "  \\\\.\\DISPLAY2  ", "\\\\.\\DISPLAY2"},
        {"screenName", "\u3000HDMI-1\t", "HDMI-1"},
        {"screenName", 2, ""},
        {"screenName", long_name, std::string(200, 'x')},
        {"screenName", accented, accented_200},                                      // code points, not bytes
        {"screenName", std::string(199, 'a') + "  b", std::string(199, 'a') + " "},  // not trimmed after the cut
        {"autoRevealOnEvent", false, false},
        {"autoRevealOnEvent", nullptr, false},
        {"showTimestamps", nullptr, false},
        {"highlightRegex", 1, true},
        {"highlightCaseSensitive", "yes", true},
        {"slowMode", "false", true},
        {"emoteMode", "0", true},
        {"uniqueChatMode", 0, false},
        {"followerMode", Json::object(), false},
        {"subscriberMode", Json::parse("[0]"), true},
        {"chatCommandsMatchEnd", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_chat_widget_settings(with(c.key, c.input))[c.key], c.expected)
            << c.key << " = " << c.input.dump();
    }
    // An absent flag takes its default, which differs from null above: autoRevealOnEvent is true
    // when missing and false when null.
    const Json empty = normalize_chat_widget_settings(Json::object());
    EXPECT_EQ(empty["autoRevealOnEvent"], true);
    EXPECT_EQ(empty["chatCommandsMatchEnd"], false);
}

TEST(ChatWidgetSettings, TwitchModesKeepTheirValuesWithinTwitchRanges) {
    const Json result = normalize_chat_widget_settings(Json::parse(R"({
        "slowMode": true, "followerMode": true, "subscriberMode": true, "emoteMode": true,
        "uniqueChatMode": true, "slowModeWaitTime": 999, "followerModeDuration": -1})"));
    for (const char* key : {"slowMode", "followerMode", "subscriberMode", "emoteMode", "uniqueChatMode"}) {
        EXPECT_EQ(result[key], true) << key;
    }
    EXPECT_EQ(result["slowModeWaitTime"], 120);
    EXPECT_EQ(result["followerModeDuration"], 0);
}

TEST(ChatWidgetSettings, UnwrapsOneChatWidgetLevelOnly) {
    // widthPx stays at its default here: once a wrapper object is found, members beside it are
    // ignored, so the outer 500 is lost.
    Json expected = DEFAULT_CHAT_WIDGET_SETTINGS();
    expected["enabled"] = true;
    expected["pinned"] = true;
    expected["autoHideDelaySeconds"] = 12;
    EXPECT_EQ(
        normalize_chat_widget_settings(Json::parse(
            R"({"chatWidget": {"enabled": true, "pinned": true, "autoHideDelaySeconds": "12"}, "widthPx": 500})")),
        expected);

    // A text wrapper is no wrapper: the top level is read flat.
    const Json flat = normalize_chat_widget_settings(Json::parse(R"({"chatWidget": "x", "widthPx": 500})"));
    EXPECT_EQ(flat["widthPx"], 500);

    // The inner chatWidget is just an unknown member of the unwrapped object. It is dropped
    // together with its enabled flag, and the defaults remain.
    const Json twice =
        normalize_chat_widget_settings(Json::parse(R"({"chatWidget": {"chatWidget": {"enabled": true}}})"));
    EXPECT_EQ(twice, DEFAULT_CHAT_WIDGET_SETTINGS());

    const Json unknown = normalize_chat_widget_settings(Json::parse(R"({"enabled": true, "bogus": 1})"));
    EXPECT_EQ(keys_of(unknown), kMemberOrder);
}

// The flag is looked at as well as the event name: missing means on, null or false means off. The
// name is trimmed but matched case-sensitively, so a padded twitch:activity reveals the widget and
// Twitch:Activity does not. A plain chat message does not reveal it either.
TEST(ChatWidgetSettings, AutoRevealRule) {
    struct Case {
        Json settings;
        Json event;
        bool expected;
    };
    const Json off = Json{{"autoRevealOnEvent", false}};
    const std::vector<Case> cases{
        {Json::object(), "twitch:activity", true},
        {Json::object(), "twitch:automod:held", true},
        {Json::object(), "twitch:whisper:received", true},
        {Json::object(), "conversation:approval:required", true},
        {Json::object(), "twitch:chat:notification", true},
        {Json::object(), "conversation:assistant:message", true},
        {Json::object(), "conversation:error", true},
        {Json::object(), "twitch:chat:message", false},
        {Json::object(), "  twitch:activity \n", true},
        {Json::object(), "Twitch:Activity", false},
        {Json::object(), nullptr, false},
        {Json::object(), "", false},
        {off, "twitch:activity", false},
        {Json{{"autoRevealOnEvent", nullptr}}, "twitch:activity", false},
        {Json(), "twitch:activity", true},  // not an object: read as empty settings
        // Callers pass the normalised object; a wrapper is not looked into.
        {Json{{"chatWidget", off}}, "twitch:activity", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chat_widget_auto_reveals_for_event(c.settings, c.event), c.expected)
            << c.settings.dump() << " / " << c.event.dump();
    }
}

TEST(ChatWidgetConfigFile, SaveWritesTheExactFileFormatAndLoadReadsItBack) {
    TempDir tmp;
    const std::string dir = tmp.file("nested/config");  // does not exist yet
    // Only some members are given, so the save has to fill in the others from the defaults, and it
    // has to leave out notAMember.
    Json changes = Json::parse(R"({
        "enabled": true, "pinned": false, "autoRevealOnEvent": false, "autoHideDelaySeconds": 24,
        "anchorSide": "left", "widthPx": 520, "heightPx": 640, "topOffsetPx": 64,
        "backgroundTransparencyPercent": 42, "idleFadeEnabled": true, "idleOpacityPercent": 35,
        "highlightTerms": ["café", "raid \"x\""], "notAMember": 1})");
    changes["screenName"] = "Pantalla Ñ “DP-1”";
    ASSERT_TRUE(save_chat_widget_config(dir, changes));

    // Written by Python's json.dumps(indent=2, ensure_ascii=False) from the same values.
    const std::string expected_bytes =
        read_bytes(std::string(STELVANE_TEST_FIXTURES) + "/settings/chat_widget_config.golden.json");
    // Two unreadable files would both come back empty and compare equal, so the fixture must be
    // shown to have content.
    ASSERT_FALSE(expected_bytes.empty());
    EXPECT_EQ(read_bytes(chat_widget_config_path(dir)), expected_bytes);
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"chat_widget_config.json"});

    // The expected value is the defaults overlaid with the known changes. The unknown member must
    // be erased first, or the loop would add it.
    Json expected = DEFAULT_CHAT_WIDGET_SETTINGS();
    Json known = changes;
    known.erase("notAMember");
    for (const auto& item : known.items()) expected[item.key()] = item.value();
    // Capture starts after the save, so the check at the end concerns messages from the load
    // alone.
    LogCapture logs;
    const Json loaded = load_chat_widget_config(dir);
    // A stored experience record comes back in its build order.
    EXPECT_EQ(unordered(loaded), unordered(expected));
    EXPECT_EQ(keys_of(loaded), kMemberOrder);
    EXPECT_EQ(loaded["screenName"], "Pantalla Ñ “DP-1”");
    EXPECT_EQ(loaded["highlightTerms"], Json::parse(R"(["café", "raid \"x\""])"));
    EXPECT_TRUE(logs.records().empty()) << logs.dump();
}

// Normalising a normalised value changes nothing: what a save wrote loads
// back as itself, and saving that again writes the same file.
TEST(ChatWidgetConfigFile, LoadSaveLoadIsStable) {
    // Terms are cut at 60 characters and names at 50. The 61 characters here become 59 letters and
    // a space, and that space is trimmed again; without the second trim, another load would
    // shorten the value and the file would not be stable.
    const std::string long_term = std::string(59, 't') + " x";  // the cut ends on the space
    const std::string long_nick = std::string(49, 'n') + " y";
    struct Case {
        const char* member;
        Json stored;
        Json loaded;
    };
    // Leading @ signs and white space are removed in any mixture, so a username of nothing else
    // becomes empty and its entry is dropped, as with nadie. Entries also gain regex and
    // caseSensitive as false when these are missing.
    const std::vector<Case> cases{
        {"nicknames", Json::parse(R"([{"username": "@ @Straße", "nickname": " Calle "}])"),
         Json::parse(R"([{"username": "Straße", "nickname": "Calle", "regex": false, "caseSensitive": false}])")},
        {"nicknames", Json::parse(R"([{"username": " @\t@@ \n@ana", "nickname": "Ana"}])"),
         Json::parse(R"([{"username": "ana", "nickname": "Ana", "regex": false, "caseSensitive": false}])")},
        {"nicknames",
         Json::parse(R"([{"username": "@ @ ", "nickname": "nadie"}, {"username": "@bob", "nickname": "B"}])"),
         Json::parse(R"([{"username": "bob", "nickname": "B", "regex": false, "caseSensitive": false}])")},
        {"nicknames", Json::array({Json{{"username", "@" + long_nick}, {"nickname", long_nick}}}),
         Json::array({Json{{"username", std::string(49, 'n')},
                           {"nickname", std::string(49, 'n')},
                           {"regex", false},
                           {"caseSensitive", false}}})},
        {"highlightTerms", Json::array({long_term}), Json::array({std::string(59, 't')})},
        {"ignoredChatUsers", Json::array({std::string(49, 'u') + " v"}), Json::array({std::string(49, 'u')})},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        ASSERT_TRUE(save_chat_widget_config(tmp.path(), Json{{c.member, c.stored}})) << c.member;
        // What the save wrote is already the normal form.
        const auto written = [&] {
            // Reads the file directly, because loading normalises as well and would hide a save
            // that wrote the raw value. The file is parsed anew on each call, so the call after
            // the second save sees the new content.
            return Json::parse(read_bytes(chat_widget_config_path(tmp.path())))["chatWidget"][c.member];
        };
        EXPECT_EQ(written(), c.loaded) << c.member << " " << c.stored.dump();
        const Json first = load_chat_widget_config(tmp.path());
        EXPECT_EQ(first[c.member], c.loaded) << c.member << " " << c.stored.dump();
        ASSERT_TRUE(save_chat_widget_config(tmp.path(), first));
        EXPECT_EQ(written(), c.loaded) << c.stored.dump();
        EXPECT_EQ(load_chat_widget_config(tmp.path()), first) << c.stored.dump();
    }
}

TEST(ChatWidgetConfigFile, LoadFallsBackToDefaults) {
    // Depth alone makes this text fail: the loader must reject it with a warning and not exhaust
    // the stack. The string has to outlive the table below, which keeps only a pointer to its
    // characters.
    const std::string too_deep = "{\"chatWidget\": {\"highlightTerms\": " + deeply_nested(100000) + "}}";
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        // Marks content that cannot be parsed. Valid JSON of the wrong kind, such as a list, is
        // set aside without this message.
        bool warns;
        // True for a present file that gives no settings object; a missing file is ordinary and
        // logs nothing.
        bool set_aside;
    };
    const std::vector<Case> cases{
        {"missing file", nullptr, false, false},
        {"invalid JSON", "{\"chatWidget\": {\"enabled\": tr", true, true},
        {"not UTF-8", "{\"chatWidget\": {\"screenName\": \"\xff\xfe\"}}", true, true},
        {"a JSON list", "[1, 2, 3]", false, true},
        {"a JSON text", "\"hello\"", false, true},
        {"nested too deep", too_deep.c_str(), true, true},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        if (c.content) tmp.write(CHAT_WIDGET_CONFIG_FILENAME, c.content);
        LogCapture logs;
        // Loading also moves a bad file away, so the checks on the folder must follow this call.
        EXPECT_EQ(load_chat_widget_config(tmp.path()), DEFAULT_CHAT_WIDGET_SETTINGS()) << c.name;
        EXPECT_EQ(logs.contains_substring("[CHAT_WIDGET] No se pudo cargar " + chat_widget_config_path(tmp.path())),
                  c.warns)
            << c.name << ": " << logs.dump();
        if (!c.set_aside) {
            EXPECT_TRUE(logs.records().empty()) << c.name << ": " << logs.dump();
        }
        // Never repaired in place: kept whole beside, so the next save's
        // defaults cannot take the streamer's settings with them.
        if (c.set_aside) {
            EXPECT_FALSE(std::filesystem::exists(tmp.file(CHAT_WIDGET_CONFIG_FILENAME))) << c.name;
            EXPECT_EQ(tmp.read(std::string(CHAT_WIDGET_CONFIG_FILENAME) + ".corrupt"), c.content) << c.name;
            EXPECT_TRUE(logs.contains_substring("[CHAT_WIDGET] Archivo dañado guardado aparte como ")) << logs.dump();
        }
    }
}

TEST(ChatWidgetConfigFile, LoadAcceptsTheFlatShape) {
    TempDir tmp;
    // Members sit at the top level without a wrapper, and the CRLF line ends must not disturb
    // parsing.
    tmp.write(CHAT_WIDGET_CONFIG_FILENAME, "{\r\n  \"enabled\": true,\r\n  \"widthPx\": 333\r\n}");
    const Json loaded = load_chat_widget_config(tmp.path());
    EXPECT_EQ(loaded["enabled"], true);
    EXPECT_EQ(loaded["widthPx"], 333);
}

TEST(ChatWidgetConfigFile, ACorruptFileIsReplacedByTheNextSave) {
    // No load comes before the save, so saving must cope with unreadable content by itself.
    for (const std::string& content : {std::string("{garbage"), "{\"chatWidget\": " + deeply_nested(100000) + "}"}) {
        TempDir tmp;
        tmp.write(CHAT_WIDGET_CONFIG_FILENAME, content);
        ASSERT_TRUE(save_chat_widget_config(tmp.path(), Json{{"enabled", true}}));
        EXPECT_EQ(load_chat_widget_config(tmp.path())["enabled"], true);
    }
}

TEST(ChatWidgetConfigFile, AFailedSaveLogsKeepsTheFolderCleanAndReturnsFalse) {
    TempDir tmp;
    // The target path is a folder, so the rename onto it cannot succeed.
    std::filesystem::create_directories(chat_widget_config_path(tmp.path()));
    // A folder with content cannot be replaced by a rename, and the file later shows that the save
    // did not clear it out of the way.
    tmp.write(std::string(CHAT_WIDGET_CONFIG_FILENAME) + "/keep.txt", "x");
    LogCapture logs;
    EXPECT_FALSE(save_chat_widget_config(tmp.path(), Json{{"enabled", true}}));
    EXPECT_TRUE(logs.contains_substring("[CHAT_WIDGET] No se pudo guardar " + chat_widget_config_path(tmp.path())))
        << logs.dump();
    // Nothing but the blocking folder is left, so no temporary file survives the failure.
    EXPECT_EQ(folder_entries(tmp.path()), std::vector<std::string>{CHAT_WIDGET_CONFIG_FILENAME});
    EXPECT_EQ(tmp.read(std::string(CHAT_WIDGET_CONFIG_FILENAME) + "/keep.txt"), "x");

    // The config folder itself cannot be created (a file stands in its way).
    tmp.write("blocker", "");
    // The failure must come back as false; an exception escaping here would fail the test.
    EXPECT_FALSE(save_chat_widget_config(tmp.file("blocker/config"), Json::object()));
}

}  // namespace stelvane
