// How a suggested-action card is shown, as a table of cards and what the
// island receives for each.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "backend/suggested_action_card.h"

namespace stelvane {

namespace {

// Reduces the pushes to their event names, in the order they were made, so that the table can
// compare which events are sent and in what sequence without naming any payload.
std::vector<std::string> events(const NbaPresentation& p) {
    std::vector<std::string> out;
    for (const auto& push : p.pushes) out.push_back(push.event);
    return out;
}

}  // namespace

// Reading time is 20 characters a second, held between 15 and 30 seconds: 400 / 20 gives 20, an
// empty text is raised to 15, and 700, which would give 35, is cut to 30. 300 and 600 sit exactly
// on the two limits.
TEST(SuggestedActionCard, DisplayTimeFollowsTheText) {
    struct Case {
        std::size_t chars;
        double seconds;
    };
    for (const Case& c : std::vector<Case>{{0, 15}, {300, 15}, {400, 20}, {600, 30}, {700, 30}})
        EXPECT_EQ(nba_display_seconds(std::string(c.chars, 'a')), c.seconds) << c.chars;
    // Each é takes two bytes in UTF-8, so these 400 characters are 800 bytes. Counting bytes would
    // give 40, cut to 30; the expected 20 holds only if characters are counted.
    std::string accents;
    for (int i = 0; i < 400; ++i) accents += "é";
    EXPECT_EQ(nba_display_seconds(accents), 20.0);
}

TEST(SuggestedActionCard, Presentations) {
    // One row: a label for failure messages, the payload as it arrives, the event names expected
    // in order, and the display time in seconds.
    struct Case {
        const char* what;
        Json payload;
        std::vector<std::string> pushes;
        double duration;
    };
    // 100 characters would earn only the 15-second minimum by their length. The category
    // suggestion row still expects 45, so that form has a fixed time which does not come from the
    // text.
    const std::string hundred(100, 'm');
    // The card may lie flat in the payload or under "nba"; the jackpot row takes the nested form.
    // Display and category names match after trimming and lowercasing, as " JackPot " and
    // "Community" show. A form that lacks its own data, a suggestion or a viewer name, falls back
    // to the marquee. A blank message gives no pushes, except for a community card with a viewer,
    // which is shown even with an empty message.
    const std::vector<Case> cases = {
        {"marquee",
         {{"id", "1"}, {"message", "hi"}, {"title", " T "}, {"tone", "warm"}},
         {"set-compact", "activate-marquee"},
         15},
        {"jackpot in mixed case",
         {{"nba", {{"id", "2"}, {"message", "win"}, {"display", " JackPot "}}}},
         {"set-compact", "activate-jackpot"},
         15},
        {"category suggestion",
         {{"id", "3"},
          {"message", hundred},
          {"display", "category_suggestion"},
          {"suggestion", {{"name", "Just Chatting"}}}},
         {"set-compact", "activate-category-suggestion"},
         45},
        {"category suggestion without a suggestion is a marquee",
         {{"id", "4"}, {"message", "m"}, {"display", "category_suggestion"}},
         {"set-compact", "activate-marquee"},
         15},
        {"community with a viewer",
         {{"id", "5"},
          {"category", "Community"},
          {"message", ""},
          {"community", {{"viewer", " ana "}, {"funnelStage", "donor"}}}},
         {"set-viewer-detail"},
         15},
        {"community without a viewer",
         {{"id", "6"}, {"category", "community"}, {"message", "m"}, {"community", {{"viewer", ""}}}},
         {"set-compact", "activate-marquee"},
         15},
        {"blank message", {{"id", "7"}, {"message", "   "}, {"type", "category_index"}}, {}, 15},
    };
    for (const auto& c : cases) {
        const NbaPresentation p = present_nba_card(c.payload);
        EXPECT_EQ(events(p), c.pushes) << c.what;
        EXPECT_EQ(p.duration, c.duration) << c.what;
    }
}

// The payloads are compared as dumped text, so key order and number type count too: the duration
// has to be written as 15.0, not 15. pushes[0] is the set-compact event, hence the index 1 for the
// one that carries the card.
TEST(SuggestedActionCard, PayloadsOfEachForm) {
    const auto marquee = present_nba_card({{"id", "1"}, {"message", "hi"}, {"title", " T "}, {"tone", "warm"}});
    EXPECT_EQ(marquee.pushes[1].payload.dump(),
              R"({"marqueeText":"hi","marqueeDuration":15.0,"marqueeTitle":"T","marqueeTone":"warm"})");
    // A community card with no viewer is shown as a marquee but keeps a flag that tells the island
    // where it came from.
    const auto community =
        present_nba_card({{"id", "6"}, {"category", "community"}, {"message", "m"}, {"community", {{"viewer", ""}}}});
    EXPECT_EQ(community.pushes[1].payload["marqueeIsCommunity"], true);
    const auto jackpot = present_nba_card({{"id", "2"}, {"message", "win"}, {"display", "jackpot"}, {"icon", "🎰"}});
    EXPECT_EQ(jackpot.pushes[1].payload.dump(), R"({"jackpotBody":"win","jackpotDuration":15.0,"jackpotIcon":"🎰"})");
    const auto category = present_nba_card(
        {{"id", "3"}, {"message", "m"}, {"display", "category_suggestion"}, {"suggestion", {{"name", "X"}}}});
    EXPECT_EQ(category.pushes[1].payload.dump(),
              R"({"categoryBody":"m","suggestion":{"name":"X"},"categoryDuration":45.0})");
    // A blank card still reports its type, and the type is trimmed before it is compared. With no
    // pushes to look at, the two flags are what a caller can act on.
    const auto blank = present_nba_card({{"id", "7"}, {"message", " "}, {"type", " category_index "}});
    EXPECT_TRUE(blank.blank);
    EXPECT_TRUE(blank.category_index);
}

// Mixes well-formed and odd fields in one card. The text "12" becomes the number 12, a null
// percentage becomes 0, stages are put in upper case and the hint is trimmed. crmScript is text
// where an object is wanted, so its key is left out of the result altogether.
TEST(SuggestedActionCard, ViewerDetail) {
    const auto p = present_nba_card({{"nba",
                                      {{"id", "v"},
                                       {"category", "community"},
                                       {"message", "say hi"},
                                       {"streamId", "s7"},
                                       {"community",
                                        {{"viewer", "ana"},
                                         {"funnelStage", "subscriber"},
                                         {"crmStage", "fan"},
                                         {"streamsAttended", "12"},
                                         {"crmProgressPercentage", nullptr},
                                         {"subscribedToCount", 3},
                                         {"crmStageHint", " hint "},
                                         {"crmDetail", {{"a", 1}}},
                                         {"crmScript", "not an object"},
                                         {"crmReached", Json::array({"x"})},
                                         {"viewerNextGoal", "goal"}}}}}});
    // Stops the test here if there is no push, because the lines below index the first one.
    ASSERT_EQ(p.pushes.size(), 1u);
    EXPECT_EQ(p.stream_id, "s7");
    EXPECT_EQ(p.pushes[0].payload.dump(),
              R"({"viewerUsername":"ana","viewerStreamsAttended":12,)"
              R"("viewerSubscriptionStatus":"ya está suscripto; reforzá retención","viewerFunnelStage":"SUBSCRIBER",)"
              R"("viewerFunnelStepper":"","viewerCrmStage":"FAN","viewerCrmStepper":"",)"
              R"("viewerCrmProgressPercentage":0,"viewerMessage":"say hi","viewerProgressPercentage":100,)"
              R"("viewerSubscribedToCount":3,"viewerDetailDuration":15.0,"viewerCrmHint":"hint",)"
              R"("viewerCrmDetail":{"a":1},"viewerCrmReached":["x"],"viewerNextGoal":"goal"})");
    struct Case {
        Json community;
        long long progress;
    };
    // A usable percentage in the card wins, as 66 does over the chatter stage's 50. Text that is
    // no number, and also 0, count as not given, so the stage decides: viewer 25, chatter 50,
    // donor 75, and subscriber 100 in the card above. An unknown stage gives 0.
    const std::vector<Case> cases = {
        {{{"viewer", "a"}, {"funnelStage", "donor"}}, 75},
        {{{"viewer", "a"}, {"funnelStage", "lurker"}}, 0},
        {{{"viewer", "a"}, {"funnelStage", "chatter"}, {"viewerProgressPercentage", "lots"}}, 50},
        {{{"viewer", "a"}, {"funnelStage", "chatter"}, {"viewerProgressPercentage", 66}}, 66},
        {{{"viewer", "a"}, {"funnelStage", "VIEWER"}, {"viewerProgressPercentage", 0}}, 25},
    };
    for (const auto& c : cases) {
        const auto q = present_nba_card({{"id", "x"}, {"category", "community"}, {"community", c.community}});
        EXPECT_EQ(q.pushes.at(0).payload["viewerProgressPercentage"], c.progress) << c.community.dump();
    }
    // Attendance is stricter than the progress percentage: text that is no number throws instead
    // of falling back to a default.
    EXPECT_THROW(
        present_nba_card(
            {{"id", "x"}, {"category", "community"}, {"community", {{"viewer", "a"}, {"streamsAttended", "many"}}}}),
        std::invalid_argument);
}

TEST(SuggestedActionCard, CardObjectDelayAndStream) {
    // "nba" counts as the card only when it is an object. Here it is text, so the payload itself
    // is taken.
    EXPECT_EQ(nba_card_object({{"nba", "text"}, {"id", "top"}})["id"], "top");
    // The delay is looked up at the top level first and then inside "nba", so 4 wins over 9; with
    // neither present it is 0.
    EXPECT_EQ(nba_delay({{"delayApplied", 4}, {"nba", {{"delayApplied", 9}}}}), 4);
    EXPECT_EQ(nba_delay({{"nba", {{"delayApplied", 9}}}}), 9);
    EXPECT_EQ(nba_delay(Json::object()), 0);
    EXPECT_EQ(present_nba_card({{"id", "1"}, {"message", "m"}, {"streamId", "top"}}).stream_id, "top");
    EXPECT_EQ(present_nba_card({{"id", "1"}, {"message", "m"}}).stream_id, "unknown");
    // A fraction becomes a whole percentage with the rest cut off, not rounded: 0.876 gives 87.
    // "rating" serves when "confidence" is absent, and a number written as text is accepted.
    EXPECT_EQ(present_nba_card({{"id", "1"}, {"message", "m"}, {"rating", 0.876}}).confidence, 87);
    EXPECT_EQ(present_nba_card({{"id", "1"}, {"message", "m"}, {"confidence", "0.5"}}).confidence, 50);
}

TEST(SuggestedActionCard, AcknowledgementTimeHasMicrosecondsOnlyWhenNotZero) {
    // The timestamp is in local time, so the zone is pinned to make the expected text the same on
    // every machine. tzset makes the C library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(nba_local_timestamp(1780000000.0), "2026-05-28T20:26:40");
    // 0.25 has an exact binary form, so the six digits come out without a rounding error.
    EXPECT_EQ(nba_local_timestamp(1780000000.25), "2026-05-28T20:26:40.250000");
}

}  // namespace stelvane
