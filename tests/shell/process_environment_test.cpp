/*
 * Exercises the start-up steps that turn the command line, the environment and the process markers
 * into a target and a set of folders. The functions under test read and write process-wide state,
 * so a test first puts the variables and markers into a known state, calls the function, then
 * reads back the result or the changed state. The --target rewriting runs from a table of argument
 * lists; the default environment, the markers and the folder rules have a test for each situation.
 * Folder tests that redirect LOCALAPPDATA, XDG_DATA_HOME or HOME point them into a TempDir,
 * because asking for a folder can also create it.
 */
#include "shell/process_environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "build_defaults.h"
#include "platform/folders.h"
#include "shell/shell_test_helpers.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace stelvane {

namespace fs = std::filesystem;

namespace {

// Keeps unset (nullopt) apart from set but empty (""), a difference the default-environment test
// depends on. The value is copied, so a later change of the variable does not alter a result
// already taken.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// Copies the process-wide markers when built and writes them back when destroyed, also when a
// failed ASSERT leaves the test early. It must be declared before the first set_process_markers or
// _apply_packaged_markers call, or it would save the changed markers.
class MarkersGuard {
public:
    MarkersGuard() : saved_(process_markers()) {}
    ~MarkersGuard() { set_process_markers(saved_); }

private:
    ProcessMarkers saved_;
};

struct TargetCase {
    const char* name;
    // The first element stands for the program path, and expected_args includes it too.
    std::vector<std::string> argv;
    std::vector<std::string> expected_args;
    std::optional<std::string> expected_env;  // nullopt: STELVANE_ENV left alone
    // True expects both host variables to become the build's production host; false expects the
    // values set before the call to survive.
    bool sets_hosts;
    // The whole of standard error, compared exactly, so an empty string demands silence.
    std::string expected_stderr;
};

class TargetFlagTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetFlagTest, RewritesArgumentsAndEnvironment) {
    const TargetCase& c = GetParam();
    EnvGuard guard;
    // These starting values match nothing a row expects to be written, so a variable left alone
    // can be told from one rewritten.
    guard.set("STELVANE_ENV", "untouched-env");
    guard.set("STELVANE_API_HOST", "http://api.before");
    guard.set("STELVANE_SOCKET_HOST", "http://socket.before");

    // Descriptor 2 is standard error. The capture spans only the call under test and ends before
    // the checks.
    shell_test::StreamCapture err(2);
    const std::vector<std::string> args = _apply_target_flag(c.argv);
    err.restore();

    EXPECT_EQ(args, c.expected_args);
    // The two fallbacks differ on purpose: a row with nullopt expects "untouched-env", so removing
    // the variable would yield "<unset>" and fail.
    EXPECT_EQ(env("STELVANE_ENV").value_or("<unset>"), c.expected_env.value_or("untouched-env"));
    if (c.sets_hosts) {
        EXPECT_EQ(env("STELVANE_API_HOST"), std::string(STELVANE_PROD_API_HOST));
        EXPECT_EQ(env("STELVANE_SOCKET_HOST"), std::string(STELVANE_PROD_API_HOST));
    } else {
        EXPECT_EQ(env("STELVANE_API_HOST"), std::string("http://api.before"));
        EXPECT_EQ(env("STELVANE_SOCKET_HOST"), std::string("http://socket.before"));
    }
    EXPECT_EQ(err.text(), c.expected_stderr);
}

