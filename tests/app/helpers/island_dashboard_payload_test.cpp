// The island dashboard object: the three reference inputs and the edge rules
// of the mapping, as tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/helpers/island_dashboard_payload.h"
#include "base/json.h"

namespace stelvane {

namespace {

// Each call parses a new object, so tests can alter their copy freely. The first series row has no
// msgsPerMin and the second does, which covers both the derived and the given rate.
Json reference_audience_1() {
    return Json::parse(R"({
      "session": {"streamId": "stream-1", "startedAt": "2026-05-31T18:00:00Z", "status": "active"},
      "bucket": "5m", "generatedAt": "2026-05-31T18:05:30Z",
      "window": {"from": "2026-05-31T18:00:00Z", "to": "2026-05-31T18:05:30Z"},
      "summary": {"currentViewers": 120, "peakViewers": 200, "avgViewers": 150, "followerGrowth": 7},
      "series": [
        {"t": "2026-05-31T18:00:00Z", "viewers": 100, "activeChatters": 25, "chatVolume": 10, "followerGrowth": 2},
        {"t": "2026-05-31T18:05:00Z", "viewers": 140, "activeChatters": 35, "msgsPerMin": 18.5, "followerGrowth": 5}
      ]})");
}

// The summary and the rows use different names for the same things, subsNew and newSubs, totalBits
// and bitsSum; the mapping has to read each from its own place.
Json reference_revenue_1() {
    return Json::parse(R"({
      "summary": {"subsNew": 3, "totalBits": 500, "raids": 4},
      "series": [
        {"t": "2026-05-31T18:00:00Z", "newSubs": 1, "bitsSum": 100, "raids": 1},
        {"t": "2026-05-31T18:05:00Z", "newSubs": 2, "bitsSum": 400, "raids": 3}
      ]})");
}

// The second raw row has viewers but a null engagement, which marks a gap in the heartbeat data.
Json reference_audience_3() {
    return Json::parse(R"({
      "session": {"streamId": "stream-raw", "startedAt": "2026-07-21T12:00:00Z", "status": "active"},
      "summary": {"currentViewers": 710},
      "rawMetrics": [
        {"timestamp": "2026-07-21T12:10:00Z", "viewers": 700, "engagementPercentage": 4.2, "chatVolume": 6,
         "activeChatters": 36},
        {"timestamp": "2026-07-21T12:11:00Z", "viewers": 710, "engagementPercentage": null, "chatVolume": 1,
         "activeChatters": null}
      ]})");
}

// Serves as a dashboard with nothing to offer, not even a session, on either side of the call.
const Json kEmptySummary = Json::parse(R"({"summary": {}})");

// One expected value, addressed by a JSON pointer such as "/audience/series/0/viewers".
struct Expect {
    const char* pointer;
    Json value;
};

// Tests for presence before comparing, so that a missing key is told apart from one that is
// present and null. A failed ASSERT leaves only this helper: the rest of the table is skipped, but
// the calling test goes on.
void check(const Json& out, const std::vector<Expect>& table, const char* what) {
    for (const auto& e : table) {
        const Json::json_pointer p(e.pointer);
        ASSERT_TRUE(out.contains(p)) << what << " " << e.pointer;
        EXPECT_EQ(out.at(p), e.value) << what << " " << e.pointer;
    }
}

}  // namespace

