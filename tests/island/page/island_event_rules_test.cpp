// The island queue's rules that need no page: card durations, the delivery
// script's encoding, and the island's own origin.
#include <gtest/gtest.h>

#include <QUrl>

#include "base/json.h"
#include "island/page/island_event_rules.h"
#include "island/page/island_event_script.h"
#include "island/page/island_origin.h"

namespace {

using namespace stelvane;

// The expected member is the whole payload after scaling, not just the duration, so a row also
// fails if another key is added, dropped or changed.
struct ScaleCase {
    std::string event;
    Json payload;
    double speed;
    Json expected;
};

TEST(IslandEventRules, CardDurationsFollowTheMarqueeSpeed) {
    // Durations are divided by the speed: 10 at 2.0 gives 5.0, and the text "8" is read as a
    // number and gives 4.0. A result does not go below 0.5, as 0.2 at 1.0 shows. Text that is no
    // number, null and a negative value come back untouched. Each card event scales its own key,
    // so set-viewer-detail leaves marqueeDuration alone, and a payload that is no object passes
    // through.
    const std::vector<ScaleCase> cases = {
        {"activate-marquee", {{"marqueeDuration", 10}}, 2.0, {{"marqueeDuration", 5.0}}},
        {"update-marquee-params", {{"marqueeDuration", 10}}, 3.0, {{"marqueeDuration", 10.0 / 3.0}}},
        {"activate-marquee", {{"marqueeDuration", 0.2}}, 1.0, {{"marqueeDuration", 0.5}}},
        {"activate-marquee", {{"marqueeDuration", "8"}}, 2.0, {{"marqueeDuration", 4.0}}},
        {"activate-marquee", {{"marqueeDuration", "soon"}}, 2.0, {{"marqueeDuration", "soon"}}},
        {"activate-marquee", {{"marqueeDuration", nullptr}}, 2.0, {{"marqueeDuration", nullptr}}},
        {"activate-marquee", {{"marqueeDuration", -3}}, 2.0, {{"marqueeDuration", -3}}},
        {"set-viewer-detail", {{"viewerDetailDuration", 9}}, 3.0, {{"viewerDetailDuration", 3.0}}},
        {"set-viewer-detail", {{"marqueeDuration", 9}}, 3.0, {{"marqueeDuration", 9}}},
        {"set-online", {{"marqueeDuration", 10}}, 2.0, {{"marqueeDuration", 10}}},
        {"activate-marquee", Json::array({1}), 2.0, Json::array({1})},
    };
    for (const ScaleCase& c : cases) {
        EXPECT_EQ(scale_card_duration(c.event, c.payload, c.speed), c.expected) << c.event << " " << c.payload;
    }
}

TEST(IslandEventRules, MarqueeSpeedIsClampedAndLenient) {
    EXPECT_EQ(marquee_speed_multiplier(Json::object()), 1.0);
    // The limits are 0.5 and 3.0: 10 is pulled down to 3.0 and 0.1 up to 0.5, while a missing key
    // means the neutral 1.0.
    EXPECT_EQ(marquee_speed_multiplier({{"marqueeSpeedMultiplier", 10}}), 3.0);
    EXPECT_EQ(marquee_speed_multiplier({{"marqueeSpeedMultiplier", 0.1}}), 0.5);
    EXPECT_EQ(marquee_speed_multiplier({{"marqueeSpeedMultiplier", "2"}}), 2.0);
    EXPECT_EQ(marquee_speed_multiplier({{"marqueeSpeedMultiplier", "fast"}}), 1.0);
    // Number parsers commonly accept "nan", and comparisons with NaN are false, so limits alone
    // would not catch it. It has to fall back to 1.0 like any unreadable text.
    EXPECT_EQ(marquee_speed_multiplier({{"marqueeSpeedMultiplier", "nan"}}), 1.0);
}

TEST(IslandEventScript, NamesAreCutThenWrittenAsStringLiterals) {
    EXPECT_EQ(encode_island_event_name("set-online"), "\"set-online\"");
    EXPECT_EQ(encode_island_event_name("it's"), "\"it's\"");
    EXPECT_EQ(encode_island_event_name("a\"b\\c\nd"), "\"a\\\"b\\\\c\\nd\"");
    // Older JavaScript treats U+2028 as a line end, which would break a string literal, so it must
    // be written as an escape.
    EXPECT_EQ(encode_island_event_name("\u2028"), "\"\\u2028\"");
    // The cut comes first, so an escape can never be split.
    const std::string name = std::string(79, 'x') + "\"tail";
    // The name has 84 characters and 80 are kept: the 79 x's and the quote. Escaping then turns
    // that quote into two characters, so the literal's content is 81 long.
    EXPECT_EQ(encode_island_event_name(name), "\"" + std::string(79, 'x') + "\\\"\"");
    // Code points, not bytes.
    std::string wide, expected;
    // Each ñ takes two bytes in UTF-8, so a cut at 80 bytes would leave only 40 of the 90 letters.
    for (int i = 0; i < 90; ++i) wide += "ñ";
    for (int i = 0; i < 80; ++i) expected += "\\u00f1";
    EXPECT_EQ(encode_island_event_name(wide), "\"" + expected + "\"");
    // The byte 0xff cannot occur in UTF-8; it becomes the replacement character instead of failing
    // the whole encoding.
    EXPECT_EQ(encode_island_event_name("bad\xff"), "\"bad\\ufffd\"");
}

TEST(IslandEventScript, PayloadsAreAsciiJsonOrAnEmptyObject) {
    EXPECT_EQ(encode_island_payload(Json()), "{}");
    // The text is compared exactly, so the spaces after the separators and the decimal in 1.0
    // belong to the expected format.
    EXPECT_EQ(encode_island_payload({{"a", "ñ"}, {"b", 1.0}}), "{\"a\": \"\\u00f1\", \"b\": 1.0}");
    EXPECT_EQ(encode_island_payload(Json("bad\xff")), "\"bad\\ufffd\"");
    const std::string script = island_delivery_script("x", Json());
    // Name and payload go into the script with no further quoting, which is why both encoders must
    // return complete literals.
    EXPECT_NE(script.find("var n=\"x\";var p={};setTimeout("), std::string::npos);
}

struct OriginCase {
    const char* url;
    bool island;
};

TEST(IslandOrigin, OnlyTheExactOriginIsTheIsland) {
    // Scheme, host and port must all match and no user name may be present; path, query and
    // fragment do not count. An address without a port means port 80 for http, so it differs from
    // 8123, and the island's address inside another site's path or query proves nothing.
    const std::vector<OriginCase> cases = {
        {"http://127.0.0.1:8123/index.html", true},
        {"http://127.0.0.1:8123/", true},
        {"http://127.0.0.1:8123/chat-widget.html?x=1#y", true},
        {"https://127.0.0.1:8123/index.html", false},
        {"http://127.0.0.1:8124/index.html", false},
        {"http://127.0.0.1/index.html", false},
        {"http://localhost:8123/index.html", false},
        {"http://127.0.0.1.evil.example:8123/index.html", false},
        {"http://evil.example/127.0.0.1/index.html", false},
        {"http://evil.example/?u=http://127.0.0.1:8123/index.html", false},
        {"http://user@127.0.0.1:8123/index.html", false},
        {"file:///tmp/127.0.0.1/index.html", false},
        {"about:blank", false},
    };
    for (const OriginCase& c : cases) {
        EXPECT_EQ(is_island_origin(QUrl(QString::fromUtf8(c.url)), 8123), c.island) << c.url;
    }
    EXPECT_EQ(island_page_url(8123), "http://127.0.0.1:8123/index.html");
}

}  // namespace
