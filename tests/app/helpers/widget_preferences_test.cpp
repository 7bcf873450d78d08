/*
 * Pins down how two sets of widget preferences, current and incoming, become one object with a
 * fixed list of keys. Tables for the two normalisers come first, since the merge tests expect the
 * same treatment of appearance and delay. The merge tests then cover empty input, unknown keys,
 * precedence per key, the link between delay and autoHide, and input that is refused. They work on
 * Json values alone, without files.
 */
#include "app/helpers/widget_preferences.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/json_helpers.h"

namespace stelvane {

namespace {

// Compared as whole lists, so a key in another position fails just like a missing one.
const std::vector<std::string> kKeys{
    "marqueeSpeedMultiplier",  "appearance",  "contentProtection", "autoHide", "autoHideDelaySeconds",
    "autoOpenConsoleOnStream", "transparency"};
const std::vector<std::string> kTransparencyKeys{
    "enabled", "idleOpacity", "hoverOpacity", "pulseOnImportantEvents", "pulseOpacity", "pulseDurationMs"};

// The order of the arguments matters: current is the local side, and incoming wins where both have
// a usable value.
Json merge(const char* current, const char* incoming) {
    return merge_widget_preferences(Json::parse(current), Json::parse(incoming));
}

}  // namespace

TEST(IslandAppearance, Normalisation) {
    struct Case {
        Json value;
        Json fallback;
        std::string expected;
    };
    // The value is trimmed and lowercased first, so "\tGlass\n" gives glass. If it is empty,
    // unknown or not a text, the fallback is used, and dark when that is not an exact name either.
    const std::vector<Case> cases{
        {"glass", "dark", "glass"},  {" DARK ", "glass", "dark"}, {"\tGlass\n", "dark", "glass"},
        {nullptr, "glass", "glass"}, {"", "glass", "glass"},      {"x", "y", "dark"},
        {"x", " glass", "dark"},  // the fallback is taken only as written
        {"x", "GLASS", "dark"},      {7, "glass", "glass"},       {Json::array({"glass"}), "dark", "dark"},
        {true, nullptr, "dark"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_island_appearance(c.value, c.fallback), c.expected)
            << c.value.dump() << " / " << c.fallback.dump();
    }
    EXPECT_EQ(normalize_island_appearance(Json("chartreuse")), "dark");
}

TEST(AutoHideDelay, Normalisation) {
    struct Case {
        Json value;
        Json fallback;
        std::int64_t expected;
    };
    // Numbers are cut toward zero and then raised to at least 0, so 12.9 gives 12 and -5 gives 0.
    // A negative number is thus a usable value and does not lead to the fallback 99. Booleans
    // count as 1 and 0. Text must be a whole number: "12.5" is refused and gives the fallback 7.
    // The fallback passes through the same conversion, so "8" gives 8, -3 gives 0 and "y" ends at
    // 0. NaN and infinity are refused, while 1e30 stops at the largest 64-bit integer.
    const std::vector<Case> cases{
        {"30", 0, 30},
        {" +30 ", 0, 30},
        {-5, 99, 0},
        {"-5", 99, 0},
        {12.9, 0, 12},
        {-0.5, 0, 0},
        {true, 0, 1},
        {false, 7, 0},
        {nullptr, 12, 12},
        {"x", "y", 0},
        {"12.5", 7, 7},
        {Json::array(), "8", 8},
        {Json::object(), nullptr, 0},
        {nullptr, -3, 0},
        {Json(std::numeric_limits<double>::quiet_NaN()), 4, 4},
        {Json(std::numeric_limits<double>::infinity()), 4, 4},
        {Json::parse("1e30"), 0, std::numeric_limits<std::int64_t>::max()},  // no upper bound
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_auto_hide_delay_seconds(c.value, c.fallback), c.expected)
            << c.value.dump() << " / " << c.fallback.dump();
    }
    EXPECT_EQ(normalize_auto_hide_delay_seconds(Json("45")), 45);
    // Null without a fallback ends at 0, which means no auto-hide.
    EXPECT_EQ(normalize_auto_hide_delay_seconds(Json()), 0);
}