// The value is matched without case or surrounding blanks but echoed as typed: "  Prod " selects
// production and its message keeps the blanks. A separate --target takes the next argument
// whatever it is, so "--verbose" is consumed as an unknown value. Unknown values are still removed
// from the arguments, with a message and no change to the environment. With two switches, as in
// dev then prod, both go and only the last is applied and reported. A --target with nothing after
// it stays. The row names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, TargetFlagTest,
    ::testing::Values(
        TargetCase{"separate_prod",
                   {"app", "--target", "prod", "-x"},
                   {"app", "-x"},
                   "production",
                   true,
                   "[--target] prod -> STELVANE_ENV=production\n"},
        TargetCase{"joined_upper",
                   {"app", "--target=PROD"},
                   {"app"},
                   "production",
                   true,
                   "[--target] PROD -> STELVANE_ENV=production\n"},
        TargetCase{"joined_blanks",
                   {"app", "--target=  Prod "},
                   {"app"},
                   "production",
                   true,
                   "[--target]   Prod  -> STELVANE_ENV=production\n"},
        TargetCase{"production_word",
                   {"app", "--target=production"},
                   {"app"},
                   "production",
                   true,
                   "[--target] production -> STELVANE_ENV=production\n"},
        TargetCase{"local_keeps_hosts",
                   {"app", "--target=local"},
                   {"app"},
                   "testing",
                   false,
                   "[--target] local -> STELVANE_ENV=testing\n"},
        TargetCase{
            "dev", {"app", "--target", "dev"}, {"app"}, "testing", false, "[--target] dev -> STELVANE_ENV=testing\n"},
        TargetCase{"testing",
                   {"app", "--target=testing"},
                   {"app"},
                   "testing",
                   false,
                   "[--target] testing -> STELVANE_ENV=testing\n"},
        TargetCase{"empty_value",
                   {"app", "--target=", "keep"},
                   {"app", "keep"},
                   std::nullopt,
                   false,
                   "[--target] valor desconocido '' (usar prod|local), ignorando\n"},
        TargetCase{"lone_last", {"app", "a", "--target"}, {"app", "a", "--target"}, std::nullopt, false, ""},
        TargetCase{"later_wins",
                   {"app", "--target", "dev", "x", "--target=prod"},
                   {"app", "x"},
                   "production",
                   true,
                   "[--target] prod -> STELVANE_ENV=production\n"},
        TargetCase{"value_with_equals",
                   {"app", "--target=prod=1"},
                   {"app"},
                   std::nullopt,
                   false,
                   "[--target] valor desconocido 'prod=1' (usar prod|local), ignorando\n"},
        TargetCase{"switch_as_value",
                   {"app", "--target", "--verbose", "y"},
                   {"app", "y"},
                   std::nullopt,
                   false,
                   "[--target] valor desconocido '--verbose' (usar prod|local), ignorando\n"},
        TargetCase{
            "case_sensitive_switch", {"app", "--TARGET", "prod"}, {"app", "--TARGET", "prod"}, std::nullopt, false, ""},
        TargetCase{"program_path_never_examined", {"--target=prod"}, {"--target=prod"}, std::nullopt, false, ""}),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

TEST(DefaultEnvironment, DeliveredBuildDefaultsToProductionOnlyWhenAbsent) {
    MarkersGuard markers;
    EnvGuard guard;
    set_process_markers({true, "/opt/stelvane"});

    guard.unset("STELVANE_ENV");
    _apply_default_environment();
    EXPECT_EQ(env("STELVANE_ENV"), std::string("production"));

    // Set but empty counts as present, so the default does not replace it.
    guard.set("STELVANE_ENV", "");
    _apply_default_environment();
    EXPECT_EQ(env("STELVANE_ENV"), std::string(""));

    guard.set("STELVANE_ENV", "testing");
    _apply_default_environment();
    EXPECT_EQ(env("STELVANE_ENV"), std::string("testing"));

    // Outside the delivered build an absent variable stays absent.
    set_process_markers({false, std::nullopt});
    guard.unset("STELVANE_ENV");
    _apply_default_environment();
    EXPECT_FALSE(env("STELVANE_ENV").has_value());
}

TEST(PackagedMarkers, MarkTheDeliveredBuildWithTheExecutableFolder) {
    MarkersGuard markers;
    // Starting with both markers clear means the values checked below can only come from the call.
    set_process_markers({false, std::nullopt});
    _apply_packaged_markers();
    EXPECT_TRUE(process_markers().frozen);
    EXPECT_EQ(process_markers().meipass, executable_dir());

    // A folder that is already recorded is kept; the executable's folder only fills a gap.
    set_process_markers({false, std::string("/already/set")});
    _apply_packaged_markers();
    EXPECT_EQ(process_markers().meipass, std::string("/already/set"));
}

