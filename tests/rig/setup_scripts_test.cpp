// ctest: TIMEOUT 240
// The set-up scripts of a newcomer's first minutes, run from a copy of the
// checkout with stand-ins on PATH for apt, dpkg, npm and cmake: what
// scripts/install-deps.sh installs for the program, the demo and the tests
// (the program needs neither Node.js nor npm), that apt's own progress
// reaches the terminal, that ./run.sh builds and starts the program when npm
// cannot reach its registry, and that STELVANE_JOBS reaches every build.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace stelvane {

namespace setup_scripts {

struct ScriptResult {
    int exit_code = -1;  // -1: did not finish or crashed
    std::string output;  // stdout and stderr merged
};

// A copy of the checkout's scripts in a folder of its own, with stand-ins of
// the package tools and of cmake on PATH. Each stand-in notes its arguments,
// one call a line, in calls/<name>.
class Sandbox {
public:
    Sandbox() {
        for (const char* file : {"run.sh", "demo.sh", "test.sh", "scripts/install-deps.sh", "scripts/build.sh",
                                 "scripts/build-sanitized.sh"}) {
            const std::filesystem::path to = std::filesystem::path(dir_.path()) / file;
            std::filesystem::create_directories(to.parent_path());
            std::filesystem::copy_file(std::filesystem::path(STELVANE_SOURCE_DIR) / file, to);
        }
        dir_.write("tests/fixtures/package.json", "{}\n");
        dir_.write("tests/fixtures/package-lock.json", "{}\n");
        std::filesystem::create_directories(dir_.file("calls"));
        const std::string note = "echo \"$*\" >> '" + dir_.file("calls") + "'/\"$(basename \"$0\")\"\n";
        // dpkg-query -W -f=FORMAT PACKAGE...: every package counts as installed
        // unless missing.txt names it.
        tool("dpkg-query", note + "shift 2\nfor pkg; do grep -qx \"$pkg\" '" + dir_.file("missing.txt") +
                               "' 2>/dev/null || printf '%s\\t%s\\n' \"$pkg\" 'install ok installed'; done\n");
        tool("apt-get", note + "echo \"apt-progress: $1\"\n");
        tool("sudo", note + "exec \"$@\"\n");
        tool("npm", note + "echo 'npm ERR! network request to https://registry.npmjs.org failed' >&2\nexit 1\n");
        // cmake --build makes the program a script that says it started.
        tool("cmake", note +
                          "if [ \"$1\" = --build ]; then mkdir -p \"$2/src\"\n"
                          "  printf '#!/bin/sh\\necho \"program started: $*\"\\n' > \"$2/src/StelvaneDesktop\"\n"
                          "  chmod +x \"$2/src/StelvaneDesktop\"\nfi\n");
        tool("nproc", "echo 7\n");
    }

    void missing(const std::string& packages) const { dir_.write("missing.txt", packages); }
    // The fixtures' npm packages as installed for their lock file.
    void fixtures_installed() const { dir_.write("tests/fixtures/node_modules/.install-stamp", ""); }
    std::string path() const { return dir_.path(); }

    ScriptResult run(const std::string& script, const QStringList& args, const QStringList& env = {}) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PATH", QString::fromStdString(dir_.file("bin")) + ":" + environment.value("PATH"));
        environment.remove("STELVANE_JOBS");
        for (const QString& pair : env) environment.insert(pair.section('=', 0, 0), pair.section('=', 1));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(QString::fromStdString(dir_.path()));
        process.start(QStringLiteral("bash"), QStringList{QString::fromStdString(dir_.file(script))} + args);
        ScriptResult run;
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
        } else if (process.exitStatus() == QProcess::NormalExit) {
            run.exit_code = process.exitCode();
        }
        run.output = process.readAll().toStdString();
        return run;
    }

    // The calls a stand-in got, one a line.
    std::vector<std::string> calls(const std::string& tool) const {
        std::vector<std::string> out;
        std::istringstream in(dir_.read("calls/" + tool));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    void forget_calls() const {
        std::filesystem::remove_all(dir_.file("calls"));
        std::filesystem::create_directories(dir_.file("calls"));
    }

private:
    void tool(const std::string& name, const std::string& body) const {
        dir_.write("bin/" + name, "#!/bin/sh\n" + body);
        ::chmod(dir_.file("bin/" + name).c_str(), 0755);
    }

    TempDir dir_;
};

// The words of the line of `output` that starts with `key`.
std::set<std::string> listed(const std::string& output, const std::string& key) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key, 0) != 0) continue;
        std::istringstream words(line.substr(key.size()));
        std::set<std::string> out;
        for (std::string word; words >> word;) out.insert(word);
        return out;
    }
    return {};
}

