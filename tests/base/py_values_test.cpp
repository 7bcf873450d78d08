/*
 * Pins down, against results written by hand, how the helpers reproduce Python's handling of
 * values: truth, number conversion, rounding, floor division, str and repr, two styles of text
 * formatting, and work on code points. No interpreter is run, so the tables themselves are the
 * reference. Conversions and named-field formats that cannot succeed are expected to give
 * std::nullopt, which keeps a failure apart from a zero or an empty text.
 */
#include <gtest/gtest.h>

#include <limits>

#include "base/format.h"
#include "base/json.h"
#include "base/py_values.h"
#include "base/text.h"

namespace stelvane {

TEST(PyValues, Truthiness) {
    const std::pair<Json, bool> cases[] = {
        {nullptr, false},         {false, false}, {0, false}, {0.0, false}, {"", false},     {Json::array(), false},
        {Json::object(), false},  {true, true},   {-1, true}, {0.1, true},  {"false", true}, {"0", true},
        {Json::array({0}), true},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(py_truthy(value), expected) << value.dump();
}

TEST(PyValues, IntOfValues) {
    // Floats are cut toward zero (-3.9 gives -3), a single underscore may stand between digits,
    // and the whitespace around a number includes \x1f, as in Python. Python's integers have no
    // bound, so here values beyond 64 bits are expected at the nearest limit.
    const std::pair<Json, std::optional<std::int64_t>> cases[] = {
        {true, 1},
        {false, 0},
        {7, 7},
        {-3.9, -3},
        {3.9, 3},
        {" 42 ", 42},
        {"+5", 5},
        {"-1_000", -1000},
        {"\x1f 12\t", 12},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"1__0", std::nullopt},
        {"_1", std::nullopt},
        {"abc", std::nullopt},
        {nullptr, std::nullopt},
        {Json::array(), std::nullopt},
        {"99999999999999999999999", std::numeric_limits<std::int64_t>::max()},
        {"-99999999999999999999999", std::numeric_limits<std::int64_t>::min()},
        {1e30, std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(py_int(value), expected) << value.dump();
    EXPECT_EQ(py_int(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
}

TEST(PyValues, FloatOfValues) {
    EXPECT_EQ(py_float(" 1.5 "), 1.5);
    EXPECT_EQ(py_float("1e3"), 1000.0);
    EXPECT_EQ(py_float("1_0.5"), 10.5);
    EXPECT_EQ(py_float(true), 1.0);
    EXPECT_TRUE(std::isinf(*py_float("-inf")));
    EXPECT_TRUE(std::isnan(*py_float("nan")));
    EXPECT_EQ(py_float("1.5x"), std::nullopt);
    EXPECT_EQ(py_float("--1"), std::nullopt);
    EXPECT_EQ(py_float(nullptr), std::nullopt);
}

TEST(PyValues, RoundHalfToEvenAndFloorDivision) {
    EXPECT_EQ(py_round(2.675, 2), 2.67);  // binary value lies below the tie
    EXPECT_EQ(py_round(0.125, 2), 0.12);  // exact tie goes to even
    EXPECT_EQ(py_round_int(2.5), 2);
    EXPECT_EQ(py_round_int(-0.5), 0);
    EXPECT_EQ(py_round_int(1.5), 2);
    // Division rounds down and the remainder takes the divisor's sign: -7 = 2 * -4 + 1, and
    // further down 7 = -2 * -4 - 1.
    EXPECT_EQ(py_floordiv(-7, 2), -4);
    EXPECT_EQ(py_mod(-7, 2), 1);
    EXPECT_EQ(py_floordiv(7, -2), -4);
    EXPECT_EQ(py_mod(7, -2), -1);
}

TEST(PyValues, StrAndRepr) {
    EXPECT_EQ(py_str(nullptr), "None");
    EXPECT_EQ(py_str(true), "True");
    EXPECT_EQ(py_str(2.0), "2.0");
    // Single quotes are the default; a text holding a single quote and no double one switches to
    // double quotes.
    EXPECT_EQ(py_repr("it's"), "\"it's\"");
    EXPECT_EQ(py_repr("a\"b"), "'a\"b'");
    EXPECT_EQ(py_repr("x\ny\\"), "'x\\ny\\\\'");
    EXPECT_EQ(py_repr(Json::array({"detail"})), "['detail']");
    EXPECT_EQ(py_repr(Json{{"k", 1.0}, {"n", nullptr}}), "{'k': 1.0, 'n': None}");
}

TEST(Format, NamedFields) {
    const FormatFields f{{"error", "boom"}, {"extra", "x"}};
    EXPECT_EQ(format_fields("E: {error}", f), "E: boom");
    EXPECT_EQ(format_fields("{{literal}} {error}", f), "{literal} boom");
    for (const char* bad : {"{missing}", "{}", "{0}", "a } b", "{error", "{error!r}", "{error:>5}"})
        EXPECT_EQ(format_fields(bad, f), std::nullopt) << bad;
}

TEST(Format, PercentDirectives) {
    EXPECT_EQ(pformat("%s and %r", {"a", "b"}), "a and 'b'");
    EXPECT_EQ(pformat("%d%% of %s", {7, true}), "7% of True");
    // With too few arguments the format text is expected back unchanged.
    EXPECT_EQ(pformat("left %s", {}), "left %s");
}

TEST(Text, CodePointsAndFolding) {
    // Six code points in eleven bytes: the two accented letters take two each and the emoji four.
    EXPECT_EQ(code_point_count("ñandú😀"), 6u);
    EXPECT_EQ(cut_code_points("ñandú😀x", 6), "ñandú😀");
    EXPECT_EQ(py_strip("\x1c\u3000 hola \t"), "hola");
    EXPECT_EQ(case_fold("Straße"), "strasse");
    EXPECT_EQ(case_fold("ÉCOLE"), "école");
    // The literal is split because \xffa would be read as one hex escape.
    EXPECT_EQ(utf8_to_u32("\xff"
                          "a"),
              std::u32string(U"\uFFFDa"));
}

}  // namespace stelvane
