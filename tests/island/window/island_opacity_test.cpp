/*
 * Checks how the island's opacity is settled from its settings, temporary overrides, marquees and
 * pulses. The fixture drives one IslandOpacity with a hand-moved clock, so deadlines are reached
 * without waiting. Each result carries an opacity, a timer length or a stop request, and overrides
 * stay in the object from call to call, so the order of steps within a test matters.
 */
#include "island/window/island_opacity.h"

#include <gtest/gtest.h>

namespace stelvane {

namespace {

// Wraps the block under its "transparency" key, the shape apply and pulse read; idle_opacity_of
// takes the inner block directly.
Json settings(Json transparency) {
    return Json{{"transparency", std::move(transparency)}};
}

class OpacityTest : public ::testing::Test {
protected:
    std::int64_t now = 1'000'000;
    // The lambda reads now at each call, so raising now in a test moves the object's time forward.
    IslandOpacity opacity{[this] { return now; }};
};

TEST(IdleOpacity, LenientClampedWithDefault) {
    EXPECT_DOUBLE_EQ(idle_opacity_of(Json::object()), 0.35);
    EXPECT_DOUBLE_EQ(idle_opacity_of(Json{{"idleOpacity", 0.7}}), 0.7);
    EXPECT_DOUBLE_EQ(idle_opacity_of(Json{{"idleOpacity", "0.5"}}), 0.5);
    EXPECT_DOUBLE_EQ(idle_opacity_of(Json{{"idleOpacity", "mucho"}}), 0.35);
    EXPECT_DOUBLE_EQ(idle_opacity_of(Json{{"idleOpacity", nullptr}}), 0.35);
    EXPECT_DOUBLE_EQ(idle_opacity_of(Json{{"idleOpacity", -2}}), 0.0);
    EXPECT_DOUBLE_EQ(idle_opacity_of(Json{{"idleOpacity", 7}}), 1.0);
    // The text "nan" must fall back to 0.35: a NaN compares false with both bounds, so clamping
    // alone could let it through.
    EXPECT_DOUBLE_EQ(idle_opacity_of(Json{{"idleOpacity", "nan"}}), 0.35);
}

TEST_F(OpacityTest, RulePrecedence) {
    EXPECT_EQ(opacity.apply(settings({{"enabled", false}, {"idleOpacity", 0.2}}), false).opacity, 1.0);
    EXPECT_EQ(opacity.apply(settings({{"enabled", true}}), false).opacity, 0.35);
    // A true second argument gives full opacity even with transparency enabled and an idle value
    // of 0.2.
    EXPECT_EQ(opacity.apply(settings({{"enabled", true}, {"idleOpacity", 0.2}}), true).opacity, 1.0);
    EXPECT_EQ(opacity.apply(Json::object(), false).opacity, 1.0);
    const auto step = opacity.set_override(0.6, Json(500), "pulse");
    EXPECT_EQ(step.opacity, 0.6);
    EXPECT_EQ(step.timer_ms, 500);
    // An override still running outranks that true argument as well.
    EXPECT_EQ(opacity.apply(settings({{"enabled", true}}), true).opacity, 0.6);
    now += 500;  // run out: cleared by the rule itself
    // The clock stands exactly on the deadline, 1,000,000 + 500, so an override has already ended
    // at its last millisecond.
    const auto after = opacity.apply(settings({{"enabled", true}, {"idleOpacity", 0.3}}), false);
    EXPECT_EQ(after.opacity, 0.3);
    EXPECT_TRUE(after.stop_timer);
    EXPECT_FALSE(opacity.override_value());
}

TEST_F(OpacityTest, MarqueeDurations) {
    struct Row {
        Json payload;
        std::optional<int> ms;
    };
    // The remembered duration carries over from row to row, as it does between cards.
    const Row rows[] = {
        {{{"marqueeText", "N/A"}, {"marqueeDuration", 3}}, std::nullopt},
        {{{"marqueeText", "  N/A "}}, std::nullopt},
        {{{"marqueeText", "   "}}, std::nullopt},
        {{{"marqueeDuration", 3}}, std::nullopt},
        {{{"marqueeText", "hola"}, {"marqueeDuration", 4.5}}, 4500},
        {{{"marqueeText", "0123456789"}, {"marqueeDuration", 0}}, 34667},
        {{{"marqueeText", "hola"}, {"marqueeDuration", 8}}, 8000},
        {{{"marqueeText", "hola"}}, 8000},
        {{{"marqueeText", "hola"}, {"marqueeDuration", -2}}, std::nullopt},
        {{{"marqueeText", "hola"}}, std::nullopt},  // the negative duration was remembered
    };
    // Rows must run in order on the one object: 8 seconds is reused by the row without a duration,
    // and -2 then silences the last row. A duration of 0 has the length worked out instead, 34667
    // ms for ten characters.
    for (const Row& r : rows) EXPECT_EQ(opacity.start_marquee(r.payload).timer_ms, r.ms) << r.payload.dump();
    IslandOpacity fresh([this] { return now; });
    // With nothing remembered yet, a missing duration means 5 seconds.
    EXPECT_EQ(fresh.start_marquee(Json{{"marqueeText", "hola"}}).timer_ms, 5000);
    EXPECT_THROW(fresh.start_marquee(Json{{"marqueeText", "hola"}, {"marqueeWidth", "ancho"}, {"marqueeDuration", 0}}),
                 std::exception);
}

TEST_F(OpacityTest, PulsesNeverCutAMarqueeShort) {
    const Json on = settings(
        {{"enabled", true}, {"pulseOnImportantEvents", true}, {"pulseOpacity", 0.5}, {"pulseDurationMs", 2500}});
    EXPECT_FALSE(opacity.pulse(settings({{"enabled", true}})).opacity);  // absent counts as off
    EXPECT_FALSE(opacity.pulse(settings({{"enabled", false}, {"pulseOnImportantEvents", true}})).opacity);
    EXPECT_EQ(opacity.pulse(on).opacity, 0.5);
    now += 1000;
    EXPECT_EQ(opacity.pulse(on).timer_ms, 2500);  // restarts with its full length
    // The second pulse at 1,001,000 moves the end from 1,002,500 to 1,003,500.
    EXPECT_EQ(opacity.override_until_ms(), now + 2500);
    opacity.start_marquee(Json{{"marqueeText", "x"}, {"marqueeDuration", 10}});
    EXPECT_FALSE(opacity.pulse(on).opacity);
    EXPECT_EQ(opacity.override_reason(), std::string("marquee"));
    EXPECT_FALSE(
        opacity.pulse(settings({{"enabled", true}, {"pulseOnImportantEvents", true}, {"pulseDurationMs", 0}})).opacity);
    now += 10'000;
    // The ten-second marquee has just run out, so here the negative duration itself refuses the
    // pulse.
    EXPECT_FALSE(opacity.pulse(settings({{"enabled", true}, {"pulseOnImportantEvents", true}, {"pulseDurationMs", -5}}))
                     .opacity);
    // Unlike an unreadable idleOpacity, which falls back to its default, an unreadable
    // pulseOpacity throws.
    EXPECT_THROW(opacity.pulse(settings({{"enabled", true}, {"pulseOnImportantEvents", true}, {"pulseOpacity", "x"}})),
                 std::exception);
}

}  // namespace

}  // namespace stelvane
