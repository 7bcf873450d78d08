// The typed readers and writers of the island's and the chat panel's
// settings, which every window, menu and tray entry goes through: each must
// give the member's default when it is missing, of the wrong kind or the
// record is no object, and hold bounded values to their bounds. The list of
// names must cover every member the records are built with.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "app/helpers/chat_widget_config.h"
#include "app/helpers/settings_keys.h"
#include "app/helpers/widget_config.h"
#include "app/helpers/widget_preferences.h"
#include "base/json.h"

namespace stelvane {

namespace {

Json parse(const char* text) {
    return Json::parse(text);
}

// The names settings_keys.h writes out, read from its text.
std::set<std::string> listed_names() {
    // The path is joined from string literals at compile time, so the test needs the source tree
    // when it runs. If the file can't be opened the set comes out empty, and the name checks below
    // then fail instead of passing quietly.
    std::ifstream in(STELVANE_SOURCE_DIR "/src/app/helpers/settings_keys.h");
    std::ostringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    std::set<std::string> names;
    // For a line such as x = "widthPx", at is the position of the equals sign, at + 3 that of the
    // w, and the next quote ends the name. A name written with other spacing, or on the line after
    // its equals sign, would not be found, so the header must keep this form.
    for (std::size_t at = all.find("= \""); at != std::string::npos; at = all.find("= \"", at + 1)) {
        const std::size_t begin = at + 3;
        names.insert(all.substr(begin, all.find('"', begin) - begin));
    }
    return names;
}

}  // namespace

TEST(IslandSettingAccessors, AutoHideDelay) {
    struct Case {
        const char* settings;
        std::int64_t seconds;
        const char* stored;  // as the auto-hide rule receives it
    };
    // The same record goes through two readers. The first gives whole seconds that never fall
    // below zero: "45" is read as 45, 12.9 is cut to 12 and -5 becomes 0. The second hands on the
    // stored value untouched, so -5 stays -5 and an explicit null stays null, while a missing
    // member gives 0 from both.
    const Case cases[] = {
        {R"({"autoHideDelaySeconds": 30})", 30, "30"},
        {R"({})", 0, "0"},
        {R"([])", 0, "0"},
        {R"(null)", 0, "0"},
        {R"({"autoHideDelaySeconds": "45"})", 45, R"("45")"},
        {R"({"autoHideDelaySeconds": "soon"})", 0, R"("soon")"},
        {R"({"autoHideDelaySeconds": -5})", 0, "-5"},
        {R"({"autoHideDelaySeconds": 12.9})", 12, "12.9"},
        {R"({"autoHideDelaySeconds": null})", 0, "null"},
        // The legacy flag alone is the loader's business, not the reader's.
        {R"({"autoHide": true})", 0, "0"},
    };
    for (const Case& c : cases) {
        const Json settings = parse(c.settings);
        EXPECT_EQ(island_setting_auto_hide_delay(settings), c.seconds) << c.settings;
        EXPECT_EQ(island_setting_auto_hide_delay_value(settings), parse(c.stored)) << c.settings;
    }
}

TEST(IslandSettingAccessors, SettingTheDelayKeepsTheFlagInStep) {
    struct Case {
        const char* before;
        std::int64_t seconds;
        const char* after;
    };
    // One call must write both members, with the flag true just when the delay that is stored is
    // above zero. A delay of -3 is first held to 0 and so also turns the flag off. Other members,
    // such as appearance, stay, and a null record turns into an object.
    const Case cases[] = {
        {R"({"appearance": "glass"})", 20, R"({"appearance": "glass", "autoHideDelaySeconds": 20, "autoHide": true})"},
        {R"({"autoHide": true, "autoHideDelaySeconds": 10})", 0, R"({"autoHide": false, "autoHideDelaySeconds": 0})"},
        {R"({})", -3, R"({"autoHideDelaySeconds": 0, "autoHide": false})"},
        {R"(null)", 5, R"({"autoHideDelaySeconds": 5, "autoHide": true})"},
    };
    for (const Case& c : cases) {
        Json settings = parse(c.before);
        set_island_setting_auto_hide_delay(settings, c.seconds);
        EXPECT_EQ(settings, parse(c.after)) << c.before << " <- " << c.seconds;
    }
}

TEST(IslandSettingAccessors, FlagsDefaultToOnAndOnlyAFalseValueTurnsThemOff) {
    struct Case {
        const char* settings;
        bool protection;
        bool console;
    };
    // A missing member, or a record that is no object, counts as on. A member that is present goes
    // by its truth value, so null, 0, empty text and an empty list all turn the flag off, while
    // "no" leaves it on because it is text that isn't empty.
    const Case cases[] = {
        {R"({})", true, true},
        {R"(null)", true, true},
        {R"("junk")", true, true},
        {R"({"contentProtection": false, "autoOpenConsoleOnStream": false})", false, false},
        {R"({"contentProtection": null, "autoOpenConsoleOnStream": 0})", false, false},
        {R"({"contentProtection": "", "autoOpenConsoleOnStream": []})", false, false},
        {R"({"contentProtection": "no", "autoOpenConsoleOnStream": 1})", true, true},
    };
    for (const Case& c : cases) {
        const Json settings = parse(c.settings);
        EXPECT_EQ(island_setting_content_protection(settings), c.protection) << c.settings;
        EXPECT_EQ(island_setting_auto_open_console(settings), c.console) << c.settings;
    }
    // The writer must cope with a record that was never filled: null becomes an object holding
    // just the member that was set.
    Json settings = nullptr;
    set_island_setting_auto_open_console(settings, false);
    EXPECT_EQ(settings, parse(R"({"autoOpenConsoleOnStream": false})"));
}

TEST(IslandSettingAccessors, AppearanceTransparencyAndSpeedAsWritten) {
    const Json full = parse(R"({"appearance": " Glass ", "transparency": {"enabled": true},
                                "marqueeSpeedMultiplier": "2"})");
    // The reader keeps spaces and capitals, and tidying is a separate step for the caller: " Glass
    // " comes back as it is, and normalize_island_appearance turns it into "glass".
    EXPECT_EQ(island_setting_appearance(full), Json(" Glass "));
    EXPECT_EQ(normalize_island_appearance(island_setting_appearance(full)), "glass");
    EXPECT_EQ(island_setting_transparency(full), parse(R"({"enabled": true})"));
    // The speed comes back as a pointer, null when the member is missing. The fatal check has to
    // come first, as the next line follows the pointer.
    ASSERT_NE(island_setting_marquee_speed(full), nullptr);
    EXPECT_EQ(*island_setting_marquee_speed(full), Json("2"));