TEST(IslandDashboardPayload, ReferenceInputOneFullSnapshot) {
    const auto out = build_island_dashboard_payload(reference_audience_1(), reference_revenue_1());
    ASSERT_TRUE(out.has_value());
    // The derived values are the ones to watch. Row 0 has no rate, so 10 messages in a 5-minute
    // bucket give 2.0, while row 1 keeps its own 18.5. The chat shares are 25 of 100 and 35 of
    // 140, both 25. Follows come from the audience summary although they are listed under revenue.
    // Without raw metrics the cursor is null and the metric series empty.
    check(*out,
          {
              {"/live", true},
              {"/session/streamId", "stream-1"},
              {"/session/observedUntil", "2026-05-31T18:05:30Z"},
              {"/window/to", "2026-05-31T18:05:30Z"},
              {"/window/from", "2026-05-31T18:00:00Z"},
              {"/audience/current", 120},
              {"/audience/peak", 200},
              {"/audience/avg", 150},
              {"/community/series/0/msgsPerMin", 2.0},
              {"/community/series/1/msgsPerMin", 18.5},
              {"/community/series/1/chatViewPct", 25},
              {"/community/series/0/chatViewPct", 25},
              {"/revenue/series/1/raids", 3},
              {"/revenue/raids", 4},
              {"/revenue/follows", 7},
              {"/revenue/newSubs", 3},
              {"/revenue/bits", 500},
              {"/metricSeriesCursor", Json()},
              {"/audience/metricSeries", Json::array()},
          },
          "reference 1");
    // Key order is the page's contract.
    std::vector<std::string> keys;
    for (auto it = out->begin(); it != out->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"live", "generatedAt", "window", "session", "audience", "community",
                                              "metricSeriesCursor", "revenue"}));
    // The text is compared to fix the row's key order and to show that a missing engagement is
    // written as 0.0, not null.
    EXPECT_EQ(out->at("audience").at("series").at(0).dump(),
              R"({"t":"2026-05-31T18:00:00Z","viewers":100,"followerGrowth":2,"engagementPct":0.0})");
}

// Without a session start there is no dashboard at all. The same object is damaged step by step:
// an empty start, then no start, then a session that isn't an object.
TEST(IslandDashboardPayload, ReferenceInputTwoHasNoSession) {
    EXPECT_FALSE(build_island_dashboard_payload(kEmptySummary, kEmptySummary).has_value());
    Json a = reference_audience_1();
    a["session"]["startedAt"] = "";
    EXPECT_FALSE(build_island_dashboard_payload(a, reference_revenue_1()).has_value());
    a["session"].erase("startedAt");
    EXPECT_FALSE(build_island_dashboard_payload(a, reference_revenue_1()).has_value());
    a["session"] = "not an object";
    EXPECT_FALSE(build_island_dashboard_payload(a, reference_revenue_1()).has_value());
}

// The gap row keeps its 710 viewers, but its chat volume of 1 is withheld along with chatters and
// chat share, since without an engagement number none of them count as measured. In the complete
// row 4.2 percent becomes the fraction 0.042, and 36 of 700 rounds to 5. The cursor moves to the
// last row even though that row is a gap.
TEST(IslandDashboardPayload, ReferenceInputThreeHeartbeatGap) {
    const auto out = build_island_dashboard_payload(reference_audience_3(), kEmptySummary);
    ASSERT_TRUE(out.has_value());
    check(*out,
          {
              {"/audience/metricSeries/0/viewers", 700},
              {"/audience/metricSeries/1/viewers", 710},
              {"/audience/metricSeries/0/engagementPct", 0.042},
              {"/audience/metricSeries/1/engagementPct", Json()},
              {"/community/metricSeries/0/chatVolume", 6},
              {"/community/metricSeries/0/chatters", 36},
              {"/community/metricSeries/0/chatViewPct", 5},
              {"/community/metricSeries/1/chatVolume", Json()},
              {"/community/metricSeries/1/chatters", Json()},
              {"/community/metricSeries/1/chatViewPct", Json()},
              {"/metricSeriesCursor", "2026-07-21T12:11:00Z"},
              {"/audience/current", 710},
          },
          "reference 3");
}

