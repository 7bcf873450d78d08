// ctest: RESOURCE_LOCK port_8000 port_8085 ports_3001_3005
// ctest: TIMEOUT 240
// The built program's files are the user's alone: after a run, another local
// account (uid 65534 through setpriv) can read none of them, and what an older
// version left open (0755 folders, 0644 logs) is closed at the start and said
// once in the log.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QProcess>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/shell_test_helpers.h"
#include "support/env_guard.h"
#include "support/file_environment.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace stelvane {

using namespace shell_test;

namespace {

namespace fs = std::filesystem;

STELVANE_FILE_ENVIRONMENT(new SingleInstanceTurn);

mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void make_open_folder(const std::string& path) {
    fs::create_directories(path);
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
}

void make_open_file(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0) << path;
}

// Which of `paths` the account 65534 can read (a folder: list).
std::vector<std::string> readable_by_another_account(const TempDir& root, const std::vector<std::string>& paths) {
    std::string list;
    for (const std::string& p : paths) list += p + "\n";
    root.write("paths.txt", list);
    ::chmod(root.file("paths.txt").c_str(), 0644);
    const ProcessResult r = run_process(
        "setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c",
                    "while IFS= read -r p; do if [ -d \"$p\" ]; then ls \"$p\" >/dev/null 2>&1 && echo \"$p\"; "
                    "else cat \"$p\" >/dev/null 2>&1 && echo \"$p\"; fi; done < \"$1\"",
                    "sh", QString::fromStdString(root.file("paths.txt"))});
    std::vector<std::string> readable;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);) readable.push_back(line);
    return readable;
}

class PrivateFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "another account's view needs setpriv as root";
        // Reachable by anybody down to the program's own folders, so that only
        // the modes the program gives them keep another account out.
        ::chmod(root.path().c_str(), 0755);
        home = root.file("home");
        make_open_folder(home);
        fs::create_directories(root.file("run"));
        ::chmod(root.file("run").c_str(), 0700);
        env.set("HOME", home);
        env.set("XDG_CONFIG_HOME", home + "/.config");
        env.set("XDG_DATA_HOME", home + "/.local/share");
        env.set("XDG_CACHE_HOME", home + "/.cache");
        env.set("XDG_RUNTIME_DIR", root.file("run"));
        env.unset("APPDATA");
        env.unset("LOCALAPPDATA");
        env.unset("STELVANE_DEBUG");
        user_data = home + "/.local/share/Stelvane";
        roaming = home + "/.config/Stelvane";
    }
    std::string log() const {
        std::ifstream in(user_data + "/error.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The welcome island up and its page loaded, then Ctrl+C.
    void run_program() {
        QProcess program;
        program.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        program.start(program_binary(), {"--target=local"});
        ASSERT_TRUE(program.waitForStarted(5000));
        std::string out;
        EXPECT_TRUE(wait_for_output(program, out, "[WEBVIEW] ✅ Página cargada completamente", 60000)) << out;
        ::kill(static_cast<pid_t>(program.processId()), SIGINT);
        ASSERT_TRUE(program.waitForFinished(15000));
        EXPECT_EQ(program.exitCode(), 0) << out;
    }

    TempDir root;
    EnvGuard env;
    std::string home, user_data, roaming;
};

TEST_F(PrivateFilesTest, AfterARunNothingTheProgramWroteIsReadableByAnotherAccount) {
    // As an older version left them.
    const std::string storage = user_data + "/app/storage";
    const std::vector<std::string> open_folders = {
        user_data, storage, storage + "/html_widgets", roaming, roaming + "/config", roaming + "/cdp_profile"};
    for (const std::string& folder : open_folders) make_open_folder(folder);
    make_open_folder(user_data + "/app");
    make_open_file(user_data + "/error.log", "2020-01-01 00:00:00 [INFO] an older run\n");
    make_open_file(user_data + "/error.log.1", "older still\n");
    make_open_file(user_data + "/island-diagnostics.log", "diagnostics\n");
    make_open_file(storage + "/html_widgets/clock.html", "<p>clock</p>");
    const std::vector<std::string> open_files = {user_data + "/error.log", user_data + "/error.log.1",
                                                 user_data + "/island-diagnostics.log"};

    run_program();

    const std::string first_log = log();
    for (const std::string& folder : open_folders) {
        EXPECT_EQ(mode_of(folder), 0700u) << folder;
        const std::string line = "[FILES] " + folder + " estaba abierto a otras cuentas";
        const std::size_t at = first_log.find(line);
        EXPECT_NE(at, std::string::npos) << line << "\n" << first_log;
        if (at != std::string::npos) {
            EXPECT_EQ(first_log.find(line, at + 1), std::string::npos) << line;
        }
    }
    for (const std::string& file : open_files) {
        EXPECT_EQ(mode_of(file), 0600u) << file;
        EXPECT_NE(first_log.find("[FILES] " + file + " estaba abierto a otras cuentas"), std::string::npos) << file;
    }
    // The widgets stay readable by the user (OBS runs as the streamer).
    EXPECT_TRUE(mode_of(storage + "/html_widgets/clock.html") & S_IRUSR);
    std::ifstream widget(storage + "/html_widgets/clock.html");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(widget), {}), "<p>clock</p>");

    // Everything under the home folder, the test's own folders above excepted.
    std::vector<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        if (!entry.is_symlink()) written.push_back(entry.path().string());
    }
    ASSERT_GT(written.size(), open_folders.size());
    root.write("control.txt", "readable");
    ::chmod(root.file("control.txt").c_str(), 0644);
    std::vector<std::string> probe = written;
    probe.push_back(root.file("control.txt"));  // the probe can read what is open
    const std::vector<std::string> readable = readable_by_another_account(root, probe);
    std::vector<std::string> leaked;
    for (const std::string& path : readable) {
        // Folders between the home and the program's own are the test's.
        if (path == root.file("control.txt") || path == home + "/.local" || path == home + "/.local/share" ||
            path == home + "/.config")
            continue;
        leaked.push_back(path);
    }
    EXPECT_NE(std::find(readable.begin(), readable.end(), root.file("control.txt")), readable.end());
    EXPECT_TRUE(leaked.empty()) << ::testing::PrintToString(leaked);

    // Closed once, said once: the next run finds nothing to say.
    const std::size_t before = first_log.size();
    run_program();
    EXPECT_EQ(log().substr(before).find("[FILES]"), std::string::npos) << log().substr(before);
}

// A first run on a clean profile creates everything closed from the start.
TEST_F(PrivateFilesTest, AFirstRunCreatesItsFoldersAndLogClosed) {
    run_program();
    for (const std::string& folder : {user_data, user_data + "/app/storage", roaming, roaming + "/config"})
        EXPECT_EQ(mode_of(folder), 0700u) << folder;
    EXPECT_EQ(mode_of(user_data + "/error.log"), 0600u);
    EXPECT_EQ(log().find("[FILES]"), std::string::npos) << log();
}

}  // namespace

}  // namespace stelvane
