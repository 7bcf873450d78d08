/*
 * Checks the one-time move of an old log file and settings folder from the program folder to the
 * user-data folder. Each test lays out both folders inside a temporary directory, runs the
 * migration and then looks at the files on both sides as well as at what was written to standard
 * error. An empty capture stands for a quiet run, which is expected even when nothing could be
 * moved because a destination was already there. Only a move that was tried and failed leaves a
 * line of text.
 */
#include "shell/legacy_migration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "shell/shell_test_helpers.h"
#include "support/temp_dir.h"

namespace stelvane {

namespace fs = std::filesystem;

namespace {

class MigrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both roots exist before each test, so a test only adds the entries it is about.
        fs::create_directories(legacy());
        fs::create_directories(user());
    }
    std::string legacy() const { return tmp.file("program"); }
    std::string user() const { return tmp.file("userdata"); }
    // Runs the migration with standard error captured and returns the text, so each test can
    // require silence or a certain message. The capture lasts only for this call.
    std::string run() {
        shell_test::StreamCapture err(2);
        migrate_legacy_state(legacy(), user());
        return err.text();
    }
    TempDir tmp;
};

TEST_F(MigrationTest, MovesLogFileAndSettingsFolder) {
    tmp.write("program/error.log", "old log\n");
    fs::create_directories(tmp.file("program/app/storage/html_widgets"));
    tmp.write("program/app/storage/widget_config.json", "{\"language\": \"en\"}");
    tmp.write("program/app/storage/html_widgets/w.html", "<p>");

    EXPECT_EQ(run(), "");

    EXPECT_EQ(tmp.read("userdata/error.log"), "old log\n");
    EXPECT_EQ(tmp.read("userdata/app/storage/widget_config.json"), "{\"language\": \"en\"}");
    EXPECT_EQ(tmp.read("userdata/app/storage/html_widgets/w.html"), "<p>");
    EXPECT_FALSE(fs::exists(tmp.file("program/error.log")));
    EXPECT_FALSE(fs::exists(tmp.file("program/app/storage")));
    // Only storage moves; the legacy "app" folder itself stays.
    EXPECT_TRUE(fs::is_directory(tmp.file("program/app")));
}

// Each destination is checked as a whole. An existing storage folder blocks the move of the legacy
// one even though a.json and b.json would not collide, and the sources stay where they were.
TEST_F(MigrationTest, ExistingDestinationsAreNeverOverwrittenOrMerged) {
    tmp.write("program/error.log", "old");
    tmp.write("userdata/error.log", "current");
    fs::create_directories(tmp.file("program/app/storage"));
    tmp.write("program/app/storage/a.json", "legacy");
    fs::create_directories(tmp.file("userdata/app/storage"));
    tmp.write("userdata/app/storage/b.json", "mine");

    EXPECT_EQ(run(), "");

    EXPECT_EQ(tmp.read("userdata/error.log"), "current");
    EXPECT_EQ(tmp.read("program/error.log"), "old");
    EXPECT_FALSE(fs::exists(tmp.file("userdata/app/storage/a.json")));
    EXPECT_EQ(tmp.read("program/app/storage/a.json"), "legacy");
}

// A folder named error.log is not taken for the log file, and the absent app/storage must not
// leave an empty "app" behind in the user-data folder.
TEST_F(MigrationTest, ALogFolderIsNotMovedAndAMissingSourceDoesNothing) {
    fs::create_directories(tmp.file("program/error.log"));
    EXPECT_EQ(run(), "");
    EXPECT_FALSE(fs::exists(tmp.file("userdata/error.log")));
    EXPECT_FALSE(fs::exists(tmp.file("userdata/app")));
}

TEST_F(MigrationTest, ProgramInsideTheUserDataFolderIsLeftAlone) {
    tmp.write("userdata/error.log", "log");
    fs::create_directories(tmp.file("userdata/app/storage"));
    // Same folder, written another way: letter case, "." and a trailing separator.
    const std::string same = tmp.path() + "/./UserData/";
    // run() always passes the program folder, so this test captures and calls the migration
    // itself.
    shell_test::StreamCapture err(2);
    migrate_legacy_state(same, user());
    EXPECT_EQ(err.text(), "");
    // The log is still readable under its own name, so the folder was not migrated onto itself.
    EXPECT_EQ(tmp.read("userdata/error.log"), "log");
}

TEST_F(MigrationTest, FailuresAreReportedSeparatelyAndDoNotStopTheOtherMove) {
    // "app" in the user-data folder is a file: the settings folder cannot go there.
    tmp.write("userdata/app", "not a folder");
    fs::create_directories(tmp.file("program/app/storage"));
    tmp.write("program/error.log", "old");

    const std::string err = run();

    EXPECT_EQ(tmp.read("userdata/error.log"), "old");
    // rfind with position 0 matches only at the start. The reason after the colon is left open
    // because its wording depends on the system.
    EXPECT_EQ(err.rfind("[migration] no se pudo migrar app/storage legacy: ", 0), 0u) << err;
    // One newline means one report: the log move that succeeded added nothing.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_TRUE(fs::is_directory(tmp.file("program/app/storage")));
}

}  // namespace

}  // namespace stelvane