// The page sends the cursor it already has, and only a backend that repeats it in rawMetricsFrom
// is sending a continuation. Any other answer must replace the series, or old rows would be mixed
// with a full set.
TEST(IslandDashboardPayload, CursorEchoDecidesAppendOrReplace) {
    const Json cursor = "2026-07-21T12:11:00Z";
    struct Case {
        Json cursor;
        Json raw_metrics_from;  // null: absent
        bool rows;
        const char* key;
        Json next_cursor;
    };
    // The fourth case is an append with no rows: the cursor has to stay where it was, not turn
    // null. In the last case both sides are empty texts, which match but don't count as a cursor,
    // so the series is replaced.
    const std::vector<Case> cases = {
        {cursor, cursor, true, "metricSeriesAppend", "2026-07-21T12:11:00Z"},
        {cursor, Json(), true, "metricSeries", "2026-07-21T12:11:00Z"},
        {cursor, "2026-07-21T12:00:00Z", true, "metricSeries", "2026-07-21T12:11:00Z"},
        {cursor, cursor, false, "metricSeriesAppend", cursor},
        {Json(), Json(), false, "metricSeries", Json()},
        {"", "", true, "metricSeries", "2026-07-21T12:11:00Z"},
    };
    for (const auto& c : cases) {
        Json a = reference_audience_3();
        if (!c.rows) a["rawMetrics"] = Json::array();
        if (!c.raw_metrics_from.is_null()) a["rawMetricsFrom"] = c.raw_metrics_from;
        const auto out = build_island_dashboard_payload(a, kEmptySummary, c.cursor);
        ASSERT_TRUE(out.has_value());
        // Audience and community must agree on append or replace, as both series come from the
        // same rows.
        EXPECT_TRUE(out->at("audience").contains(c.key)) << c.cursor.dump() << " " << c.raw_metrics_from.dump();
        EXPECT_TRUE(out->at("community").contains(c.key));
        EXPECT_EQ(out->at("metricSeriesCursor"), c.next_cursor) << c.cursor.dump();
    }
}

// Only a real JSON number makes a row a heartbeat. Zero qualifies, while true, false, the text
// "4.2" and null do not, so the lenient number reading used elsewhere must not be applied here.
TEST(IslandDashboardPayload, HeartbeatRowsOnlyWithANumber) {
    struct Case {
        Json engagement;
        bool heartbeat;
    };
    const std::vector<Case> cases = {{4.2, true},    {0, true},      {true, false},
                                     {false, false}, {"4.2", false}, {Json(), false}};
    for (const auto& c : cases) {
        Json a = reference_audience_3();
        // activeChatters is left out on purpose, to separate "measured, none seen" from "not
        // measured".
        a["rawMetrics"] = Json::array({{{"timestamp", "t"}, {"viewers", 8}, {"engagementPercentage", c.engagement}}});
        const auto out = build_island_dashboard_payload(a, kEmptySummary);
        ASSERT_TRUE(out.has_value());
        const Json& community = out->at("community").at("metricSeries").at(0);
        EXPECT_EQ(out->at("audience").at("metricSeries").at(0).at("viewers"), 8);
        // A heartbeat row without activeChatters counts 0 chatters, not none.
        EXPECT_EQ(community.at("chatters"), c.heartbeat ? Json(0) : Json()) << c.engagement.dump();
        EXPECT_EQ(community.at("chatViewPct"), c.heartbeat ? Json(0) : Json()) << c.engagement.dump();
        EXPECT_EQ(out->at("audience").at("metricSeries").at(0).at("engagementPct").is_null(), !c.heartbeat);
    }
}

// A msgsPerMin key wins as soon as it is present, even when null; only without it is the rate
// worked out as chatVolume divided by the bucket's minutes.
TEST(IslandDashboardPayload, MessagesPerMinute) {
    struct Case {
        Json row;
        const char* bucket;
        double expected;
    };
    // A null rate beside 50 messages gives 0.0, not 10.0, and a negative rate is raised to 0.
    // Rounding to two places sends exact halves to the even digit: 0.125 becomes 0.12 and 0.375
    // becomes 0.38. An unreadable bucket counts as one minute, so 7 messages stay 7.0.
    const std::vector<Case> cases = {
        {{{"chatVolume", 10}}, "5m", 2.0},       {{{"msgsPerMin", nullptr}, {"chatVolume", 50}}, "5m", 0.0},
        {{{"chatVolume", 120}}, "1h", 2.0},      {{{"msgsPerMin", -3}}, "5m", 0.0},
        {{{"msgsPerMin", "0.125"}}, "5m", 0.12}, {{{"msgsPerMin", 0.375}}, "5m", 0.38},
        {{{"chatVolume", 7}}, "bogus", 7.0},
    };
    for (const auto& c : cases) {
        Json a = reference_audience_1();
        a["bucket"] = c.bucket;
        // The case is const, so its row is copied before the timestamp is added.
        Json row = c.row;
        row["t"] = "t";
        a["series"] = Json::array({row});
        const auto out = build_island_dashboard_payload(a, kEmptySummary);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->at("community").at("series").at(0).at("msgsPerMin"), c.expected) << c.row.dump();
    }
}