TEST(PackagedMarkers, ResourcesLieBesideTheExecutableOrInTheInstalledShareFolder) {
    TempDir tmp;
    // The installed candidate is ../share/stelvane-desktop seen from the executable's folder, so
    // usr/bin leads to usr/share/stelvane-desktop. What qualifies a folder is the
    // dynamic_island_static folder inside it.
    const std::string build = tmp.file("build/src");
    const std::string installed_bin = tmp.file("usr/bin");
    const std::string installed_share = tmp.file("usr/share/stelvane-desktop");
    const std::string bare = tmp.file("bare/bin");
    for (const std::string& dir : {build + "/dynamic_island_static", installed_share + "/dynamic_island_static",
                                   installed_bin, bare, tmp.file("bare/share/stelvane-desktop")})
        std::filesystem::create_directories(dir);
    // A page folder beside the executable wins over an installed one.
    std::filesystem::create_directories(tmp.file("build/share/stelvane-desktop/dynamic_island_static"));

    EXPECT_EQ(resource_folder_for(build), build);
    EXPECT_EQ(resource_folder_for(installed_bin), installed_share);
    // A share folder without the pages is no resource folder: the executable's stays.
    EXPECT_EQ(resource_folder_for(bare), bare);
}

TEST(Folders, UserDataFolderFollowsLocalAppData) {
    TempDir tmp;
    EnvGuard guard;
    guard.set("LOCALAPPDATA", tmp.file("local"));
    EXPECT_EQ(_user_data_dir(), tmp.file("local") + "/Stelvane");
    // Nothing created "local" beforehand, so the call makes the missing parents as well.
    EXPECT_TRUE(fs::is_directory(tmp.file("local/Stelvane")));
}

TEST(Folders, EmptyOrUnsetLocalAppDataFallsBackToTheUsersDataFolder) {
    TempDir tmp;
    EnvGuard guard;
    // Here empty means the same as unset, unlike STELVANE_ENV above.
    guard.set("LOCALAPPDATA", "");
    guard.set("XDG_DATA_HOME", tmp.file("xdg"));
    EXPECT_EQ(_user_data_dir(), tmp.file("xdg") + "/Stelvane");

    // With XDG_DATA_HOME gone too, the last step is .local/share under HOME.
    guard.unset("LOCALAPPDATA");
    guard.unset("XDG_DATA_HOME");
    guard.set("HOME", tmp.file("home"));
    EXPECT_EQ(_user_data_dir(), tmp.file("home") + "/.local/share/Stelvane");
    EXPECT_TRUE(fs::is_directory(tmp.file("home/.local/share/Stelvane")));
}

TEST(Folders, UserDataFolderThatCannotBeCreatedIsAnError) {
    TempDir tmp;
    EnvGuard guard;
    tmp.write("plain-file", "x");
    // A regular file as the parent makes creation fail even for root, which a folder without write
    // permission would not.
    guard.set("LOCALAPPDATA", tmp.file("plain-file"));
    EXPECT_THROW(_user_data_dir(), std::runtime_error);
}

TEST(Folders, ConfigFolderIsRecreatedOnEveryCallInTheDeliveredBuild) {
    MarkersGuard markers;
    TempDir tmp;
    EnvGuard guard;
    guard.set("LOCALAPPDATA", tmp.path());
    set_process_markers({true, tmp.file("res")});

    const std::string config = _config_dir();
    EXPECT_EQ(config, tmp.path() + "/Stelvane/app/storage");
    ASSERT_TRUE(fs::is_directory(config));
    // Deleting the folder between two calls shows that creation is repeated and not remembered
    // from the first call.
    fs::remove_all(tmp.file("Stelvane/app"));
    EXPECT_EQ(_config_dir(), config);
    EXPECT_TRUE(fs::is_directory(config));
}

TEST(Folders, DevelopmentRunKeepsResourcesAndSettingsBesideTheProgram) {
    MarkersGuard markers;
    // The folder marker counts only together with the frozen flag; without it the executable's
    // folder is used.
    set_process_markers({false, std::string("/ignored/when/not/frozen")});
    EXPECT_EQ(_base_path(), executable_dir());
    EXPECT_EQ(_config_dir(), executable_dir() + "/app/storage");
    EXPECT_FALSE(_legacy_frozen_dir().has_value());

    // Once frozen, resources come from the marker and the executable's own folder is reported as
    // the legacy one. This test redirects no variables, so a _config_dir call added here would
    // work on the data folder of whoever runs it.
    set_process_markers({true, std::string("/opt/stelvane")});
    EXPECT_EQ(_base_path(), "/opt/stelvane");
    EXPECT_EQ(_legacy_frozen_dir(), executable_dir());
}

}  // namespace

}  // namespace stelvane
