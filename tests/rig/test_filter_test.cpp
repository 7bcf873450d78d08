// The test rig runs each test file's tests from its room's binary through a
// --gtest_filter derived from the file: a suite the derivation misses would
// never run, so the derivation is tested here, and so is the check that
// every test of a room binary is selected by exactly one file.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <string>
#include <vector>

#include "support/cmake_script.h"
#include "support/temp_dir.h"

namespace stelvane {

namespace {

struct DerivedFilter {
    int exit_code = -1;
    std::string filter;  // after "-- FILTER="
    std::string output;
};

DerivedFilter derive_filter(const std::string& file_text) {
    TempDir dir;
    dir.write("sample_test.cpp", file_text);
    const CMakeScriptRun run = run_cmake_script(STELVANE_SOURCE_DIR "/tests/support/test_filter_probe.cmake",
                                                {"TEST_FILE=" + dir.file("sample_test.cpp")});
    DerivedFilter result{run.exit_code, "", run.output};
    const std::string mark = "-- FILTER=";
    const size_t at = run.output.find(mark);
    if (at != std::string::npos) {
        const size_t end = run.output.find('\n', at);
        result.filter = run.output.substr(at + mark.size(), end - at - mark.size());
    }
    return result;
}

// Runs the room check on this very binary with the given "<name> <filter>" lines.
CMakeScriptRun check_filters_of_this_binary(const std::vector<std::string>& lines) {
    TempDir dir;
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    dir.write("rig.filters", text);
    CMakeScriptRun run = run_cmake_script(
        STELVANE_SOURCE_DIR "/tests/support/check_test_filters.cmake",
        {"BINARY=" + QCoreApplication::applicationFilePath().toStdString(), "FILTERS=" + dir.file("rig.filters")});
    // CMake wraps long messages and indents the continuation lines.
    run.output = QByteArray::fromStdString(run.output).simplified().toStdString();
    return run;
}

}  // namespace

TEST(TestFilterDerivation, EachKindOfSuiteGetsItsPattern) {
    struct Case {
        const char* text;
        const char* filter;
    };
    const Case cases[] = {
        {"TEST(Plain, A) {}\nTEST(Plain, B) {}\n", "Plain.*"},
        {"class Fixture : public ::testing::Test {};\nTEST_F(Fixture, A) {}\nTEST(Other, B) {}\n", "Fixture.*:Other.*"},
        // A parameterised suite runs under each instantiation's prefix,
        // also when the macro's arguments are spread over lines.
        {"TEST_P(Param, A) {}\nINSTANTIATE_TEST_SUITE_P(Small, Param, ::testing::Values(1));\n"
         "INSTANTIATE_TEST_SUITE_P(\n    Large,\n    Param, ::testing::Values(2));\n",
         "Small/Param.*:Large/Param.*"},
        {"TEST_P(Param, A) {}\nINSTANTIATE_TEST_SUITE_P(, Param, ::testing::Values(1));\n", "Param.*"},
        {"TYPED_TEST_SUITE(Typed, Types);\nTYPED_TEST(Typed, A) {}\n", "Typed/*.*"},
        {"TYPED_TEST_SUITE_P(TypedP);\nTYPED_TEST_P(TypedP, A) {}\nREGISTER_TYPED_TEST_SUITE_P(TypedP, A);\n"
         "INSTANTIATE_TYPED_TEST_SUITE_P(Ints, TypedP, IntTypes);\n",
         "Ints/TypedP/*.*"},
        // Quoted in a comment, a macro defines nothing.
        {"// TEST(Commented, A) is gone\n/* TEST(Blocked, B) */\nTEST(Real, C) {}\n", "Real.*"},
        {"  TEST(Indented, A) {}\nTEST (Spaced , B) {}\n", "Indented.*:Spaced.*"},
    };
    for (const Case& c : cases) {
        const DerivedFilter d = derive_filter(c.text);
        ASSERT_EQ(d.exit_code, 0) << c.text << d.output;
        EXPECT_EQ(d.filter, c.filter) << c.text;
    }
}

TEST(TestFilterDerivation, AFileWithoutTestsStopsTheConfigure) {
    const DerivedFilter d = derive_filter("#include <gtest/gtest.h>\n// TEST(Commented, A)\n");
    EXPECT_NE(d.exit_code, 0) << d.output;
    EXPECT_NE(d.output.find("no TEST, TEST_F"), std::string::npos) << d.output;
    EXPECT_EQ(d.filter, "");
}

TEST(TestFilterCheck, FiltersThatSelectEveryTestOnceAreAccepted) {
    const CMakeScriptRun whole = check_filters_of_this_binary({"rig.whole *"});
    EXPECT_EQ(whole.exit_code, 0) << whole.output;
    const CMakeScriptRun split =
        check_filters_of_this_binary({"rig.check TestFilterCheck.*", "rig.rest *-TestFilterCheck.*"});
    EXPECT_EQ(split.exit_code, 0) << split.output;
    EXPECT_NE(split.output.find("each selected exactly once"), std::string::npos) << split.output;
}

TEST(TestFilterCheck, ATestNoFilterSelectsFailsTheCheck) {
    const CMakeScriptRun run = check_filters_of_this_binary({"rig.rest *-TestFilterCheck.*"});
    EXPECT_NE(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("TestFilterCheck.ATestNoFilterSelectsFailsTheCheck is selected by no test file's filter"),
              std::string::npos)
        << run.output;
}

TEST(TestFilterCheck, ATestTwoFiltersSelectFailsTheCheck) {
    const CMakeScriptRun run = check_filters_of_this_binary({"rig.first *", "rig.second TestFilterCheck.*"});
    EXPECT_NE(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("TestFilterCheck.ATestTwoFiltersSelectFailsTheCheck is selected by rig.first and by "
                              "rig.second"),
              std::string::npos)
        << run.output;
}

TEST(TestFilterCheck, AFilterThatSelectsNothingFailsTheCheck) {
    const CMakeScriptRun run = check_filters_of_this_binary({"rig.whole *", "rig.stale Renamed.*"});
    EXPECT_NE(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("rig.stale (--gtest_filter=Renamed.*) selects no test"), std::string::npos) << run.output;
}

}  // namespace stelvane
