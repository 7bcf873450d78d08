// The engagement rules as tables: normalisation, the UI delta, the trend and
// the arrow label.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/engagement_rules.h"
#include "base/json.h"

namespace stelvane {

// Values are compared exactly, without tolerance. The double nearest 2.675 lies slightly below it
// and so gives 2.67, while 0.125 and 0.375 are exact ties and go to the even digit: 0.12 and 0.38.
// Whatever is not a finite number becomes 0.
TEST(EngagementRules, Normalisation) {
    struct Case {
        Json value;
        double expected;
    };
    const std::vector<Case> cases = {
        {45.678, 45.68}, {"12.5", 12.5},    {" 7 ", 7.0},   {Json(), 0.0}, {Json::object(), 0.0},
        {"abc", 0.0},    {true, 1.0},       {2.675, 2.67},  {0.125, 0.12}, {0.375, 0.38},
        {"NaN", 0.0},    {"Infinity", 0.0}, {"1e999", 0.0}, {"-inf", 0.0}, {Json::array({1}), 0.0},
    };
    for (const auto& c : cases) EXPECT_EQ(_normalize_engagement_value(c.value), c.expected) << c.value.dump();
}

// Both sides are rounded before they are subtracted: 45.678 against 45.68 gives 0, and against
// 44.5 it gives 45.68 - 44.5 = 1.18. An unreadable new value counts as 0, so null after 12 is a
// fall of 12.
TEST(EngagementRules, UiDelta) {
    struct Case {
        Json value;
        Json last;
        // Empty when the last value is no usable number. The delta is then 0 and not the whole
        // current value.
        std::optional<double> previous;
        double current;
        double delta;
    };
    const std::vector<Case> cases = {
        {50, Json(), std::nullopt, 50.0, 0.0},
        {45.678, 45.68, 45.68, 45.68, 0.0},
        {52, 50, 50.0, 52.0, 2.0},
        {45.678, 44.5, 44.5, 45.68, 1.18},
        {Json(), 12.0, 12.0, 0.0, -12.0},
        {10, "junk", std::nullopt, 10.0, 0.0},
        // A value that cannot be a number never poisons later deltas.
        {"NaN", 40.0, 40.0, 0.0, -40.0},
        {30, std::numeric_limits<double>::quiet_NaN(), std::nullopt, 30.0, 0.0},
    };
    for (const auto& c : cases) {
        const auto d = _build_engagement_ui_delta(c.value, c.last);
        EXPECT_EQ(d.previous, c.previous) << c.value.dump() << " " << c.last.dump();
        EXPECT_EQ(d.current, c.current) << c.value.dump();
        EXPECT_EQ(d.delta, c.delta) << c.value.dump() << " " << c.last.dump();
    }
}

// The change is set against two percent of the mean of the samples: for 50 and 51 that is 50.5 *
// 0.02 = 1.01, so a change of 1.0 stays flat. The samples must also lie far enough apart, since 29
// seconds are too few and 30 will do.
TEST(EngagementRules, Trend) {
    struct Case {
        const char* what;
        std::vector<std::pair<double, Json>> samples;  // (time, value), the last one decides
        std::string expected;
        std::size_t kept;
    };
    // In the pruning row the sample at 0 is 301 seconds old and drops out. The two left are one
    // second apart, hence flat despite the jump from 50 to 90.
    const std::vector<Case> cases = {
        {"one sample", {{0, 50}}, "flat", 1},
        {"29 s apart", {{0, 50}, {29, 60}}, "flat", 2},
        {"change 1.0 against 1.01", {{0, 50}, {30, 51}}, "flat", 2},
        {"change 2.0 against 1.02", {{0, 50}, {30, 52}}, "up", 2},
        {"falling", {{0, 52}, {30, 50}}, "down", 2},
        {"low levels use the floor", {{0, 1.0}, {60, 1.1}}, "up", 2},
        {"0.1 against 0.201", {{0, 10.0}, {60, 10.1}}, "flat", 2},
        {"oldest pruned", {{0, 10}, {300, 50}, {301, 90}}, "flat", 2},
        {"exactly 300 s old stays", {{0, 10}, {300, 50}}, "up", 2},
        {"no number adds nothing", {{0, 50}, {30, 52}, {40, "x"}}, "flat", 2},
    };
    for (const auto& c : cases) {
        EngagementSamples buf;
        std::string got;
        // Each call adds to the same buffer and overwrites the last answer. A final value that is
        // no number therefore gives flat, even though the samples still held would say up.
        for (const auto& [t, v] : c.samples) got = _engagement_trend(buf, t, v);
        EXPECT_EQ(got, c.expected) << c.what;
        EXPECT_EQ(buf.size(), c.kept) << c.what;
    }
}

TEST(EngagementRules, Label) {
    struct Case {
        Json delta;
        std::string label;
    };
    // The arrow and sign follow the unrounded delta, so -0.4 points down yet reads 0. Halves go to
    // the even number: 0.5 gives 0, 2.5 gives 2 and -3.5 gives -4.
    const std::vector<Case> cases = {
        {0, "↑ +0%"},   {-0.4, "↓ -0%"}, {1.18, "↑ +1%"}, {-1.5, "↓ -2%"}, {0.5, "↑ +0%"},
        {2.5, "↑ +2%"}, {-3.5, "↓ -4%"}, {"x", "↑ +0%"},  {-0.0, "↑ +0%"}, {"NaN", "↑ +0%"},
    };
    for (const auto& c : cases) EXPECT_EQ(_format_engagement_trend_label(c.delta), c.label) << c.delta.dump();
    // The form without the underscore takes a plain double and throws when it is not finite, where
    // the one above turns the text "NaN" into a zero label.
    EXPECT_THROW(format_engagement_trend_label(std::numeric_limits<double>::infinity()), std::domain_error);
    EXPECT_THROW(format_engagement_trend_label(std::numeric_limits<double>::quiet_NaN()), std::domain_error);
}

TEST(EngagementRules, DeltaFromLastWithoutRounding) {
    // 45.678 - 44.5 is 1.178, and the result expected is 1.18.
    EXPECT_EQ(_calculate_engagement_delta_from_last(45.678, 44.5), 1.18);
    EXPECT_EQ(_calculate_engagement_delta_from_last(10, Json()), 0.0);
    // An unreadable new value gives 0 here, not -4, unlike the UI delta, which counts it as a fall
    // to 0.
    EXPECT_EQ(_calculate_engagement_delta_from_last("x", 4), 0.0);
}

}  // namespace stelvane