TEST(WidgetPreferencesMerge, NothingOnEitherSideGivesTheDefaults) {
    const Json expected = Json::parse(R"({
        "marqueeSpeedMultiplier": 1.0, "appearance": "dark", "contentProtection": true, "autoHide": false,
        "autoHideDelaySeconds": 0, "autoOpenConsoleOnStream": true,
        "transparency": {"enabled": false, "idleOpacity": 0.35, "hoverOpacity": 1.0,
                         "pulseOnImportantEvents": true, "pulseOpacity": 1.0, "pulseDurationMs": 2500}})");
    // Six ways to say nothing: null and the empty or false values count as an empty object instead
    // of being refused for their type.
    for (const Json& side : {Json(), Json::object(), Json(false), Json(0), Json(""), Json::array()}) {
        const Json result = merge_widget_preferences(side, side);
        EXPECT_EQ(result, expected) << side.dump();
        EXPECT_EQ(keys_of(result), kKeys);
        EXPECT_EQ(keys_of(result["transparency"]), kTransparencyKeys);
        // Json treats 1 and 1.0 as equal, so the comparison above would let an integer through.
        EXPECT_TRUE(result["marqueeSpeedMultiplier"].is_number_float());
    }
    EXPECT_EQ(DEFAULT_TRANSPARENCY(), expected["transparency"]);
}

TEST(WidgetPreferencesMerge, ResultHasExactlyTheKnownKeys) {
    // The known keys hold values other than their defaults, so one that was reset instead of
    // carried over would show.
    const char* full = R"({"marqueeSpeedMultiplier": 2, "appearance": "glass", "contentProtection": false,
        "autoHide": true, "autoHideDelaySeconds": 30, "autoOpenConsoleOnStream": false, "foo": 1,
        "transparency": {"enabled": true, "idleOpacity": 0.5, "hoverOpacity": 0.9,
                         "pulseOnImportantEvents": false, "pulseOpacity": 0.8, "pulseDurationMs": 100, "bar": 2}})";
    // The incoming side has only unknown keys, at both levels: it must change nothing and add
    // nothing.
    const Json result = merge(full, R"({"baz": 3, "transparency": {"qux": 4}})");
    EXPECT_EQ(keys_of(result), kKeys);
    EXPECT_EQ(keys_of(result["transparency"]), kTransparencyKeys);
    // The expected result is the current side without its own unknown keys; baz and qux never
    // enter it.
    Json expected = Json::parse(full);
    expected.erase("foo");
    expected["transparency"].erase("bar");
    EXPECT_EQ(result, expected);
}

