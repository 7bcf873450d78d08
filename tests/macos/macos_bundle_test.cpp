/*
 * Checks how the program decides whether its macOS bundle is signed, signs it through a setup
 * script, and relaunches itself through the bundle's launcher. The fixture installs an environment
 * whose system name, paths, bundle information and exec call are controlled by the test, while
 * processes normally run for real against a shell script named codesign. That script and the setup
 * script share one answer file, so running setup can change what the next probe reports. The
 * marker variable in the process environment tells the code that it was already started through
 * the bundle.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "macos/macos_bundle.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

using namespace stelvane;
namespace fs = std::filesystem;

namespace {

// Turns any process start into a test failure that names the program, then returns empty output so
// the remaining checks still run.
class RefusingRunner final : public ProcessRunner {
public:
    ProcessOutput run(const std::string& program, const std::vector<std::string>&, const std::string&, bool) override {
        ADD_FAILURE() << "ran " << program;
        return {};
    }
};

void write_executable(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before its mode changes and before anything executes it.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
}

// A temporary root with a stand-in "codesign" first on PATH: it records its
// arguments and prints the answer files the test writes.
class MacBundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The script exits with 1 whatever it prints, so a positive verdict can only come from the
        // text. In the last cat, standard output is sent to standard error before standard error
        // is silenced; the answer still arrives there, and a missing file causes no noise.
        write_executable(dir.file("bin/codesign"),
                         "#!/bin/sh\n"
                         "echo \"$@\" >> \"" +
                             dir.file("codesign.args") +
                             "\"\n"
                             "cat \"" +
                             dir.file("codesign.out") +
                             "\" 2>/dev/null\n"
                             "cat \"" +
                             dir.file("codesign.err") +
                             "\" >&2 2>/dev/null\n"
                             "exit 1\n");
        env.set("PATH", dir.file("bin") + ":" + std::getenv("PATH"));
        env.unset(MACOS_BUNDLE_MARKER);
        use("Darwin");
    }
    // The installed environment's lambdas capture this fixture, so it must be taken out before the
    // fixture is destroyed.
    void TearDown() override { set_mac_bundle_environment(nullptr); }

    void use(const std::string& system) {
        MacBundleEnvironment e;
        e.system_name = [system] { return system; };
        // The runner is read now, so a test that wants its own must assign it before calling
        // use(). The root, executable and info are read through this at each call and can be
        // changed afterwards.
        e.runner = runner ? runner : make_qprocess_runner();
        e.project_root = [this] { return root(); };
        e.executable_path = [this] { return executable; };
        e.main_bundle_info = [this] { return info; };
        e.arguments = [] { return std::vector<std::string>{"--flag", "two words"}; };
        // A real exec would replace the test process; recording the path and arguments lets the
        // test carry on and inspect them.
        e.exec = [this](const std::string& path, const std::vector<std::string>& argv) {
            exec_calls.push_back({path, argv});
        };
        set_mac_bundle_environment(std::make_shared<const MacBundleEnvironment>(e));
    }
    std::string root() const { return dir.file("root"); }
    void answer(const std::string& err, const std::string& out = {}) {
        dir.write("codesign.err", err);
        dir.write("codesign.out", out);
    }
    std::string codesign_args() const {
        return fs::exists(dir.file("codesign.args")) ? dir.read("codesign.args") : std::string();
    }
    // The script notes its working directory, argument count and own path, then overwrites the
    // codesign answer as a successful signing would, and exits with 3. The answer is placed inside
    // single quotes in the shell text, so it must not contain one itself.
    void add_setup_script(const std::string& then_answer) {
        write_executable(root() + "/scripts/setup_macos_app.sh", "echo \"$PWD|$#|$0\" >> \"" + dir.file("setup.ran") +
                                                                     "\"\n"
                                                                     "printf '%s' '" +
                                                                     then_answer + "' > \"" + dir.file("codesign.err") +
                                                                     "\"\n"
                                                                     "exit 3\n");
    }
    std::string setup_runs() const { return fs::exists(dir.file("setup.ran")) ? dir.read("setup.ran") : std::string(); }

    TempDir dir;
    EnvGuard env;
    std::shared_ptr<ProcessRunner> runner;
    std::string executable = "/nonexistent/bin/StelvaneDesktop";
    std::optional<std::map<std::string, std::string>> info;
    std::vector<std::pair<std::string, std::vector<std::string>>> exec_calls;
};

}  // namespace

TEST_F(MacBundleTest, OffMacOsEveryCheckAnswersItsFixedValue) {
    runner = std::make_shared<RefusingRunner>();
    for (const std::string system : {"Windows", "Linux"}) {
        // Called after the runner is set, so the refusing runner is the one in force for both
        // systems.
        use(system);
        for (const char* marker : {"1", "0", ""}) {
            env.set(MACOS_BUNDLE_MARKER, marker);
            EXPECT_TRUE(is_app_bundle_signed());
            EXPECT_TRUE(sign_app_bundle(root()));
            EXPECT_TRUE(ensure_app_signed());
            EXPECT_TRUE(is_privacy_bundle_ready());
            EXPECT_FALSE(is_developer_signed());
            ensure_app_python();
        }
    }
    EXPECT_TRUE(exec_calls.empty());
}

// An entry count for Info.plist means signed, but a "not bound" line wins even when a count is
// present. Text without either, including empty text, means unsigned.
TEST(MacBundleProbe, SignedOnlyWithBoundInfoPlist) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Executable=/x\nInfo.plist entries=22\nTeamIdentifier=not set\n", true},
        {"Info.plist entries=22\nInfo.plist=not bound\n", false},
        {"Info.plist=not bound\n", false},
        {"", false},
        {"code object is not signed at all\n", false},
    };
    for (const auto& [probe, signed_] : cases) EXPECT_EQ(_probe_indicates_signed(probe), signed_) << probe;
}

TEST(MacBundlePaths, BundleLauncherAndScriptUnderTheRoot) {
    EXPECT_EQ(_app_bundle_path("/opt/st"), "/opt/st/Stelvane.app");
    EXPECT_EQ(_bundled_launcher_path("/opt/st"), "/opt/st/Stelvane.app/Contents/MacOS/Stelvane");
    EXPECT_EQ(_setup_script_path("/opt/st"), "/opt/st/scripts/setup_macos_app.sh");
}

TEST_F(MacBundleTest, ProbeIsErrorOutputThenStandardOutput) {
    answer("Info.plist entries=20\n", "stdout-part\n");
    EXPECT_EQ(_codesign_probe(root() + "/Stelvane.app", *make_qprocess_runner()),
              "Info.plist entries=20\nstdout-part\n");
    EXPECT_TRUE(is_app_bundle_signed());
    EXPECT_TRUE(is_app_bundle_signed(std::string("/elsewhere")));
    // One argument line for each of the three probes so far. No bundle exists at either path,
    // which shows that codesign is asked without a look at the disk first.
    EXPECT_EQ(codesign_args(), "-dv " + root() + "/Stelvane.app\n-dv " + root() +
                                   "/Stelvane.app\n-dv "
                                   "/elsewhere/Stelvane.app\n");
    answer("Info.plist entries=20\nInfo.plist=not bound\n");
    EXPECT_FALSE(is_app_bundle_signed());
}

TEST_F(MacBundleTest, SigningRunsTheSetupScriptInTheRootThenProbes) {
    answer("code object is not signed at all\n");
    EXPECT_FALSE(sign_app_bundle());  // no script: nothing run, the probe answers
    EXPECT_EQ(setup_runs(), "");
    add_setup_script("Info.plist entries=20\n");
    // The result comes from the probe made after the script, which now reads the answer the script
    // wrote.
    EXPECT_TRUE(sign_app_bundle());  // its exit status 3 does not count
    EXPECT_EQ(setup_runs(), root() + "|0|" + root() + "/scripts/setup_macos_app.sh\n");
}

// Only the exact marker value "1" counts as launched through the bundle; "true" and " 1" don't.
// With it the script is skipped and the probe still says unsigned, so the result is false.
// Otherwise the script runs and changes the answer, so one flag predicts both checks.
TEST_F(MacBundleTest, EnsureSignedSignsOnlyBeforeLaunch) {
    add_setup_script("Info.plist entries=20\n");
    struct Case {
        std::optional<std::string> marker;
        bool runs_script;
    };
    const std::vector<Case> cases = {{std::string("1"), false},
                                     {std::string("0"), true},
                                     {std::string("true"), true},
                                     {std::string(" 1"), true},
                                     {std::nullopt, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker.value_or("<unset>"));
        fs::remove(dir.file("setup.ran"));
        // The previous case's script may have left a signed answer behind, so each case starts
        // again from an unsigned one.
        answer("unsigned\n");
        if (c.marker)
            env.set(MACOS_BUNDLE_MARKER, *c.marker);
        else
            env.unset(MACOS_BUNDLE_MARKER);
        EXPECT_EQ(ensure_app_signed(), c.runs_script);
        EXPECT_EQ(!setup_runs().empty(), c.runs_script);
    }
}

// Both usage texts must be present and not empty. An empty dictionary and no dictionary at all are
// different inputs with the same answer.
TEST_F(MacBundleTest, PrivacyBundleNeedsBothUsageTexts) {
    using Info = std::map<std::string, std::string>;
    const std::vector<std::pair<std::optional<Info>, bool>> cases = {
        {Info{{SPEECH_USAGE_KEY, "dictado"}, {MICROPHONE_USAGE_KEY, "micro"}}, true},
        {Info{{SPEECH_USAGE_KEY, ""}, {MICROPHONE_USAGE_KEY, "micro"}}, false},
        {Info{{SPEECH_USAGE_KEY, "dictado"}, {MICROPHONE_USAGE_KEY, ""}}, false},
        {Info{{SPEECH_USAGE_KEY, "dictado"}}, false},
        {Info{}, false},       // no information dictionary
        {std::nullopt, false}  // Foundation out of reach
    };
    for (const auto& [dict, ready] : cases) {
        info = dict;
        EXPECT_EQ(is_privacy_bundle_ready(), ready);
    }
}

// The identifier must begin its line, so "XTeamIdentifier=" doesn't count, and the value "not set"
// counts as no developer signature.
TEST_F(MacBundleTest, DeveloperSignatureIsTheExecutablesTeamIdentifier) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Executable=/x\nTeamIdentifier=AB12CD34EF\n", true},
        {"Executable=/x\nTeamIdentifier=not set\n", false},
        {"Signature=adhoc\n", false},
        {"XTeamIdentifier=AB12\n", false},
    };
    for (const auto& [probe, expected] : cases) {
        answer(probe);
        EXPECT_EQ(is_developer_signed(), expected) << probe;
    }
    // The probe goes to the running executable's path and not to the bundle under the root.
    EXPECT_NE(codesign_args().find("-dv " + executable + "\n"), std::string::npos);
}

// A file link and a directory link to the same launcher both match. If just one path exists the
// answer is false. If neither does, the existing part of each path is still resolved, so
// realdir/none and real/none agree while real/none and real/other differ.
TEST_F(MacBundleTest, RunningLauncherComparesFilesThenResolvedPaths) {
    write_executable(dir.file("real/Stelvane"), "#!/bin/sh\n");
    fs::create_symlink(dir.file("real/Stelvane"), dir.file("link"));
    fs::create_directory_symlink(dir.file("real"), dir.file("realdir"));
    EXPECT_TRUE(_running_bundled_launcher(dir.file("real/Stelvane"), dir.file("link")));
    EXPECT_TRUE(_running_bundled_launcher(dir.file("realdir/Stelvane"), dir.file("real/Stelvane")));
    EXPECT_FALSE(_running_bundled_launcher(dir.file("missing/Stelvane"), dir.file("real/Stelvane")));
    // Neither exists: the resolved texts decide.
    EXPECT_TRUE(_running_bundled_launcher(dir.file("realdir/none"), dir.file("real/none")));
    EXPECT_FALSE(_running_bundled_launcher(dir.file("real/none"), dir.file("real/other")));
}

TEST_F(MacBundleTest, RelaunchThroughTheBundleOnlyFromOutsideIt) {
    const std::string launcher = _bundled_launcher_path(root());
    // Three conditions stop the relaunch, each tried in turn with the earlier ones out of the way:
    // no launcher file, the marker set to "1", and already running as the launcher.
    ensure_app_python();  // no bundle built
    EXPECT_TRUE(exec_calls.empty());

    write_executable(launcher, "#!/bin/sh\n");
    env.set(MACOS_BUNDLE_MARKER, "1");
    ensure_app_python();
    EXPECT_TRUE(exec_calls.empty());

    env.unset(MACOS_BUNDLE_MARKER);
    executable = launcher;
    ensure_app_python();
    EXPECT_TRUE(exec_calls.empty());

    executable = dir.file("bin/codesign");  // some other program
    ensure_app_python();
    ASSERT_EQ(exec_calls.size(), 1u);
    EXPECT_EQ(exec_calls[0].first, launcher);
    // The launcher's path comes first as argv[0], followed by the program's own arguments; "two
    // words" stays a single argument because no shell splits it.
    EXPECT_EQ(exec_calls[0].second, (std::vector<std::string>{launcher, "--flag", "two words"}));
    // Leaving the marker at "1" prevents a loop: the second stop above shows that
    // ensure_app_python does nothing once it is set.
    ASSERT_NE(std::getenv(MACOS_BUNDLE_MARKER), nullptr);
    EXPECT_STREQ(std::getenv(MACOS_BUNDLE_MARKER), "1");
}
