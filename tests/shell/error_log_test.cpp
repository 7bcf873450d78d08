/*
 * Drives the error log against real files in a temporary folder: tests install the log through one
 * of its set-up calls, write records, flush, and read the text back. The logging state belongs to
 * the process, so the shared fixture resets it around each test, and the rotation and mirror
 * fixtures add tables of cases on top. Between them the tests pin down the line format, rotation
 * by size, the copy on standard error, and how exceptions and Qt messages arrive. A separate table
 * checks how the web engine's switches join an inherited value, and one test applies them to the
 * process's own environment.
 */
#include "shell/error_log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <QtGlobal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "base/guard.h"
#include "base/log.h"
#include "shell/shell_test_helpers.h"
#include "shell/webengine_flags.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace stelvane {

namespace fs = std::filesystem;

namespace {

// A closing newline adds no empty entry, so "a\nb\n" gives two lines and the size equals the
// number of records. Empty text gives an empty vector, on which front() and back() must not be
// called.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// TearDown runs before the members are destroyed, so logging is reset while the temporary folder
// still exists.
class ErrorLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        logging_reset();
        // A value of 1 inherited from the caller's shell would add the announcement line to the
        // log and upset the line counts below.
        env.unset("STELVANE_DEBUG");
    }
    void TearDown() override { logging_reset(); }
    std::string log_path() const { return tmp.file("error.log"); }
    // Flushes first, so that records the logger still holds are on disk before the file is read.
    std::string log_text() {
        logging_flush();
        return tmp.read("error.log");
    }
    TempDir tmp;
    EnvGuard env;
};

TEST_F(ErrorLogTest, RecordsHaveTheLogFormatAndDebugIsDropped) {
    setup_error_log_at(log_path(), ERROR_LOG_MAX_BYTES, ERROR_LOG_BACKUPS);
    log_debug("[T] oculto");
    log_info("[T] hola %s", {Json("ñandú ✅")});
    log_warning("[T] aviso");
    log_error("[T] fallo %s", {Json(3)});
    // Passed without arguments, so the lone percent sign has to reach the file as it is.
    log_message(LogLevel::Critical, "[T] crítico 100%");

    const auto lines = lines_of(log_text());
    ASSERT_EQ(lines.size(), 4u) << log_text();
    // The stamp is 10 characters of date, a space, 8 of time and a space: 20 in all, which is why
    // the checks cut each line with substr(20).
    const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");
    for (const auto& line : lines) EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    EXPECT_EQ(lines[0].substr(20), "[INFO] [T] hola ñandú ✅");
    EXPECT_EQ(lines[1].substr(20), "[WARNING] [T] aviso");
    EXPECT_EQ(lines[2].substr(20), "[ERROR] [T] fallo 3");
    EXPECT_EQ(lines[3].substr(20), "[CRITICAL] [T] crítico 100%");
}

TEST_F(ErrorLogTest, ContinuesAnExistingLog) {
    // Written before the set-up, so the test fails if opening the log truncates the file or starts
    // a new one.
    tmp.write("error.log", "earlier run\n");
    setup_error_log_at(log_path(), ERROR_LOG_MAX_BYTES, ERROR_LOG_BACKUPS);
    log_info("[T] next");
    const auto lines = lines_of(log_text());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier run");
    EXPECT_EQ(lines[1].substr(20), "[INFO] [T] next");
}

// The file's size before the 100-byte record is written, and whether that record must push the old
// content into a backup.
struct RotationCase {
    std::size_t existing_bytes;
    bool rotates;
};

class RotationAtLimitTest : public ErrorLogTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(RotationAtLimitTest, RotatesBeforeARecordThatWouldReachTheLimit) {
    const RotationCase c = GetParam();
    {
        // The inner block closes the stream, so all the bytes are on disk before the log opens the
        // file and measures it.
        std::ofstream out(log_path(), std::ios::binary);
        out << std::string(c.existing_bytes, 'a');
    }
    setup_error_log_at(log_path(), ERROR_LOG_MAX_BYTES, ERROR_LOG_BACKUPS);
    // 19 (time) + 8 (" [INFO] ") + 72 + newline = 100 bytes.
    log_info(std::string("[T] ") + std::string(68, 'x'));
    logging_flush();

    // A rotation moves the old bytes whole to ".1" and the record starts the new file. At 10485660
    // bytes the sum is 10485760 and rotates; at 10485659 it is 10485759 and the record is
    // appended.
    if (c.rotates) {
        EXPECT_EQ(fs::file_size(log_path()), 100u);
        EXPECT_EQ(fs::file_size(log_path() + ".1"), c.existing_bytes);
    } else {
        EXPECT_EQ(fs::file_size(log_path()), c.existing_bytes + 100);
        EXPECT_FALSE(fs::exists(log_path() + ".1"));
    }
}

