// ctest: TIMEOUT 120
// The overlay's side of the stream capture: start-request checks, the segment
// length setting, a failed pass retried while the capture stays held, and
// that only the current capture reports and ends live mode while a replaced
// or dropped one is stopped.
#include <gtest/gtest.h>

#include <QObject>
#include <fstream>

#include "app/modules/capture_test_support.h"
#include "app/modules/stream_segment_seconds.h"
#include "backend/backend_test_support.h"
#include "backend/simple_websocket_client.h"
#include "backend/stream_capture_link.h"
#include "support/file_environment.h"
#include "support/wait.h"

using namespace stelvane;

namespace {

STELVANE_FILE_ENVIRONMENT(new BackendTestFolders);

// Each row breaks one rule, so the expected problem is unambiguous. An empty streamId counts as
// Incomplete, just like a missing key; the platform is matched by exact case, so "Twitch" is
// refused; and a login with dashes, slashes or 26 letters is a BadChannelLogin.
TEST(StreamStartRequest, ChecksTheThreeKeysThePlatformAndTheLogin) {
    struct Case {
        const char* json;
        StreamStartProblem problem;
    } cases[] = {
        {R"({"streamId":"abc","platform":"twitch","channelLogin":"demo_1"})", StreamStartProblem::None},
        {R"(["abc"])", StreamStartProblem::NotAnObject},
        {R"("text")", StreamStartProblem::NotAnObject},
        {R"({"streamId":"abc","platform":"twitch"})", StreamStartProblem::Incomplete},
        {R"({"streamId":"","platform":"twitch","channelLogin":"demo"})", StreamStartProblem::Incomplete},
        {R"({"streamId":"abc","platform":"Twitch","channelLogin":"demo"})", StreamStartProblem::UnsupportedPlatform},
        {R"({"streamId":"abc","platform":"twitch","channelLogin":"--exec=x"})", StreamStartProblem::BadChannelLogin},
        {R"({"streamId":"abc","platform":"twitch","channelLogin":"a/../b"})", StreamStartProblem::BadChannelLogin},
        {R"({"streamId":"abc","platform":"twitch","channelLogin":"abcdefghijklmnopqrstuvwxyz"})",
         StreamStartProblem::BadChannelLogin},
    };
    for (const auto& c : cases) {
        // A fresh request for each row keeps fields filled by an earlier row from hiding a
        // failure.
        StreamStartRequest r;
        EXPECT_EQ(check_stream_start_request(Json::parse(c.json), &r), c.problem) << c.json;
    }
    StreamStartRequest r;
    // The result is not checked here because the URL below shows it: the login has to arrive with
    // its capital D kept.
    check_stream_start_request(Json::parse(R"({"streamId":"abc","platform":"twitch","channelLogin":"Demo"})"), &r);
    EXPECT_EQ(twitch_channel_url(r.channel_login), "https://www.twitch.tv/Demo");
}

TEST(StreamSegmentSeconds, DefaultParseAndClamp) {
    // Whole numbers are clamped to 5..60 and anything else gives 15. So "3" becomes 5 and "90"
    // becomes 60, while "99999999999", too big for a 32-bit int, still ends at 60 and not at the
    // default. Spaces around a number are accepted (" 20 "), but one after the sign is not ("-
    // 7").
    const std::pair<std::optional<std::string>, int> cases[] = {
        {std::nullopt, 15}, {"abc", 15}, {"12.5", 15},        {"3", 5},
        {"0", 5},           {"-7", 5},   {"90", 60},          {" 20 ", 20},
        {"+30", 30},        {"", 15},    {"99999999999", 60}, {"- 7", 15},
    };
    for (const auto& c : cases) EXPECT_EQ(stream_segment_seconds(c.first), c.second) << c.first.value_or("<unset>");
}

class StreamCaptureLinkTest : public ::testing::Test {
public:
    ToolFolder tools;
    // No test here calls connect(); the link gets the client's shared core, and the tests read the
    // stream's state from it.
    std::unique_ptr<SimpleWebSocketClient> client = std::make_unique<SimpleWebSocketClient>(std::string("t"));
    QObject context;
    std::vector<std::string> exits;
    // Weak pointers, so that this list keeps no capture alive and expired() shows that the last
    // owner has let go.
    std::vector<std::weak_ptr<StreamAudioCapture>> made;