// A bucket is a whole number followed by m, h or d, read without regard to case or outer spaces.
// Everything else counts as one minute.
TEST(IslandDashboardPayload, BucketMinutes) {
    struct Case {
        Json bucket;
        double minutes;
    };
    // "0m" also gives 1.0. The result is a divisor for the message rate, so it must not become
    // zero.
    const std::vector<Case> cases = {
        {"5m", 5.0},  {"  15M ", 15.0}, {"1h", 60.0},  {"2h", 120.0}, {"1d", 1440.0}, {"2d", 2880.0}, {"0m", 1.0},
        {"90s", 1.0}, {"5", 1.0},       {"1.5h", 1.0}, {"", 1.0},     {Json(), 1.0},  {"5x", 1.0},    {"m", 1.0},
    };
    for (const auto& c : cases) EXPECT_EQ(_bucket_minutes(c.bucket), c.minutes) << c.bucket.dump();
}

// The share is a whole percentage between 0 and 100.
TEST(IslandDashboardPayload, ChatViewPercentage) {
    struct Case {
        std::int64_t chatters, viewers, pct;
    };
    // Halves go to the even number: 1 of 8 is 12.5 and gives 12, 3 of 8 is 37.5 and gives 38. More
    // chatters than viewers stops at 100, and zero or negative viewers give 0 without dividing.
    const std::vector<Case> cases = {{1, 8, 12}, {3, 8, 38},   {150, 100, 100}, {5, 0, 0},
                                     {5, -2, 0}, {36, 700, 5}, {-4, 10, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(_chat_view_pct(c.chatters, c.viewers), c.pct) << c.chatters << "/" << c.viewers;
}

TEST(IslandDashboardPayload, LenientNumbers) {
    struct IntCase {
        Json value;
        std::int64_t expected;
    };
    // Numbers are cut toward zero, so -2.9 becomes -2, not -3. Texts must hold a whole integer
    // after trimming: "+7" is read, but "4.5" gives 0 and not 4.
    const std::vector<IntCase> ints = {{Json(), 0},       {"", 0},   {true, 1},  {150.7, 150}, {-2.9, -2},
                                       {" 42 ", 42},      {"+7", 7}, {"4.5", 0}, {"abc", 0},   {Json::object(), 0},
                                       {Json::array(), 0}};
    for (const auto& c : ints) EXPECT_EQ(_safe_int(c.value), c.expected) << c.value.dump();
    struct FloatCase {
        Json value;
        double expected;
    };
    // Unlike the integer reader, this one accepts exponents in texts, so " 1e2 " is 100.0.
    const std::vector<FloatCase> floats = {{Json(), 0.0},    {"", 0.0},  {false, 0.0},        {3, 3.0},
                                           {" 1e2 ", 100.0}, {"x", 0.0}, {Json::array(), 0.0}};
    for (const auto& c : floats) EXPECT_EQ(_safe_float(c.value), c.expected) << c.value.dump();
}

// Malformed sections must not lose the whole dashboard: as long as the session is intact, each bad
// section is treated as if it were empty.
TEST(IslandDashboardPayload, SectionsOfTheWrongTypeCountAsEmpty) {
    Json a = reference_audience_1();
    a["window"] = Json::array({1});
    a["summary"] = "text";
    a["series"] = Json::object();
    a["rawMetrics"] = 5;
    Json b = reference_revenue_1();
    // Only the last of the four entries is an object, so one row remains, and its text "2" is read
    // as the number 2.
    b["series"] = Json::array({1, "two", nullptr, {{"t", "x"}, {"raids", "2"}}});
    const auto out = build_island_dashboard_payload(a, b);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->at("audience").at("current"), 0);
    EXPECT_EQ(out->at("audience").at("series"), Json::array());
    // Follows are taken from the audience summary, which is a text here, so they drop to 0
    // although the revenue summary is fine.
    EXPECT_EQ(out->at("revenue").at("follows"), 0);
    ASSERT_EQ(out->at("revenue").at("series").size(), 1u);
    EXPECT_EQ(out->at("revenue").at("series").at(0).at("raids"), 2);
    // Without a window: generatedAt stands in for the end, the session's start for the beginning.
    EXPECT_EQ(out->at("window").at("to"), "2026-05-31T18:05:30Z");
    EXPECT_EQ(out->at("window").at("from"), "2026-05-31T18:00:00Z");
}

// Each row of the table removes the source that won before it, which shows the next one in line.
TEST(IslandDashboardPayload, ObservedUntilAndGeneratedAtFallBackInOrder) {
    struct Case {
        const char* what;
        Json audience_window_to, revenue_window_to, audience_generated, revenue_generated, ended, observed;
        Json expected_end, expected_generated;
    };
    // The end comes from the session's observedUntil, the audience window, the revenue window,
    // generatedAt and finally the session's own end. In the fourth case the audience generatedAt
    // is an empty text and is passed over like a missing one, so the revenue's "R" is used for
    // both results.
    const std::vector<Case> cases = {
        {"session observedUntil first", "A", "B", "G", "R", "E", "O", "O", "G"},
        {"audience window", "A", "B", "G", "R", "E", Json(), "A", "G"},
        {"revenue window", Json(), "B", "G", "R", "E", Json(), "B", "G"},
        {"revenue generatedAt", Json(), Json(), "", "R", "E", Json(), "R", "R"},
        {"session end", Json(), Json(), Json(), Json(), "E", Json(), "E", Json()},
        {"nothing", Json(), Json(), Json(), Json(), Json(), Json(), Json(), Json()},
    };
    for (const auto& c : cases) {
        Json a = {{"session", {{"streamId", "s"}, {"startedAt", "S"}}}};
        Json b = Json::object();
        // Null in the table means that the key is left out altogether; an empty text is still
        // written, because skipping it is part of what is tested.
        if (!c.observed.is_null()) a["session"]["observedUntil"] = c.observed;
        if (!c.ended.is_null()) a["session"]["endedAt"] = c.ended;
        if (!c.audience_window_to.is_null()) a["window"] = {{"to", c.audience_window_to}};
        // The audience window never gets a "from", so the revenue window's "RF" has to fill that
        // side even where the audience supplies the end. The two ends of the window are looked up
        // independently.
        if (!c.revenue_window_to.is_null()) b["window"] = {{"to", c.revenue_window_to}, {"from", "RF"}};
        if (!c.audience_generated.is_null()) a["generatedAt"] = c.audience_generated;
        if (!c.revenue_generated.is_null()) b["generatedAt"] = c.revenue_generated;
        const auto out = build_island_dashboard_payload(a, b);
        ASSERT_TRUE(out.has_value()) << c.what;
        EXPECT_EQ(out->at("session").at("observedUntil"), c.expected_end) << c.what;
        EXPECT_EQ(out->at("window").at("to"), c.expected_end) << c.what;
        EXPECT_EQ(out->at("generatedAt"), c.expected_generated) << c.what;
        // Without a revenue window the beginning falls back to the session's start, "S".
        EXPECT_EQ(out->at("window").at("from"), c.revenue_window_to.is_null() ? Json("S") : Json("RF")) << c.what;
    }
    // The revenue dashboard's session stands in for a missing audience one.
    Json b = {{"session", {{"streamId", "rev"}, {"startedAt", "S"}}}};
    const auto out = build_island_dashboard_payload(kEmptySummary, b);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->at("session").at("streamId"), "rev");
}

}  // namespace stelvane