INSTANTIATE_TEST_SUITE_P(RealLimit, RotationAtLimitTest,
                         ::testing::Values(RotationCase{10485700, true},  // would pass the limit
                                           RotationCase{10485660, true},  // would reach it exactly
                                           RotationCase{10485659, false}  // stays one byte below
                                           ));

TEST_F(ErrorLogTest, ManyRotationsKeepFiveBackupsNewestFirst) {
    setup_error_log_at(log_path(), 1000, 5);
    // A record with a three-digit number takes 19 + 8 + 14 + 1 = 42 bytes, so 23 of them (966
    // bytes) fit under 1000. Six files hold far fewer than 300 records, so the oldest backups must
    // have been dropped.
    for (int i = 0; i < 300; ++i) log_info("[T] record %s", {Json(i)});
    logging_flush();

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp.path())) names.push_back(entry.path().filename().string());
    // The directory iterator gives no fixed order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"error.log", "error.log.1", "error.log.2", "error.log.3", "error.log.4",
                                               "error.log.5"}));
    for (const auto& name : names) EXPECT_LT(fs::file_size(tmp.file(name)), 1000u) << name;
    EXPECT_NE(tmp.read("error.log").find("[T] record 299\n"), std::string::npos);
    const auto current_first = lines_of(tmp.read("error.log")).front();
    const auto backup_last = lines_of(tmp.read("error.log.1")).back();
    // The number follows the last space of the line. Consecutive numbers across the two files show
    // that no record is lost or written twice at a rotation.
    const int first_in_current = std::stoi(current_first.substr(current_first.rfind(' ') + 1));
    const int last_in_backup = std::stoi(backup_last.substr(backup_last.rfind(' ') + 1));
    EXPECT_EQ(last_in_backup + 1, first_in_current);
}

struct MirrorCase {
    const char* value;  // nullptr: unset
    bool mirrors;
};

class DebugMirrorTest : public ErrorLogTest, public ::testing::WithParamInterface<MirrorCase> {};

TEST_P(DebugMirrorTest, OnlyExactlyOneTurnsTheMirrorOn) {
    const MirrorCase c = GetParam();
    // A null value leaves the variable as SetUp left it: unset.
    if (c.value) env.set("STELVANE_DEBUG", c.value);
    // Starts before the set-up, because the announcement is written during set-up and has to be
    // captured too.
    shell_test::StreamCapture err(2);
    setup_error_log_at(log_path(), ERROR_LOG_MAX_BYTES, ERROR_LOG_BACKUPS);
    log_info("[T] después");
    log_debug("[T] nunca");
    err.restore();

    const auto file_lines = lines_of(log_text());
    const auto err_lines = lines_of(err.text());
    // Without the mirror the file holds just the info record. With it the announcement comes
    // first, making two lines, and the debug record is still dropped in both places.
    if (!c.mirrors) {
        EXPECT_EQ(err.text(), "");
        ASSERT_EQ(file_lines.size(), 1u);
        return;
    }
    const std::string first = "[INFO] [logging] STELVANE_DEBUG=1 → logs en stderr y " + log_path();
    ASSERT_EQ(file_lines.size(), 2u);
    ASSERT_EQ(err_lines.size(), 2u) << err.text();
    EXPECT_EQ(file_lines[0].substr(20), first);
    EXPECT_EQ(err_lines[0].substr(20), first);
    EXPECT_EQ(err_lines[1].substr(20), "[INFO] [T] después");
}

INSTANTIATE_TEST_SUITE_P(Values, DebugMirrorTest,
                         ::testing::Values(MirrorCase{"1", true}, MirrorCase{nullptr, false}, MirrorCase{"true", false},
                                           MirrorCase{"yes", false}, MirrorCase{" 1", false}, MirrorCase{"1 ", false}));

TEST_F(ErrorLogTest, UncaughtExceptionsReachTheLogAndStandardError) {
    setup_error_log_at(log_path(), ERROR_LOG_MAX_BYTES, ERROR_LOG_BACKUPS);
    shell_test::StreamCapture err(2);
    // guarded has to catch the exception, or it would leave the test body. The mirror is off here,
    // so the text on standard error comes from the exception report itself, which also names the
    // worker.
    guarded("worker", [] { throw std::runtime_error("boom"); });
    err.restore();

    const std::string text = log_text();
    EXPECT_NE(text.find("[ERROR] Uncaught exception\n"), std::string::npos) << text;
    EXPECT_NE(text.find("std::runtime_error: boom"), std::string::npos) << text;
    EXPECT_NE(err.text().find("Uncaught exception in worker: std::runtime_error: boom"), std::string::npos)
        << err.text();
}