    // The last record has its members, but of the wrong kind: a list for transparency reads as an
    // empty object, and a null appearance looks the same as a missing one. Callers can therefore
    // look up transparency members without checking the kind first.
    for (const char* text : {R"({})", R"(null)", R"([1])", R"({"transparency": [1], "appearance": null})"}) {
        const Json settings = parse(text);
        EXPECT_TRUE(island_setting_appearance(settings).is_null()) << text;
        EXPECT_EQ(island_setting_transparency(settings), Json::object()) << text;
        EXPECT_EQ(island_setting_marquee_speed(settings), nullptr) << text;
    }
}

TEST(ChatSettingAccessors, EnabledAndPinnedAreOffUnlessTrue) {
    struct Case {
        const char* settings;
        bool enabled;
        bool pinned;
    };
    // The default is the reverse of the island's flags: missing means off. A present value again
    // goes by its truth value, so 1, "yes" and "x" are on, and 0 and null are off.
    const Case cases[] = {
        {R"({})", false, false},
        {R"(null)", false, false},
        {R"([true])", false, false},
        {R"({"enabled": true, "pinned": 1})", true, true},
        {R"({"enabled": "yes", "pinned": "x"})", true, true},
        {R"({"enabled": 0, "pinned": null})", false, false},
    };
    for (const Case& c : cases) {
        const Json settings = parse(c.settings);
        EXPECT_EQ(chat_setting_enabled(settings), c.enabled) << c.settings;
        EXPECT_EQ(chat_setting_pinned(settings), c.pinned) << c.settings;
    }
    // A record that is plain text is replaced by an object at the first write, and the second
    // write adds to that object.
    Json settings = "junk";
    set_chat_setting_enabled(settings, true);
    set_chat_setting_pinned(settings, false);
    EXPECT_EQ(settings, parse(R"({"enabled": true, "pinned": false})"));
}

