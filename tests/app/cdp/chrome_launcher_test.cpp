// The Chrome launcher's search lists, its command line, the port probe and
// what a launch does when it cannot start anything.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "app/cdp/chrome_launcher.h"
#include "base/json.h"
#include "shell/shell_test_helpers.h"
#include "support/temp_dir.h"

namespace stelvane {

namespace {

// Checks the launcher from its search lists to a real process start. The lists and the command
// line are compared as values, with env_of standing in for the environment; the probe is tried on
// a real loopback socket. The launch test runs a small shell script as the browser, which writes
// down its arguments, and then looks at the profile folder that the launch prepared. Its steps use
// the same folder one after the other, so their order matters.
EnvLookup env_of(std::map<std::string, std::string> values) {
    // The map is captured by copy because the lookup outlives this call. A variable set to an
    // empty text is returned as such and differs from one that is not set, which the Windows lists
    // rely on.
    return [values](const std::string& name) -> std::optional<std::string> {
        const auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
}

}  // namespace

TEST(ChromeLauncher, CandidatesPerPlatform) {
    // The order is the preference, since first_existing_path takes the first hit.
    EXPECT_EQ(chrome_candidates("Linux", env_of({}), "/home/u"),
              (std::vector<std::string>{"/usr/bin/google-chrome", "/usr/bin/chromium-browser", "/usr/bin/chromium"}));
    EXPECT_EQ(chrome_candidates("Darwin", env_of({}), "/Users/u"),
              (std::vector<std::string>{"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
                                        "/Users/u/Applications/Google Chrome.app/Contents/MacOS/Google Chrome"}));
    // The x86 root is not set here and falls back to its usual folder; the two that are set
    // replace theirs.
    EXPECT_EQ(chrome_candidates("Windows", env_of({{"PROGRAMFILES", "D:\\PF"}, {"LOCALAPPDATA", "C:\\U\\L"}}), ""),
              (std::vector<std::string>{"D:\\PF\\Google\\Chrome\\Application\\chrome.exe",
                                        "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe",
                                        "C:\\U\\L\\Google\\Chrome\\Application\\chrome.exe"}));
    // An empty root would make a path below the current folder: it is skipped.
    EXPECT_EQ(chrome_candidates("Windows", env_of({{"PROGRAMFILES", ""}, {"PROGRAMFILES(X86)", ""}}), ""),
              std::vector<std::string>{});
}

TEST(ChromeLauncher, FirstExistingCandidateWins) {
    TempDir dir;
    dir.write("b", "");
    ::mkdir(dir.file("c").c_str(), 0700);
    EXPECT_EQ(first_existing_path({dir.file("a"), dir.file("b"), dir.file("c")}), dir.file("b"));
    // Existing is enough: c is a folder and is still returned.
    EXPECT_EQ(first_existing_path({dir.file("a"), dir.file("c")}), dir.file("c"));
    EXPECT_EQ(first_existing_path({dir.file("a")}), std::nullopt);
}

TEST(ChromeLauncher, CommandLineInItsOrder) {
    const auto full = chrome_command_line("/opt/chrome", 9333, true, std::string("/tmp/p"));
    // 15 arguments are there in each case; the profile folder, --headless=new and --disable-gpu
    // make 18.
    ASSERT_EQ(full.size(), 18u);
    EXPECT_EQ(std::vector<std::string>(full.begin(), full.begin() + 6),
              (std::vector<std::string>{"/opt/chrome", "--remote-debugging-port=9333", "--user-data-dir=/tmp/p",
                                        "--headless=new", "--disable-gpu", "--disable-background-networking"}));
    EXPECT_EQ(full[16], "--new-window");
    EXPECT_EQ(full[17], "about:blank");
    const auto shortest = chrome_command_line("/opt/chrome", 9222, false, std::nullopt);
    ASSERT_EQ(shortest.size(), 15u);
    EXPECT_EQ(shortest[2], "--disable-background-networking");
    // An empty profile path counts as none, so no bare --user-data-dir= is passed.
    EXPECT_EQ(chrome_command_line("/c", 1, false, std::string("")).size(), 15u);
    for (const auto& arg : full) EXPECT_EQ(arg.find("--remote-debugging-address"), std::string::npos);
}

TEST(ChromeLauncher, ProbeSeesAnyListenerAndRefusesBadInput) {
    // Port 0 lets the system pick a free port; getsockname below reads back which one it was.
    const int fd = shell_test::hold_port(0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    // Nothing in the test answers on this socket, so the probe asks only whether the port accepts
    // a connection, not whether Chrome is behind it.
    EXPECT_TRUE(is_chrome_debugging_available("127.0.0.1", port));
    ::close(fd);
    EXPECT_FALSE(is_chrome_debugging_available("127.0.0.1", port));
    // 70000 is above 65535, the highest port, and .invalid is reserved never to resolve. Both
    // throw, unlike a closed port, which is simply false.
    EXPECT_THROW(_is_port_open("127.0.0.1", 70000), std::runtime_error);
    EXPECT_THROW(_is_port_open("no-such-host.invalid", 80), std::runtime_error);
}

TEST(ChromeLauncher, LaunchStartsTheProgramWithItsArgumentsAndProfile) {
    TempDir dir;
    // A stand-in browser that records its arguments, one per line.
    const std::string program = dir.file("fake-chrome");
    // The list is written under another name and then renamed, so that "args" appears only when
    // complete; the polling below relies on this.
    dir.write("fake-chrome", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + dir.file("args") +
                                 ".tmp\"\nmv \"" + dir.file("args") + ".tmp\" \"" + dir.file("args") + "\"\n");
    ::chmod(program.c_str(), 0755);
    // Two levels deep and with a space: the parent folder has to be created too, and the path must
    // stay one argument.
    const std::string profile = dir.file("deep/profile dir");
    ASSERT_TRUE(launch_chrome_at(program, 9444, true, profile));
    struct stat st {};
    EXPECT_EQ(::stat(profile.c_str(), &st), 0) << "the profile folder is created";
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "the agent's cookies and history are the user's alone";
    // The launch does not wait for the program to end, so the file is awaited for up to 500 times
    // 10 ms, 5 seconds.
    for (int i = 0; i < 500 && ::access(dir.file("args").c_str(), F_OK) != 0; ++i) ::usleep(10000);
    const auto expected = chrome_command_line(program, 9444, true, profile);
    std::string want;
    // Starts at 1, because element 0 is the program's own path, which the script's "$@" leaves
    // out.
    for (std::size_t i = 1; i < expected.size(); ++i) want += expected[i] + "\n";
    EXPECT_EQ(dir.read("args"), want) << "each argument reaches the program whole, without a shell";
    // The profile opens no connection of its own accord (no network prediction),
    // and what else the profile's preferences hold stays.
    const Json prefs = Json::parse(dir.read("deep/profile dir/Default/Preferences"));
    EXPECT_EQ(prefs["net"]["network_prediction_options"], 2);
    // The second launch finds a file with another value: 3 must become 2, while "keep" and "x"
    // survive.
    dir.write("deep/profile dir/Default/Preferences", R"({"keep":1,"net":{"network_prediction_options":3,"x":true}})");
    ASSERT_TRUE(launch_chrome_at(program, 9444, true, profile));
    EXPECT_EQ(Json::parse(dir.read("deep/profile dir/Default/Preferences")),
              (Json{{"keep", 1}, {"net", {{"network_prediction_options", 2}, {"x", true}}}}));

    // A profile folder that cannot be made: nothing starts.
    dir.write("file", "");
    // "file" is a regular file, so no folder can be made below it.
    EXPECT_FALSE(launch_chrome_at(program, 1, true, dir.file("file/sub")));
    // Here no profile is involved: the missing program alone has to be reported as false.
    EXPECT_FALSE(launch_chrome_at(dir.file("missing-program"), 1, true, std::nullopt));
}

}  // namespace stelvane