TEST_F(ErrorLogTest, QtMessagesAreRoutedIntoTheLog) {
    setup_error_log_at(log_path(), ERROR_LOG_MAX_BYTES, ERROR_LOG_BACKUPS);
    qDebug("qt debug line");
    qInfo("qt info %d", 7);
    qWarning("qt warning %s", "QWidget::setGeometry");
    qCritical("qt critical");

    const auto lines = lines_of(log_text());
    // Four messages give three lines: the debug one is dropped, and Qt's critical level is written
    // as ERROR, not CRITICAL.
    ASSERT_EQ(lines.size(), 3u) << log_text();
    EXPECT_EQ(lines[0].substr(20), "[INFO] qt info 7");
    EXPECT_EQ(lines[1].substr(20), "[WARNING] qt warning QWidget::setGeometry");
    EXPECT_EQ(lines[2].substr(20), "[ERROR] qt critical");
}

TEST_F(ErrorLogTest, LogFileThatCannotBeOpenedEndsTheSetUp) {
    // The parent folders do not exist and are not created for the caller; the failure comes out as
    // an exception.
    EXPECT_THROW(setup_error_log_at(tmp.file("missing/dir/error.log"), 100, 5), std::runtime_error);
}

TEST_F(ErrorLogTest, StartUpLogLivesInTheUserDataFolder) {
    // Keeps the test out of the user's real data folder. The test does not create the Stelvane
    // folder, so the code under test has to.
    env.set("LOCALAPPDATA", tmp.path());
    EXPECT_EQ(_log_root(), tmp.path() + "/Stelvane");
    _setup_error_log();
    log_info("[T] arranque");
    logging_flush();
    EXPECT_NE(tmp.read("Stelvane/error.log").find("[INFO] [T] arranque"), std::string::npos);
}

struct FlagsCase {
    const char* existing;  // nullptr: absent
    bool as_root;
    std::string expected;
};

class WebEngineFlagsTest : public ::testing::TestWithParam<FlagsCase> {};

// The existing value is trimmed and put first, then the program's switches. Root adds --no-sandbox
// at the end unless it is already there; null is passed on as an empty string.
TEST_P(WebEngineFlagsTest, AppendsTheProgramsSwitches) {
    const FlagsCase& c = GetParam();
    EXPECT_EQ(webengine_flags_value(c.existing ? c.existing : "", c.as_root), c.expected);
}

// One table row keeps a pointer into this string, so it has to outlive the cases.
const std::string FIVE =
    "--disable-background-timer-throttling --disable-renderer-backgrounding "
    "--disable-backgrounding-occluded-windows --enable-gpu-rasterization --enable-accelerated-2d-canvas";

// The switch is matched as a whole word: --no-sandbox-x merely begins with it, so a root run still
// appends the real one.
INSTANTIATE_TEST_SUITE_P(
    Table, WebEngineFlagsTest,
    ::testing::Values(FlagsCase{nullptr, false, FIVE}, FlagsCase{"", false, FIVE}, FlagsCase{"   \t", false, FIVE},
                      FlagsCase{"--no-sandbox", false, "--no-sandbox " + FIVE},
                      FlagsCase{"  --no-sandbox  ", false, "--no-sandbox " + FIVE},
                      // A restart inherits the variable: the switches appear twice.
                      FlagsCase{FIVE.c_str(), false, FIVE + " " + FIVE},
                      // Root: the sandbox switch comes after the program's own, once.
                      FlagsCase{nullptr, true, FIVE + " --no-sandbox"}, FlagsCase{"  ", true, FIVE + " --no-sandbox"},
                      FlagsCase{"--lang=es", true, "--lang=es " + FIVE + " --no-sandbox"},
                      FlagsCase{"--no-sandbox", true, "--no-sandbox " + FIVE},
                      FlagsCase{"--lang=es --no-sandbox", true, "--lang=es --no-sandbox " + FIVE},
                      // A restart of a root run keeps the switch it inherited.
                      FlagsCase{"--no-sandbox-x", true, "--no-sandbox-x " + FIVE + " --no-sandbox"}));

// The process's own variable, for the user this test runs as; a root run
// says why in the log.
TEST_F(ErrorLogTest, WebEngineFlagsFollowTheEffectiveUser) {
    setup_error_log_at(log_path(), ERROR_LOG_MAX_BYTES, ERROR_LOG_BACKUPS);
    env.set("QTWEBENGINE_CHROMIUM_FLAGS", "--lang=es");
    _configure_webengine_runtime();
    // The expected value and the warning both depend on this, so the test holds for root and for
    // an ordinary user.
    const bool as_root = geteuid() == 0;
    EXPECT_EQ(std::string(std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")), webengine_flags_value("--lang=es", as_root));
    const std::string log = log_text();
    const std::string line = "[WARNING] [WEBENGINE] Ejecutando como root: el motor web arranca con --no-sandbox";
    // Compares two truth values: the warning must be present for root and absent for anyone else.
    EXPECT_EQ(log.find(line) != std::string::npos, as_root) << log;
}

}  // namespace

}  // namespace stelvane