    // The lambda holds the fixture's this, which is fine because the links are locals of the test
    // bodies and go before the fixture does.
    StreamCaptureLink::CaptureFactory factory() {
        return [this](CaptureChunkCallback c, CaptureStateCallback s, CaptureErrorCallback e, int seconds) {
            auto capture = std::make_shared<StreamAudioCapture>(c, s, e, seconds, 4, std::vector<int>{1},
                                                                tools.environment(0.001));
            made.push_back(capture);
            return capture;
        };
    }
    // Runs after the test body's locals are gone, so the link has already been destroyed when the
    // children are checked.
    void TearDown() override { EXPECT_TRUE(wait_no_children()); }
};

TEST_F(StreamCaptureLinkTest, AFailedPassIsRetriedWhileHeldAndOnlyTheLastOneEndsLiveMode) {
    // Every pass's ffmpeg crashes; each run leaves a line behind.
    const std::string runs = tools.tmp.path() + "/runs";
    tools.script("yt-dlp", "echo https://m.test/live\n");
    // The shell kills itself with SIGSEGV, so the pass ends by a signal and not by an exit code;
    // ulimit keeps it from leaving a core file.
    tools.script("ffmpeg", "ulimit -c 0\necho run >> '" + runs + "'\nkill -SEGV $$\n");
    // The link's callbacks refer to these locals, so they are declared before it and outlive it.
    bool on_ui = false;
    std::vector<std::string> errors;  // "stage" per failed pass, on the UI thread
    std::vector<std::string> states;  // "state attempt"
    // Combined with && at each error, so a single miss stays visible to the end.
    bool held_at_each_error = true;
    // The exit callback needs the link before its constructor has returned; the pointer is filled
    // in before start(), ahead of any report.
    StreamCaptureLink* link_ptr = nullptr;
    StreamCaptureLink link(
        client->shared_core(), &context,
        [&](const std::string& reason) {
            exits.push_back(reason);
            on_ui = QThread::currentThread() == context.thread();
            link_ptr->drop();  // what the overlay's exit does
        },
        [this](CaptureChunkCallback c, CaptureStateCallback s, CaptureErrorCallback e, int seconds) {
            // The program's own schedule (10, 30, 60 s), in milliseconds.
            auto capture = std::make_shared<StreamAudioCapture>(c, s, e, seconds, 4, std::vector<int>{10, 30, 60},
                                                                tools.environment(0.001));
            made.push_back(capture);
            return capture;
        });
    link_ptr = &link;
    link.set_error_handler([&](const std::string& stage) {
        errors.push_back(stage);
        held_at_each_error = held_at_each_error && link.holds_capture();
    });
    link.set_state_handler(
        [&](const std::string& state, int attempt) { states.push_back(state + " " + std::to_string(attempt)); });
    link.start("s-1", "demo", 15);
    ASSERT_TRUE(wait_until([&] { return !exits.empty(); }, 20000));
    // Four passes in all, each one reported, before the one exit.
    std::ifstream in(runs);
    int count = 0;
    for (std::string l; std::getline(in, l);) ++count;
    EXPECT_EQ(count, 4);
    EXPECT_EQ(errors, std::vector<std::string>(4, "ffmpeg"));
    EXPECT_TRUE(held_at_each_error);
    // Failed passes 1 to 3 each give RECONNECTING and then CONNECTED with the same number; the
    // fourth gives DISCONNECTED 4. No CONNECTED 0 is expected for the first pass.
    EXPECT_EQ(states, (std::vector<std::string>{"RECONNECTING 1", "CONNECTED 1", "RECONNECTING 2", "CONNECTED 2",
                                                "RECONNECTING 3", "CONNECTED 3", "DISCONNECTED 4"}));
    EXPECT_EQ(exits, std::vector<std::string>{"capture_disconnected"});
    EXPECT_TRUE(on_ui);
    EXPECT_FALSE(link.holds_capture());
    // The four passes belong to one capture: retries happen inside it, and the link does not ask
    // the factory again.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(wait_until([&] { return made[0].expired(); }));
    // Gives a second exit that might still be queued time to arrive before the count is checked
    // again.
    process_events_for(100);
    EXPECT_EQ(exits.size(), 1u);
}

TEST_F(StreamCaptureLinkTest, ANewStartStopsTheOldCaptureAndOnlyTheNewOneReports) {
    tools.script("yt-dlp", "echo https://m.test/live\n");
    // With exec the child is sleep itself, with no shell left in between, and 30 s is long enough
    // that a pass does not end on its own during the test.
    tools.script("ffmpeg", "exec sleep 30\n");
    auto& stream = client->core().handler_state();
    {
        StreamCaptureLink link(
            client->shared_core(), &context, [&](const std::string& reason) { exits.push_back(reason); }, factory());
        link.start("s-1", "one", 15);
        // The report names the stream first and marks the session right after.
        ASSERT_TRUE(wait_until([&] {
            return stream.current_stream_id() == std::optional<std::string>("s-1") && stream.capture_session_active();
        }));
        // There is no drop() first: start() itself has to replace the capture that is still
        // running.
        link.start("s-2", "two", 15);
        // The link's own id changes within start(), while the client's state follows only once the
        // new capture reports, hence the wait below.
        EXPECT_EQ(link.stream_id(), std::optional<std::string>("s-2"));
        ASSERT_TRUE(wait_until([&] { return stream.current_stream_id() == std::optional<std::string>("s-2"); }));
        ASSERT_EQ(made.size(), 2u);
        EXPECT_TRUE(wait_until([&] { return made[0].expired(); }));
        EXPECT_FALSE(made[1].expired());
        // The replaced capture's stop reported nothing: s-2 stays the stream.
        process_events_for(200);
        EXPECT_EQ(stream.current_stream_id(), std::optional<std::string>("s-2"));
    }  // the link goes: its capture is stopped too
    EXPECT_TRUE(wait_until([&] { return made[1].expired(); }));
    // Neither being replaced nor going away with the link counts as a disconnect, so live mode is
    // not ended by either.
    EXPECT_TRUE(exits.empty());
}

}  // namespace
