// The restart's relaunch: what the new run is started with, and a failure
// that leaves the process running with the reason in the log.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base/log_capture.h"
#include "shell/process_environment.h"
#include "shell/relaunch.h"

namespace stelvane {

namespace {

// Passes a lambda in place of the real exec, so the path, the arguments and the log lines can be
// checked without replacing the test process. The arguments are process-wide state, which the
// fixture saves and puts back around each test. The expected path comes from /proc/self/exe,
// independently of the stored first argument.
std::string self_path() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

class RelaunchTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = process_arguments(); }
    void TearDown() override { set_process_arguments(saved_); }
    std::vector<std::string> saved_;
};

TEST_F(RelaunchTest, StartsTheProgramItselfWithTheArgumentsLessTheProgramPath) {
    // The relative first entry must give way to the absolute path, and "two words" must stay one
    // argument.
    set_process_arguments({"relative/StelvaneDesktop", "--keep-me", "two words", "--target-like"});
    std::vector<std::string> seen;
    std::string path;
    LogCapture logs;
    _relaunch_process([&](const char* p, char* const argv[]) {
        path = p;
        // The list ends at a null pointer, as execv requires; the texts are copied to outlast the
        // call.
        for (char* const* a = argv; *a; ++a) seen.emplace_back(*a);
        return 0;
    });
    EXPECT_EQ(path, self_path());
    EXPECT_EQ(seen, (std::vector<std::string>{self_path(), "--keep-me", "two words", "--target-like"}));
    EXPECT_TRUE(logs.contains(
        LogLevel::Info, "[RESTART] Relanzando: ['" + self_path() + "', '--keep-me', 'two words', '--target-like']"))
        << logs.dump();
    EXPECT_FALSE(logs.contains_substring("Relanzamiento falló"));
}

TEST_F(RelaunchTest, RepeatedRestartsDoNotLengthenTheArguments) {
    set_process_arguments({"StelvaneDesktop", "--keep-me"});
    // Each call must replace the first entry: adding the path instead would give three entries,
    // not two.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(relaunch_arguments(), (std::vector<std::string>{self_path(), "--keep-me"}));
}

TEST_F(RelaunchTest, AFailedExecIsLoggedAndReturns) {
    set_process_arguments({"StelvaneDesktop"});
    LogCapture logs;
    _relaunch_process([](const char*, char* const[]) {
        // The logged reason comes from errno, so it is set before the failing return.
        errno = ENOEXEC;
        return -1;
    });
    EXPECT_TRUE(logs.contains_substring("[RESTART] Relanzamiento falló: execv " + self_path() + ": Exec format error"))
        << logs.dump();
}

}  // namespace

}  // namespace stelvane