TEST(SetupScripts, EachTaskInstallsWhatItNeedsAndThePrintModeInstallsNothing) {
    Sandbox box;
    box.missing("cmake\nnodejs\nchromium\n");
    struct Case {
        const char* task;
        std::vector<std::string> has;
        std::vector<std::string> lacks;
        std::string npm;
    };
    const std::vector<Case> cases = {
        {"",
         {"cmake", "qt6-webengine-dev", "libqt6webenginecore6-bin", "ffmpeg"},
         {"nodejs", "npm", "chromium", "libgtest-dev"},
         "npm: not needed"},
        {"--demo",
         {"cmake", "qt6-webengine-dev", "nodejs", "python3"},
         {"chromium", "libgtest-dev", "xvfb"},
         "npm: installs the packages of"},
        {"--tests",
         {"cmake", "nodejs", "python3", "chromium", "libgtest-dev", "xvfb", "clang-format"},
         {},
         "npm: installs the packages of"},
    };
    for (const Case& c : cases) {
        QStringList args{"--print"};
        if (*c.task) args.prepend(c.task);
        const ScriptResult run = box.run("scripts/install-deps.sh", args);
        ASSERT_EQ(run.exit_code, 0) << c.task << ":\n" << run.output;
        const std::set<std::string> packages = listed(run.output, "packages:");
        for (const std::string& p : c.has) EXPECT_TRUE(packages.count(p)) << c.task << " lacks " << p;
        for (const std::string& p : c.lacks) EXPECT_FALSE(packages.count(p)) << c.task << " has " << p;
        // Of the missing ones, only those of the task.
        const std::set<std::string> missing = listed(run.output, "missing:");
        EXPECT_TRUE(missing.count("cmake")) << c.task << ":\n" << run.output;
        EXPECT_EQ(missing.count("nodejs") == 1, packages.count("nodejs") == 1) << c.task;
        EXPECT_EQ(missing.count("chromium") == 1, packages.count("chromium") == 1) << c.task;
        if (!*c.task) {
            EXPECT_FALSE(missing.count("npm")) << run.output;
        }
        EXPECT_NE(run.output.find(c.npm), std::string::npos) << c.task << ":\n" << run.output;
    }
    EXPECT_TRUE(box.calls("apt-get").empty());
    EXPECT_TRUE(box.calls("sudo").empty());
    EXPECT_TRUE(box.calls("npm").empty());
    EXPECT_EQ(box.run("scripts/install-deps.sh", {"--demo", "--tests"}).exit_code, 2);
    EXPECT_EQ(box.run("scripts/install-deps.sh", {"--all"}).exit_code, 2);
}

TEST(SetupScripts, AptShowsItsProgressAndRunStartsTheProgramWithoutTheNpmRegistry) {
    Sandbox box;
    box.missing("cmake\nqt6-base-dev\n");
    const ScriptResult run = box.run("run.sh", {"--target", "local"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("program started: --target local"), std::string::npos) << run.output;
    // apt's own lines reach the terminal.
    EXPECT_NE(run.output.find("apt-progress: update"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("apt-progress: install"), std::string::npos) << run.output;
    std::string install;
    for (const std::string& call : box.calls("apt-get"))
        if (call.rfind("install", 0) == 0) install = call;
    EXPECT_NE(install.find(" cmake"), std::string::npos) << install;
    EXPECT_NE(install.find(" qt6-base-dev"), std::string::npos) << install;
    EXPECT_EQ(install.find("-q"), std::string::npos) << install;
    EXPECT_EQ(install.find("npm"), std::string::npos) << install;
    EXPECT_TRUE(box.calls("npm").empty());

    // The demo needs the stand-in's npm packages: npm's own failure stops it, said as npm says it.
    box.forget_calls();
    const ScriptResult demo = box.run("demo.sh", {});
    EXPECT_NE(demo.exit_code, 0) << demo.output;
    EXPECT_NE(demo.output.find("npm ERR! network request"), std::string::npos) << demo.output;
    EXPECT_FALSE(box.calls("npm").empty());
}

TEST(SetupScripts, EveryBuildTakesItsJobsFromStelvaneJobs) {
    Sandbox box;
    box.fixtures_installed();
    struct Case {
        const char* script;
        QStringList args;
    };
    const std::vector<Case> cases = {
        {"scripts/build.sh", {"build"}},
        {"scripts/build-sanitized.sh", {"build-sanitize"}},
        {"run.sh", {}},
        {"test.sh", {"--no-sanitize"}},
        {"demo.sh", {}},
    };
    for (const Case& c : cases) {
        for (const char* jobs : {"", "2"}) {
            box.forget_calls();
            QStringList env;
            if (*jobs) env << QString("STELVANE_JOBS=") + jobs;
            box.run(c.script, c.args, env);
            std::vector<std::string> builds;
            for (const std::string& call : box.calls("cmake"))
                if (call.rfind("--build", 0) == 0) builds.push_back(call);
            ASSERT_FALSE(builds.empty()) << c.script;
            const std::string wanted = std::string(" -j") + (*jobs ? jobs : "7");
            for (const std::string& call : builds)
                EXPECT_NE(call.find(wanted), std::string::npos) << c.script << ": " << call;
        }
        const ScriptResult wrong = box.run(c.script, c.args, {"STELVANE_JOBS=many"});
        EXPECT_NE(wrong.exit_code, 0) << c.script;
        EXPECT_NE(wrong.output.find("STELVANE_JOBS must be a number"), std::string::npos) << c.script << ":\n"
                                                                                          << wrong.output;
    }
}

}  // namespace setup_scripts

}  // namespace stelvane