TEST(ChatSettingAccessors, AutoHideSecondsTakeTheDefaultThenTheBounds) {
    // The default and the bounds are taken from the program's own tables, so changing them there
    // needs no change here as long as 12, 30 and 45 stay within the bounds and 0 and 99999 do not
    // fall strictly inside them.
    const std::int64_t fallback = DEFAULT_CHAT_WIDGET_SETTINGS().at("autoHideDelaySeconds").get<std::int64_t>();
    const auto bounds = chat_widget_setting_bounds("autoHideDelaySeconds");
    // Both ends of the bounds are read through this optional below, so the test must stop here if
    // the member has none.
    ASSERT_TRUE(bounds);
    struct Case {
        Json stored;  // null: absent
        std::int64_t seconds;
    };
    // Values that can't be read as a number take the default, and readable ones are then held to
    // the nearer bound: "soon" gives the default, not the lower bound, and -20 gives the lower
    // bound. 1e30 doesn't fit in 64 bits, so it has to be limited before it is turned into an
    // integer.
    const Case cases[] = {
        {Json(), fallback},
        {Json(30), 30},
        {Json("45"), 45},
        {Json("soon"), fallback},
        {Json::array(), fallback},
        {Json(0), bounds->first},
        {Json(-20), bounds->first},
        {Json(99999), bounds->second},
        {Json(1e30), bounds->second},
    };
    for (const Case& c : cases) {
        Json settings = Json::object();
        if (!c.stored.is_null()) settings["autoHideDelaySeconds"] = c.stored;
        EXPECT_EQ(chat_setting_auto_hide_seconds(settings), c.seconds) << settings.dump();
    }
    EXPECT_EQ(chat_setting_auto_hide_seconds(Json("junk")), fallback);

    Json settings = Json::object();
    // The writer returns the number it stored, which may differ from the one passed in. Both the
    // returned and the stored value are checked, at the low end with 0 and at the high end with 1
    // << 30, which is 1073741824.
    EXPECT_EQ(set_chat_setting_auto_hide_seconds(settings, 0), bounds->first);
    EXPECT_EQ(settings.at("autoHideDelaySeconds"), Json(bounds->first));
    EXPECT_EQ(set_chat_setting_auto_hide_seconds(settings, 1 << 30), bounds->second);
    EXPECT_EQ(settings.at("autoHideDelaySeconds"), Json(bounds->second));
    EXPECT_EQ(set_chat_setting_auto_hide_seconds(settings, 12), 12);
    EXPECT_EQ(chat_setting_auto_hide_seconds(settings), 12);
}

TEST(ChatSettingAccessors, ChangedMembersAndThePanelsOwnGeometry) {
    struct Case {
        const char* changed;
        bool geometry;
        bool auto_hide;
    };
    // What counts is that the name is present, not its value, so a top offset of 0 still touches
    // the geometry. The anchor side is not part of the geometry, and a list that merely contains
    // the names has no members and touches nothing.
    const Case cases[] = {
        {R"({"widthPx": 500})", true, false},
        {R"({"heightPx": 500})", true, false},
        {R"({"topOffsetPx": 0})", true, false},
        {R"({"autoHideDelaySeconds": 5})", false, true},
        {R"({"pinned": true, "anchorSide": "left"})", false, false},
        {R"(["widthPx", "autoHideDelaySeconds"])", false, false},
    };
    for (const Case& c : cases) {
        const Json changed = parse(c.changed);
        EXPECT_EQ(chat_settings_touch_geometry(changed), c.geometry) << c.changed;
        EXPECT_EQ(chat_settings_touch_auto_hide(changed), c.auto_hide) << c.changed;
    }
    Json settings = nullptr;
    set_chat_setting_size(settings, 420, 700);
    set_chat_setting_top_offset(settings, 35);
    EXPECT_EQ(settings, parse(R"({"widthPx": 420, "heightPx": 700, "topOffsetPx": 35})"));
}

// The check runs one way: a name used in a record must be in the header, while a name in the
// header that no record uses does not fail.
TEST(SettingsKeyList, NamesEveryMemberTheRecordsAreBuiltWith) {
    const std::set<std::string> listed = listed_names();
    std::set<std::string> built;
    // With a folder that doesn't exist the loader falls back to its defaults, which gives the
    // member names of a fresh island record.
    const Json island = load_widget_config([] { return std::string("/nonexistent-config-folder"); });
    for (const auto& [key, value] : island.items()) built.insert(key);
    // Walking a record gives its top-level names alone, so the nested transparency and experience
    // records are walked on their own. A new nested record would need its own loop here.
    for (const auto& [key, value] : DEFAULT_TRANSPARENCY().items()) built.insert(key);
    for (const auto& [key, value] : DEFAULT_CHAT_WIDGET_SETTINGS().items()) built.insert(key);
    for (const auto& [key, value] : DEFAULT_CHAT_WIDGET_SETTINGS().at("experience").items()) built.insert(key);
    // With nothing collected, the loop below would pass without having checked a single name.
    ASSERT_FALSE(built.empty());
    for (const std::string& key : built) EXPECT_EQ(listed.count(key), 1u) << key << " is not in settings_keys.h";
    for (const auto& bound : CHAT_WIDGET_SETTING_BOUNDS)
        EXPECT_EQ(listed.count(std::string(bound.key)), 1u) << bound.key;
    // This looks the other way: each chat mode key must be a real member of the default chat
    // record, so a misspelt key is caught here.
    for (const char* key : CHAT_WIDGET_CHAT_MODE_KEYS) EXPECT_TRUE(DEFAULT_CHAT_WIDGET_SETTINGS().contains(key)) << key;
}

}  // namespace stelvane
