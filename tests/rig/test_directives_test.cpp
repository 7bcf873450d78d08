// The test rig's reading of the directives at the top of a test file: a
// directive it cannot read must stop the configure rather than leave a test
// without its lock, time-out or valgrind run.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <map>
#include <string>

#include "support/cmake_script.h"
#include "support/temp_dir.h"

namespace stelvane {

namespace {

// The exit code starts at -1, so a probe that was never run cannot pass for one that exited with
// 0.
struct Probe {
    int exit_code = -1;
    std::map<std::string, std::string> read;  // "-- KEY=value" lines of the probe
    std::string message;                      // whole output, whitespace runs folded to one space
};

// Writes the text to a temporary file, has CMake run the probe script on it and sorts what it
// printed. The directory lives until the function returns, so the file is there for the whole run.
Probe probe(const std::string& file_text) {
    TempDir dir;
    dir.write("sample_test.cpp", file_text);
    const CMakeScriptRun run = run_cmake_script(STELVANE_SOURCE_DIR "/tests/support/test_directives_probe.cmake",
                                                {"TEST_FILE=" + dir.file("sample_test.cpp")});
    Probe result;
    result.exit_code = run.exit_code;
    const QByteArray output = QByteArray::fromStdString(run.output);
    for (const QByteArray& line : output.split('\n')) {
        if (!line.startsWith("-- ")) continue;
        const int eq = line.indexOf('=');
        // In "-- TIMEOUT=240" the '=' is at index 10, so mid(3, 7) gives the key TIMEOUT and the
        // rest, 240, is the value. An empty value still makes an entry, and a repeated key keeps
        // its last value.
        if (eq > 0) result.read[line.mid(3, eq - 3).toStdString()] = line.mid(eq + 1).toStdString();
    }
    // CMake wraps long messages and indents the continuation lines.
    result.message = output.simplified().toStdString();
    return result;
}

}  // namespace

TEST(TestDirectives, DefaultsWithoutDirectives) {
    const Probe p = probe("#include <gtest/gtest.h>\n");
    ASSERT_EQ(p.exit_code, 0) << p.message;
    // The whole map is compared, so an additional "-- KEY=value" line fails the test as surely as
    // a missing one.
    const std::map<std::string, std::string> expected{
        {"TIMEOUT", "60"}, {"VALGRIND", "OFF"}, {"RESOURCE_LOCK", ""}, {"LABELS", ""}};
    EXPECT_EQ(p.read, expected);
}

TEST(TestDirectives, ReadsEveryKnownKey) {
    // Repeated RESOURCE_LOCK lines add up in file order and come out as one semicolon-separated
    // CMake list. The switch is written in lower case here and reported as ON.
    const Probe p = probe(
        "// ctest: RESOURCE_LOCK port_8085 shared_file\n"
        "// ctest: RESOURCE_LOCK port_8000\n"
        "// ctest: TIMEOUT 240\n"
        "// ctest: LABELS slow\n"
        "// ctest: VALGRIND on\n"
        "#include <gtest/gtest.h>\n");
    ASSERT_EQ(p.exit_code, 0) << p.message;
    const std::map<std::string, std::string> expected{{"TIMEOUT", "240"},
                                                      {"VALGRIND", "ON"},
                                                      {"RESOURCE_LOCK", "port_8085;shared_file;port_8000"},
                                                      {"LABELS", "slow"}};
    EXPECT_EQ(p.read, expected);
}

TEST(TestDirectives, ValgrindOffMeansOff) {
    // The third text holds two VALGRIND lines: the later one wins, where lock names would
    // accumulate.
    for (const char* text :
         {"// ctest: VALGRIND off\n", "// ctest: VALGRIND OFF\n", "// ctest: VALGRIND on\n// ctest: VALGRIND off\n"}) {
        const Probe p = probe(text);
        ASSERT_EQ(p.exit_code, 0) << text << p.message;
        EXPECT_EQ(p.read.at("VALGRIND"), "OFF") << text;
    }
}

TEST(TestDirectives, UnreadableDirectiveStopsTheConfigure) {
    struct Case {
        const char* line;
        const char* complaint;
    };
    // A zero time-out is refused like a word, and "//ctest:" without the space is reported instead
    // of being passed over as an ordinary comment.
    const Case cases[] = {
        {"// ctest: RESOURCE_LOCKS port_8085", "unknown directive 'RESOURCE_LOCKS'"},
        {"// ctest: TIME_OUT 120", "unknown directive 'TIME_OUT'"},
        {"// ctest: TIMEOUT", "cannot read the directive"},
        {"// ctest: TIMEOUT two minutes", "TIMEOUT takes a number of seconds"},
        {"// ctest: TIMEOUT 0", "TIMEOUT takes a number of seconds"},
        {"// ctest: VALGRIND yes", "VALGRIND takes on or off"},
        {"//ctest: TIMEOUT 120", "cannot read the directive"},
    };
    for (const Case& c : cases) {
        const Probe p = probe(std::string(c.line) + "\n#include <gtest/gtest.h>\n");
        EXPECT_NE(p.exit_code, 0) << c.line << ": " << p.message;
        // The search needs the folded message, since CMake may break a complaint across lines.
        EXPECT_NE(p.message.find(c.complaint), std::string::npos) << c.line << ": " << p.message;
        // Even the default of 60 must be absent: a printed TIMEOUT would mean that the script
        // reported its values despite the error.
        EXPECT_EQ(p.read.count("TIMEOUT"), 0u) << c.line << ": the probe went on after the error";
    }
}

}  // namespace stelvane
