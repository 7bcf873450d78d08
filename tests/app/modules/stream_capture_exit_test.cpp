// ctest: TIMEOUT 120
// Nothing of a capture outlives the program: a killed program's ffmpeg goes
// with it, its capture folder is removed at the next start, and at quit every
// capture ends at once with its folder gone. A tool's own children go with
// it on a stop (it leads a process group of its own).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>

#include "app/modules/capture_test_support.h"
#include "app/modules/stream_capture_folders.h"
#include "platform/child_process.h"

using namespace stelvane;
namespace fs = std::filesystem;

namespace {

const std::string kProbe = STELVANE_BINARY_DIR "/tests/capture_probe";

// Running: neither gone nor a zombie waiting for whoever adopted it.
bool process_alive(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

int read_pid(const std::string& path) {
    std::ifstream in(path);
    int pid = 0;
    in >> pid;
    return pid;
}

class CaptureExitTest : public ::testing::Test {
public:
    ToolFolder tools;
    std::string pid_file() const { return tools.tmp.path() + "/ffmpeg.pid"; }
    // ffmpeg stands in as a process that records its id and hangs.
    void hanging_tools() {
        tools.script("yt-dlp", "echo https://m.test/live\n");
        tools.script("ffmpeg", "echo $$ > '" + pid_file() + "'\nexec sleep 300\n");
    }
};

TEST_F(CaptureExitTest, AKilledProgramsFfmpegEndsWithItAndTheNextStartRemovesItsFolder) {
    hanging_tools();
    ASSERT_TRUE(fs::exists(kProbe)) << kProbe;
    std::string error;
    auto probe = ChildProcess::spawn({kProbe, "capture", tools.tmp.path() + "/prog", tools.tmp.path()},
                                     ChildProcess::Stream::Pipe, ChildProcess::Stream::Null, &error);
    ASSERT_TRUE(probe) << error;
    const int out = probe->take_stdout_fd();
    std::string said;
    char buf[256];
    while (said.find("connected") == std::string::npos) {
        const long got = read_child_pipe(out, buf, sizeof buf);
        ASSERT_GT(got, 0) << "the probe ended before its pass ran: " << said;
        said.append(buf, static_cast<std::size_t>(got));
    }
    close_child_pipe(out);
    ASSERT_TRUE(wait_until_true([&] { return read_pid(pid_file()) > 0; }));
    const int ffmpeg = read_pid(pid_file());
    ASSERT_TRUE(process_alive(ffmpeg));
    ASSERT_EQ(tools.pass_folders().size(), 1u);

    probe->kill();
    ASSERT_TRUE(probe->wait_for(std::chrono::seconds(5)));
    EXPECT_TRUE(wait_until_true([&] { return !process_alive(ffmpeg); }, 1000)) << "ffmpeg outlived the program";
    if (process_alive(ffmpeg)) ::kill(ffmpeg, SIGKILL);

    // A killed program cleans nothing up: the stream audio stays until the next start.
    ASSERT_EQ(tools.pass_folders().size(), 1u);
    const std::string unrelated = tools.tmp.path() + "/stelvane_other";
    fs::create_directories(unrelated);
    const auto start = run_child_to_completion({kProbe, "start", tools.tmp.path()}, std::chrono::seconds(30));
    ASSERT_TRUE(start.started) << start.start_error;
    EXPECT_EQ(start.exit_code, 0) << start.err;
    EXPECT_EQ(start.out, "removed 1\n");
    EXPECT_TRUE(tools.pass_folders().empty());
    EXPECT_TRUE(fs::is_directory(unrelated));
}

TEST_F(CaptureExitTest, TheNextStartLeavesLinksNamedLikeCaptureFoldersAndWhatTheyPointAt) {
    const std::string target = tools.tmp.path() + "/precious";
    fs::create_directories(target);
    tools.tmp.write("precious/keep.txt", "x");
    fs::create_directory_symlink(target, tools.tmp.path() + "/stelvane_stream_link");
    fs::create_directories(tools.tmp.path() + "/stelvane_stream_left/sub");
    tools.tmp.write("stelvane_stream_left/sub/chunk_1_000000.ogg", "audio");
    EXPECT_EQ(remove_stale_stream_capture_folders(tools.tmp.path()), 1);
    EXPECT_FALSE(fs::exists(tools.tmp.path() + "/stelvane_stream_left"));
    EXPECT_TRUE(fs::is_symlink(tools.tmp.path() + "/stelvane_stream_link"));
    EXPECT_TRUE(fs::exists(target + "/keep.txt"));
}

TEST_F(CaptureExitTest, AtQuitEveryCaptureEndsAtOnceWithItsFolderGone) {
    tools.script("yt-dlp", "echo https://m.test/live\n");
    CaptureRecorder rec;
    auto env = tools.environment();
    // A stop would wait this long for ffmpeg to end by itself; the quit does not.
    env.terminate_wait = std::chrono::seconds(30);
    tools.script("ffmpeg", "trap '' TERM\necho $$ > '" + pid_file() + "'\nwhile :; do sleep 1; done\n");
    auto capture =
        std::make_unique<StreamAudioCapture>(nullptr, rec.state(), nullptr, 60, 4, std::vector<int>{10}, env);
    capture->start("https://www.twitch.tv/demo");
    ASSERT_TRUE(rec.wait_count(1));
    ASSERT_EQ(rec.events()[0].a, "CONNECTED") << rec.events()[0].text;
    ASSERT_TRUE(wait_until_true([&] { return read_pid(pid_file()) > 0; }));
    const int ffmpeg = read_pid(pid_file());
    ASSERT_EQ(tools.pass_folders().size(), 1u);

    const auto t0 = std::chrono::steady_clock::now();
    end_all_stream_captures();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_FALSE(process_alive(ffmpeg));
    EXPECT_TRUE(tools.pass_folders().empty());
    EXPECT_TRUE(wait_until_true([&] { return capture->thread_finished(); }));
    capture.reset();
    EXPECT_TRUE(wait_no_children());
    EXPECT_EQ(rec.events().size(), 1u);  // CONNECTED; the quit reports nothing
}

TEST_F(CaptureExitTest, AStopEndsWhatTheToolStartedItself) {
    const std::string grandchild = tools.tmp.path() + "/grandchild.pid";
    std::string error;
    auto child = ChildProcess::spawn({"/bin/sh", "-c", "sleep 300 & echo $! > '" + grandchild + "'; wait"},
                                     ChildProcess::Stream::Null, ChildProcess::Stream::Null, &error);
    ASSERT_TRUE(child) << error;
    ASSERT_TRUE(wait_until_true([&] { return read_pid(grandchild) > 0; }));
    const int sleeper = read_pid(grandchild);
    child->terminate();
    EXPECT_TRUE(child->wait_for(std::chrono::seconds(5)));
    EXPECT_TRUE(wait_until_true([&] { return !process_alive(sleeper); }, 2000)) << "the tool's own child was left";
    if (process_alive(sleeper)) ::kill(sleeper, SIGKILL);
}

}  // namespace