TEST(WidgetPreferencesMerge, KeyByKeyPrecedence) {
    struct Case {
        const char* name;
        const char* current;
        const char* incoming;
        const char* key;
        Json expected;
    };
    // An incoming key wins by being present, even when it is null: protection null turns
    // protection off, and a null speed stays null. Appearance is the exception, as an unrecognised
    // incoming name leaves the local one standing. Transparency is merged one level down, key by
    // key, with its values unchecked. The speed is carried over in any type, whereas
    // load_widget_config replaces a null or a text with 1.0.
    const std::vector<Case> cases{
        {"transparency merged per key", R"({"transparency": {"idleOpacity": 0.7, "enabled": true}})",
         R"({"transparency": {"hoverOpacity": 0.9}})", "transparency",
         Json::parse(R"({"enabled": true, "idleOpacity": 0.7, "hoverOpacity": 0.9, "pulseOnImportantEvents": true,
                         "pulseOpacity": 1.0, "pulseDurationMs": 2500})")},
        {"transparency values carried unchecked", "{}", R"({"transparency": {"idleOpacity": "half", "enabled": null}})",
         "transparency",
         Json::parse(R"({"enabled": null, "idleOpacity": "half", "hoverOpacity": 1.0, "pulseOnImportantEvents": true,
                         "pulseOpacity": 1.0, "pulseDurationMs": 2500})")},
        {"protection off from the web wins", R"({"contentProtection": true})", R"({"contentProtection": false})",
         "contentProtection", false},
        {"protection kept without the key", R"({"contentProtection": false})", R"({"appearance": "glass"})",
         "contentProtection", false},
        {"protection default", "{}", "{}", "contentProtection", true},
        {"protection null from the web is off", R"({"contentProtection": true})", R"({"contentProtection": null})",
         "contentProtection", false},
        {"protection from a text", "{}", R"({"contentProtection": "no"})", "contentProtection", true},
        {"appearance unrecognised keeps local", R"({"appearance": "glass"})", R"({"appearance": "chartreuse"})",
         "appearance", "glass"},
        {"appearance from the web trimmed", R"({"appearance": "glass"})", R"({"appearance": " DARK "})", "appearance",
         "dark"},
        {"appearance both unrecognised", R"({"appearance": "x"})", R"({"appearance": "y"})", "appearance", "dark"},
        {"appearance local trimmed", R"({"appearance": " Glass "})", "{}", "appearance", "glass"},
        {"console kept", R"({"autoOpenConsoleOnStream": false})", "{}", "autoOpenConsoleOnStream", false},
        {"console from the web", R"({"autoOpenConsoleOnStream": false})", R"({"autoOpenConsoleOnStream": 1})",
         "autoOpenConsoleOnStream", true},
        {"marquee null from the web", R"({"marqueeSpeedMultiplier": 2.5})", R"({"marqueeSpeedMultiplier": null})",
         "marqueeSpeedMultiplier", nullptr},
        {"marquee kept", R"({"marqueeSpeedMultiplier": 2.5})", "{}", "marqueeSpeedMultiplier", 2.5},
        {"marquee any type", "{}", R"({"marqueeSpeedMultiplier": "fast"})", "marqueeSpeedMultiplier", "fast"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(merge(c.current, c.incoming)[c.key], c.expected) << c.name;
    }
}

TEST(WidgetPreferencesMerge, AutoHideDelay) {
    struct Case {
        const char* current;
        const char* incoming;
        std::int64_t delay;
    };
    // A usable incoming delay decides first, whatever the incoming flag says: 45 with autoHide
    // false stays 45. Without an incoming delay, a true flag keeps the current delay or, when that
    // is 0, sets 10, and a false flag sets 0. With neither, the current delay stays. An incoming
    // null or "soon" is not usable and leaves 30 in place, but -5 is a number and gives 0.
    const std::vector<Case> cases{
        {R"({"autoHide": false, "autoHideDelaySeconds": 0})", R"({"autoHideDelaySeconds": 45})", 45},
        {"{}", R"({"autoHideDelaySeconds": 45, "autoHide": false})", 45},
        {R"({"autoHideDelaySeconds": 0})", R"({"autoHide": true})", 10},
        {R"({"autoHideDelaySeconds": 45})", R"({"autoHide": true})", 45},
        {R"({"autoHideDelaySeconds": 30, "autoHide": true})", R"({"autoHide": false})", 0},
        {R"({"autoHideDelaySeconds": 30})", R"({"autoHideDelaySeconds": null})", 30},
        {R"({"autoHideDelaySeconds": 30})", R"({"autoHideDelaySeconds": "soon"})", 30},
        {R"({"autoHideDelaySeconds": 30})", R"({"autoHideDelaySeconds": -5})", 0},
        {R"({"autoHideDelaySeconds": 30})", R"({"autoHideDelaySeconds": 12.9})", 12},
        {R"({"autoHideDelaySeconds": 30})", R"({"autoHideDelaySeconds": "60"})", 60},
        {R"({"autoHide": true, "autoHideDelaySeconds": 0})", "{}", 0},  // the local flag is never read
        {R"({"autoHide": true})", "{}", 0},
        {R"({"autoHideDelaySeconds": "20"})", "{}", 20},
        {R"({"autoHideDelaySeconds": 20})", R"({"autoHide": "off"})", 20},  // a non-empty text is true
    };
    for (const Case& c : cases) {
        const Json result = merge(c.current, c.incoming);
        EXPECT_EQ(result["autoHideDelaySeconds"], c.delay) << c.current << " + " << c.incoming;
        // The resulting flag is derived from the delay and never copied, so the two cannot
        // disagree: a local autoHide true with delay 0 comes out as false.
        EXPECT_EQ(result["autoHide"], c.delay > 0) << c.current << " + " << c.incoming;
    }
}

TEST(WidgetPreferencesMerge, RefusesTrueNonObjectsAndLeavesTheArgumentsIntact) {
    const Json current = Json::parse(R"({"appearance": "glass", "transparency": {"enabled": true}})");
    const Json before = current;
    // These are the non-empty counterparts of the values accepted above: [] means no preferences,
    // but [1] is a mistake and raises an error. The same goes for transparency inside an object.
    const std::vector<Json> bad_incoming{Json::parse(R"({"transparency": [1]})"),
                                         Json::parse(R"({"transparency": "x"})"),
                                         Json::array({1}),
                                         Json("x"),
                                         Json(3),
                                         Json(true)};
    for (const Json& incoming : bad_incoming) {
        EXPECT_THROW(merge_widget_preferences(current, incoming), WidgetPreferencesError) << incoming.dump();
        // A refused merge must leave the caller's preferences as they were.
        EXPECT_EQ(current, before);
    }
    // The current side is checked as well, even when nothing comes in.
    EXPECT_THROW(merge_widget_preferences(Json::parse(R"({"transparency": 1})"), Json::object()),
                 WidgetPreferencesError);
    // A false transparency counts as none.
    EXPECT_NO_THROW(
        merge_widget_preferences(Json::parse(R"({"transparency": []})"), Json::parse(R"({"transparency": null})")));
}

}  // namespace stelvane
