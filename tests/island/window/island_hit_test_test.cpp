/*
 * Feeds hand-made probe results to the hit test and the click verdict and compares the decisions
 * they return; no window or page takes part. The hit test keeps state between calls, so the order
 * of steps inside a test matters: an outcome only asks for a mouse switch, and the test reports it
 * as done through mouse_events_switched. The click verdict is a plain function, checked row by row
 * from a table.
 */
#include "island/window/island_hit_test.h"

#include <gtest/gtest.h>

namespace stelvane {

namespace {

// The default element has five classes and a placeholder id. The hit-test line leaves the
// placeholder out and shows the first three classes, giving "<div> .pill .a .b".
Json result(bool hover, bool interactive,
            Json info = Json{{"tag", "div"}, {"id", "(sin id)"}, {"class", "pill a b c d"}}) {
    return Json{{"isHover", hover}, {"isInteractive", interactive}, {"info", std::move(info)}};
}

TEST(IslandHitTest, StartsTakingTheMouseAndLetsGoOverEmptyBackground) {
    IslandHitTest t;
    EXPECT_TRUE(t.mouse_events_enabled());
    // The pointer rests on empty background from the start: the verdicts
    // (false) do not change, yet the window must start letting clicks through.
    IslandHitTest::Outcome out = t.handle_result(result(false, false, Json{{"tag", "body"}}), 10.0);
    EXPECT_EQ(out.switch_mouse_events, std::optional<bool>(false));
    EXPECT_EQ(out.line, std::optional<std::string>("[HIT_TEST] OUT | CLICK-THROUGH: <body>"));
    // A failed switch is not recorded, so the next identical result asks again.
    out = t.handle_result(result(false, false, Json{{"tag", "body"}}), 10.2);
    EXPECT_EQ(out.switch_mouse_events, std::optional<bool>(false));
    EXPECT_FALSE(out.line);
    // Confirms the switch. Only after this does the same background result stop asking for one.
    t.mouse_events_switched(false);
    out = t.handle_result(result(false, false, Json{{"tag", "body"}}), 10.4);
    EXPECT_FALSE(out.switch_mouse_events);
    EXPECT_EQ(t.last_hit_test_at(), std::optional<double>(10.4));
}

TEST(IslandHitTest, PillAlwaysCapturesAndHoverChangesNotifyThePage) {
    IslandHitTest t;
    // Starts from click-through, so that capturing shows up as a request for true; with the mouse
    // already taken there would be nothing to switch.
    t.mouse_events_switched(false);
    IslandHitTest::Outcome out = t.handle_result(result(true, false), 1.0);
    EXPECT_TRUE(out.hover_changed);
    EXPECT_TRUE(out.notify_page);
    EXPECT_TRUE(out.hover);
    EXPECT_EQ(out.switch_mouse_events, std::optional<bool>(true));
    EXPECT_EQ(out.line, std::optional<std::string>("[HIT_TEST] HOVER | CAPTURA: <div> .pill .a .b"));
    t.mouse_events_switched(true);
    EXPECT_TRUE(t.mouse_over_content());
    // True although the result said isInteractive false: hovering the pill is enough to count as
    // interactive.
    EXPECT_TRUE(t.mouse_over_interactive());

    out = t.handle_result(result(true, false), 1.2);  // the same result twice: nothing
    EXPECT_FALSE(out.hover_changed);
    EXPECT_FALSE(out.line);
    EXPECT_FALSE(out.switch_mouse_events);

    out = t.handle_result(result(true, true, Json{{"tag", "button"}, {"id", "gear"}, {"class", "(sin clase)"}}), 1.4);
    EXPECT_FALSE(out.hover_changed);  // a new element with the same verdicts: only the line
    EXPECT_EQ(out.line, std::optional<std::string>("[HIT_TEST] HOVER | CAPTURA: <button> #gear"));

    // Leaving straight from the pill: flags cleared and opacity re-applied, no page event.
    out = t.pointer_outside();
    EXPECT_TRUE(out.hover_changed);
    EXPECT_FALSE(out.notify_page);
    EXPECT_EQ(out.switch_mouse_events, std::optional<bool>(false));
    t.mouse_events_switched(false);
    out = t.pointer_outside();
    EXPECT_FALSE(out.hover_changed);
    EXPECT_FALSE(out.switch_mouse_events);
}

TEST(IslandHitTest, OddResults) {
    IslandHitTest t;
    EXPECT_FALSE(t.handle_result(Json(), 1).line);
    EXPECT_FALSE(t.handle_result(Json::object(), 1).line);
    // Null and empty results are dropped before their time (1) is recorded.
    EXPECT_FALSE(t.last_hit_test_at());
    // Here info is text instead of an object and isInteractive is absent. The result still counts:
    // the tag falls back to "unknown", id and class stay empty, and the verdict is click-through.
    const IslandHitTest::Outcome out = t.handle_result(Json{{"isHover", false}, {"info", "No element"}}, 2);
    EXPECT_EQ(out.line, std::optional<std::string>("[HIT_TEST] OUT | CLICK-THROUGH: <unknown>"));
    EXPECT_EQ(t.last_element_info(), std::optional<std::string>("unknown||"));
}

// The match is on part of the id or class, in any letter case. In the second row it sits in the
// third of four classes, and the dots in the line stand for the fourth.
TEST(ClickVerdict, TwitchConnectAffordance) {
    struct Row {
        Json result;
        bool opens;
        const char* line;
    };
    const Row rows[] = {
        {{{"tag", "button"}, {"id", "x-Connect-Twitch"}, {"class", "(sin clase)"}, {"width", 80}, {"height", 20}},
         true,
         "[CLICK] 🖱️ Elemento clickeado: <button> #x-Connect-Twitch [80x20px]"},
        {{{"tag", "div"}, {"id", "(sin id)"}, {"class", "a b cta-CONNECT-TWITCH d"}, {"width", 1}, {"height", 2}},
         true,
         "[CLICK] 🖱️ Elemento clickeado: <div> .a .b .cta-CONNECT-TWITCH... [1x2px]"},
        {{{"tag", "body"}, {"id", "(sin id)"}, {"class", "(sin clase)"}, {"width", 1100}, {"height", 400}},
         false,
         "[CLICK] 🖱️ Elemento clickeado: <body> [1100x400px]"},
    };
    for (const Row& r : rows) {
        const auto v = click_verdict(r.result);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->opens_connect, r.opens);
        EXPECT_EQ(v->line, r.line);
    }
    // A null result gives no verdict at all, unlike the body row, which gives one that opens
    // nothing.
    EXPECT_FALSE(click_verdict(Json()));
}

}  // namespace

}  // namespace stelvane
