// ctest: TIMEOUT 240
// scripts/run-tests.sh, tried on small CTest folders of its own: its X server
// keeps what a client left on it after that client went (a server that reset
// whenever its last client left refused the next test now and then), a second
// suite on the same build folder is refused while the first one runs, and the
// tests that passed only at a later try are named at the end; and a suite
// whose checkout and build folder lie under /tmp runs there, each test in a
// /tmp of its own that still shows them.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/wait.h"

namespace stelvane {

namespace {

struct ScriptRun {
    int exit_code = -1;  // -1: did not finish or crashed
    std::string output;  // stdout and stderr merged
};

void start_script(QProcess& process, const std::string& script, const QStringList& args, const std::string& folder) {
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(QString::fromStdString(folder));
    process.start(QStringLiteral("bash"), QStringList{QString::fromStdString(script)} + args);
}

ScriptRun finish(QProcess& process, int timeout_ms) {
    ScriptRun run;
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished();
    } else if (process.exitStatus() == QProcess::NormalExit) {
        run.exit_code = process.exitCode();
    }
    run.output = process.readAll().toStdString();
    return run;
}

// A bound for a hung script only.
constexpr int kScriptBoundMs = 120000;

const std::string kRunTests = STELVANE_SOURCE_DIR "/scripts/run-tests.sh";
const std::string kLaterTries = STELVANE_SOURCE_DIR "/scripts/later-tries.sh";

// A folder right under /tmp whatever TMPDIR says, removed at the end.
class FolderUnderTmp final {
public:
    FolderUnderTmp() {
        std::string templ = "/tmp/stelvane-rig-XXXXXX";
        if (::mkdtemp(templ.data())) path_ = templ;
    }
    ~FolderUnderTmp() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    FolderUnderTmp(const FolderUnderTmp&) = delete;
    FolderUnderTmp& operator=(const FolderUnderTmp&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void copy_into(const std::string& from, const std::string& to) {
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace

TEST(SuiteScript, TheServerKeepsStateBetweenClientsAndASecondSuiteOnTheFolderIsRefused) {
    TempDir build;
    const std::string started = build.file("started");
    const std::string release = build.file("release");
    // One test: a client sets a root window property and leaves (the server
    // then has no client at all), a second client must still read it; the
    // test then holds the suite until it is released.
    build.write("probe.sh",
                "set -e\n"
                "xprop -root -f _STELVANE_SUITE_PROBE 8s -set _STELVANE_SUITE_PROBE kept\n"
                "xprop -root _STELVANE_SUITE_PROBE | grep -q '\"kept\"'\n"
                "touch '" +
                    started +
                    "'\n"
                    "i=0; while [ ! -e '" +
                    release +
                    "' ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i + 1)); done\n"
                    "[ -e '" +
                    release + "' ]\n");
    build.write("CTestTestfile.cmake", "add_test(probe sh " + build.file("probe.sh") + ")\n");

    QProcess first;
    start_script(first, kRunTests, {QString::fromStdString(build.path())}, build.path());
    ASSERT_TRUE(wait_until(
        [&] { return QFile::exists(QString::fromStdString(started)) || first.state() == QProcess::NotRunning; },
        kScriptBoundMs));
    ASSERT_TRUE(QFile::exists(QString::fromStdString(started))) << finish(first, 1000).output;

    QProcess second;
    start_script(second, kRunTests, {QString::fromStdString(build.path())}, build.path());
    const ScriptRun refused = finish(second, kScriptBoundMs);
    EXPECT_EQ(refused.exit_code, 75) << refused.output;
    EXPECT_NE(refused.output.find("another suite is running on " + build.path()), std::string::npos) << refused.output;

    build.write("release", "");
    const ScriptRun done = finish(first, kScriptBoundMs);
    EXPECT_EQ(done.exit_code, 0) << done.output;
    EXPECT_NE(done.output.find("100% tests passed"), std::string::npos) << done.output;

    // Once the first suite is over, the folder is free again.
    QProcess third;
    start_script(third, kRunTests, {QString::fromStdString(build.path())}, build.path());
    const ScriptRun again = finish(third, kScriptBoundMs);
    EXPECT_EQ(again.exit_code, 0) << again.output;
}

TEST(SuiteScript, TheTestsThatPassedOnlyAtALaterTryAreNamed) {
    TempDir build;
    const std::string marker = build.file("tried");
    struct Case {
        const char* name;
        std::string command;
        bool named;
    };
    const std::vector<Case> cases = {
        {"steady", "true", false},
        {"flaky", "if [ -e '" + marker + "' ]; then exit 0; fi; touch '" + marker + "'; exit 1", true},
        {"broken", "false", false},
    };
    std::string tests;
    for (const Case& c : cases) tests += "add_test(" + std::string(c.name) + " sh -c \"" + c.command + "\")\n";
    build.write("CTestTestfile.cmake", tests);

    // CTest in the folder, each failed test tried once more, its output kept in out.log.
    const auto run_ctest = [&] {
        QProcess ctest;
        ctest.setProcessChannelMode(QProcess::MergedChannels);
        ctest.setWorkingDirectory(QString::fromStdString(build.path()));
        ctest.start(QStringLiteral("ctest"),
                    {QStringLiteral("--repeat"), QStringLiteral("until-pass:2"), QStringLiteral("--output-log"),
                     QString::fromStdString(build.file("out.log"))});
        return finish(ctest, kScriptBoundMs);
    };
    const ScriptRun suite = run_ctest();
    ASSERT_NE(suite.exit_code, -1) << suite.output;

    QProcess later;
    start_script(later, kLaterTries, {QString::fromStdString(build.file("out.log"))}, build.path());
    const ScriptRun named = finish(later, kScriptBoundMs);
    ASSERT_EQ(named.exit_code, 0) << named.output;
    EXPECT_NE(named.output.find("Passed only at a later try"), std::string::npos) << named.output;
    for (const Case& c : cases)
        EXPECT_EQ(named.output.find("  " + std::string(c.name) + " (") != std::string::npos, c.named)
            << c.name << " in:\n"
            << named.output;
    EXPECT_NE(named.output.find("  flaky (1 failed try)"), std::string::npos) << named.output;

    // A run in which every test passed at once names nothing.
    build.write("CTestTestfile.cmake", "add_test(steady true)\n");
    ASSERT_EQ(run_ctest().exit_code, 0);
    QProcess nothing;
    start_script(nothing, kLaterTries, {QString::fromStdString(build.file("out.log"))}, build.path());
    const ScriptRun none = finish(nothing, kScriptBoundMs);
    EXPECT_EQ(none.exit_code, 0);
    EXPECT_EQ(none.output, "");
}

// The suite's scripts and the tests' launcher, copied into checkouts under
// /tmp: each test reads the sources and writes into the build folder from
// inside its own /tmp, in which a file of the /tmp outside is not seen.
TEST(SuiteScript, ASuiteRunsFromACheckoutAndABuildFolderUnderTmp) {
    FolderUnderTmp top;
    ASSERT_FALSE(top.path().empty());
    const std::string outside = top.path() + "/outside-only";
    { std::ofstream(outside) << "x"; }
    struct Case {
        const char* what;
        std::string checkout;
        std::string build;
    };
    const std::vector<Case> cases = {
        {"the build folder inside the checkout", top.path() + "/clone", top.path() + "/clone/build"},
        {"both beside each other, with spaces", top.path() + "/my clone", top.path() + "/my build"},
    };
    for (const Case& c : cases) {
        for (const char* file : {"scripts/run-tests.sh", "scripts/later-tries.sh", "tests/support/private_tmp.sh",
                                 "tests/support/private_tmp_mount.sh"})
            copy_into(std::string(STELVANE_SOURCE_DIR) + "/" + file, c.checkout + "/" + file);
        { std::ofstream(c.checkout + "/tests/support/source-marker") << "source"; }
        std::filesystem::create_directories(c.build);
        const std::string seen = c.build + "/seen";
        {
            std::ofstream probe(c.build + "/probe.sh");
            probe << "set -e\n"
                  << "grep -q source '" << c.checkout << "/tests/support/source-marker'\n"
                  << "[ ! -e '" << outside << "' ] || { echo 'the outer /tmp shows through'; exit 1; }\n"
                  << "[ \"$TMPDIR\" = /tmp ]\n"
                  << "echo \"$PWD\" > '" << seen << "'\n";
        }
        {
            std::ofstream tests(c.build + "/CTestTestfile.cmake");
            tests << "add_test(probe \"" << c.checkout << "/tests/support/private_tmp.sh\" --keep \"" << c.checkout
                  << "\" --keep \"" << c.build << "\" sh \"" << c.build << "/probe.sh\")\n";
        }
        QProcess suite;
        start_script(suite, c.checkout + "/scripts/run-tests.sh", {QString::fromStdString(c.build)}, c.build);
        const ScriptRun run = finish(suite, kScriptBoundMs);
        EXPECT_EQ(run.exit_code, 0) << c.what << ":\n" << run.output;
        EXPECT_NE(run.output.find("100% tests passed"), std::string::npos) << c.what << ":\n" << run.output;
        for (const char* warning : {"private_tmp.sh: warning", "missing the sources", "could not keep"})
            EXPECT_EQ(run.output.find(warning), std::string::npos) << c.what << ":\n" << run.output;
        EXPECT_TRUE(std::filesystem::exists(seen)) << c.what;
    }
}

// Two tests that listen on the same fixed port run side by side, each in a
// network of its own, and still reach the suite's X server (through its socket
// file, kept in their own /tmp) and a home of their own. Where the launcher
// gets no network of its own (here: an `unshare` that refuses --net), they take
// the port's lock and run one after the other.
TEST(SuiteScript, TestsOfOneFixedPortRunSideBySideOrOneAtATimeWhereTheyMustShareIt) {
    const std::string launcher = STELVANE_SOURCE_DIR "/tests/support/private_tmp.sh";
    // Listens on the port, says so in the build folder, then waits (up to its
    // bound) for the other test to say the same. Sharing one network, the
    // second of two tests at once cannot listen.
    const std::string listener = R"(
const net = require("net"), fs = require("fs");
const [me, other, dir, mustOverlap] = process.argv.slice(2);
const server = net.createServer();
server.on("error", (e) => { console.log(me + " cannot listen: " + e.code); process.exit(1); });
server.listen(18642, "127.0.0.1", () => {
  fs.writeFileSync(dir + "/" + me, "");
  const start = Date.now();
  const bound = mustOverlap === "yes" ? 60000 : 3000;
  const poll = setInterval(() => {
    if (fs.existsSync(dir + "/" + other) || Date.now() - start > bound) {
      clearInterval(poll);
      const met = fs.existsSync(dir + "/" + other);
      if (mustOverlap === "yes" && !met) { console.log(me + " never ran beside " + other); process.exit(1); }
      server.close();
    }
  }, 20);
});
)";
    struct Case {
        const char* what;
        bool refuse_network;
    };
    for (const Case c : {Case{"own networks", false}, Case{"no network of their own", true}}) {
        TempDir build;
        build.write("listener.js", listener);
        build.write("probe.sh",
                    "set -e\n"
                    "[ \"$HOME\" = /tmp/home ] && touch \"$HOME/written\"\n"
                    "xdpyinfo >/dev/null\n"
                    "exec node \"$(dirname \"$0\")/listener.js\" \"$@\"\n");
        std::string path_prefix;
        if (c.refuse_network) {
            build.write("bin/unshare",
                        "#!/bin/sh\n"
                        "for a in \"$@\"; do [ \"$a\" = --net ] && exit 1; done\n"
                        "exec /usr/bin/unshare \"$@\"\n");
            std::filesystem::permissions(build.file("bin/unshare"), std::filesystem::perms::owner_all);
            path_prefix = "PATH=" + build.file("bin") + ":" + std::getenv("PATH") + ";";
        }
        const std::string overlap = c.refuse_network ? "no" : "yes";
        std::string tests;
        for (const auto& [me, other] : {std::pair<std::string, std::string>{"a", "b"}, {"b", "a"}}) {
            tests += "add_test(" + me + " \"" + launcher + "\" --keep \"" + build.path() + "\" sh \"" +
                     build.file("probe.sh") + "\" " + me + " " + other + " \"" + build.path() + "\" " + overlap + ")\n";
            tests += "set_tests_properties(" + me + " PROPERTIES ENVIRONMENT \"" + path_prefix +
                     "STELVANE_TEST_PORTS=port_18642;STELVANE_TEST_LOCK_DIR=" + build.file("locks") + "\")\n";
        }
        build.write("CTestTestfile.cmake", tests);
        QProcess suite;
        start_script(suite, kRunTests, {QString::fromStdString(build.path()), "-j", "2"}, build.path());
        const ScriptRun run = finish(suite, kScriptBoundMs);
        EXPECT_EQ(run.exit_code, 0) << c.what << ":\n" << run.output;
        EXPECT_NE(run.output.find("100% tests passed"), std::string::npos) << c.what << ":\n" << run.output;
    }
}

}  // namespace stelvane
