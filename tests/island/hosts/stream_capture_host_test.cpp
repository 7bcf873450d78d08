// ctest: TIMEOUT 120
// The island's capture start and its one exit: refused requests and their
// island events, a start that never waits for a connect, a capture whose
// failed pass is retried on the capture's schedule while the island says it
// is reconnecting, and missing tools told to the streamer.
#include <gtest/gtest.h>

#include <QObject>
#include <fstream>
#include <mutex>

#include "app/helpers/localization.h"
#include "app/modules/capture_test_support.h"
#include "backend/backend_dashboard.h"
#include "backend/backend_test_support.h"
#include "backend/simple_websocket_client.h"
#include "base/log_capture.h"
#include "island/hosts/stream_capture_host.h"
#include "support/env_guard.h"
#include "support/file_environment.h"
#include "support/wait.h"

using namespace stelvane;

namespace {

STELVANE_FILE_ENVIRONMENT(new BackendTestFolders);

// Stands in for the real island view. Each call is recorded or counted instead of shown, so a test
// can compare a whole vector and thereby check order, repeats and the absence of further events in
// one assertion.
class RecordingCaptureView final : public StreamCaptureHostView {
public:
    std::vector<std::string> events;
    std::vector<std::string> payloads;  // "event payload" of the events that carry one
    int connect_sequences = 0;
    int live_changes = 0;
    // Borrowed pointer, null until SetUp points it at the fixture's client; ws_client() hands out
    // whatever is stored here.
    SimpleWebSocketClient* client = nullptr;
    void inject_island_event(const std::string& event, const Json& payload) override {
        // The name is recorded even when there is no payload, so an event that carries one shows
        // up in both vectors.
        events.push_back(event);
        if (!payload.is_null()) payloads.push_back(event + " " + payload.dump());
    }
    SimpleWebSocketClient* ws_client() override { return client; }
    void start_connect_sequence() override { ++connect_sequences; }
    void live_state_changed() override { ++live_changes; }

    // A disconnect question counts as cancelled unless a test sets this to true first.
    bool answer_ok = false;
    int questions = 0;
    std::vector<std::string> balloons;  // "title|body|warning"
    std::vector<std::string> clipboard;
    bool confirm_disconnect() override {
        ++questions;
        return answer_ok;
    }
    bool show_tray_message(const std::string& title, const std::string& body, bool warning) override {
        balloons.push_back(title + "|" + body + "|" + (warning ? "warning" : "info"));
        return true;
    }
    void set_clipboard_text(const std::string& text) override { clipboard.push_back(text); }
};

// Builds a host around a recording view, an unconnected client and shell scripts that play yt-dlp
// and ffmpeg. The host borrows the view and context, so it is declared after them and is reset
// first in TearDown.
class StreamCaptureHostTest : public ::testing::Test {
public:
    ToolFolder tools;
    SimpleWebSocketClient client{std::string("t")};
    RecordingCaptureView view;
    QObject context;
    // Weak pointers let a test see when a capture is really gone: expired() turns true only once
    // the last owner has released it, and this list never keeps one alive itself.
    std::vector<std::weak_ptr<StreamAudioCapture>> made;
    // One entry for each capture the fixture's factory builds, holding the segment length that the
    // host asked for.
    std::vector<std::string> segment_lengths;
    std::unique_ptr<StreamCaptureHost> host;

    void SetUp() override {
        view.client = &client;
        // The third argument is the factory the host calls when it needs a capture. Passing it in
        // lets the tests choose the retry schedule and tool folder, while the host's own callbacks
        // are still wired through.
        host = std::make_unique<StreamCaptureHost>(
            view, &context,
            [this](CaptureChunkCallback c, CaptureStateCallback s, CaptureErrorCallback e, int seconds) {
                segment_lengths.push_back(std::to_string(seconds));
                // Four passes in all with a retry delay of 1, which the 0.001 time scale shrinks
                // to about a millisecond, so a test can run through every retry quickly.
                auto capture = std::make_shared<StreamAudioCapture>(c, s, e, seconds, 4, std::vector<int>{1},
                                                                    tools.environment(0.001));
                made.push_back(capture);
                return capture;
            });
    }
    void TearDown() override {
        // The host has to go before the check for leftover child processes, because a capture it
        // still holds may have a script running.
        host.reset();
        EXPECT_TRUE(wait_no_children());
    }
};

TEST_F(StreamCaptureHostTest, RefusedRequestsLeaveTheIslandOfflineOrOnline) {
    // The first two payloads, an array and an object without a channelLogin, end in set-offline.
    // The other two carry a channelLogin but fail on the capitalised platform or on the characters
    // in the login, and end in set-online.
    struct Case {
        const char* payload;
        std::vector<std::string> events;
    } cases[] = {
        {R"(["x"])", {"set-reconnecting", "set-offline", "set-compact-idle"}},
        {R"({"streamId":"abc","platform":"twitch"})", {"set-reconnecting", "set-offline", "set-compact-idle"}},
        {R"({"streamId":"abc","platform":"Twitch","channelLogin":"demo"})",
         {"set-reconnecting", "set-online", "set-compact-idle"}},
        {R"({"streamId":"abc","platform":"twitch","channelLogin":"-x; rm"})",
         {"set-reconnecting", "set-online", "set-compact-idle"}},
    };
    for (const auto& c : cases) {
        // View and host are shared by the four cases, so the events of the previous refusal must
        // be dropped before the exact comparison.
        view.events.clear();
        host->handle_stream_start_request(Json::parse(c.payload));
        EXPECT_EQ(view.events, c.events) << c.payload;
        EXPECT_FALSE(host->is_stream_live());
    }
    // Every refusal happens before the factory is called, so no capture and no tool process came
    // into being.
    EXPECT_TRUE(made.empty());
    // A refused platform still names the stream on the client, without a pending activation.
    EXPECT_EQ(client.core().handler_state().current_stream_id(), std::optional<std::string>("abc"));
    EXPECT_EQ(client.core().handler_state().pending_stream_activation_stream_id(), std::nullopt);
}

// Counts script runs, one appended line for each. A file that does not exist yet gives 0, because
// the first getline fails, so this can be polled before the script has run.
int line_count(const std::string& path) {
    std::ifstream in(path);
    int n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
}

TEST_F(StreamCaptureHostTest, StartGoesLiveWithoutWaitingForAConnectAndTheRetriesUsedUpEndIt) {
    const std::string runs = tools.tmp.path() + "/runs";
    // Each pass leaves one line and then fails in yt-dlp, so the line count equals the number of
    // passes. An ffmpeg script must exist too, or the start would take the missing-tools path
    // instead.
    tools.script("yt-dlp", "echo run >> '" + runs + "'\nexit 1\n");
    tools.script("ffmpeg", "exit 0\n");
    EnvGuard env;
    // The host was already built in SetUp, so this only has an effect because the variable is read
    // when a capture starts.
    env.set("STREAM_SEGMENT_SECONDS", "90");
    std::vector<std::string> ids;
    // Ids are kept as JSON text: a named stream appears with its quotes, a cleared one as null.
    QObject::connect(&client, &SimpleWebSocketClient::stream_id_changed, &context,
                     [&](const Json& id) { ids.push_back(id.dump()); });
    host->handle_stream_start_request(Json::parse(R"({"streamId":"abc","platform":"twitch","channelLogin":"demo"})"));
    // Checked straight after the call, with no waiting in between: the host is live before any
    // tool has delivered something.
    EXPECT_TRUE(host->is_stream_live());
    EXPECT_EQ(host->active_stream_id(), std::optional<std::string>("abc"));
    EXPECT_EQ(view.connect_sequences, 1);  // not connected: the sequence, not a blocking connect
    EXPECT_EQ(ids, std::vector<std::string>{"\"abc\""});
    // The 90 from the environment does not reach the capture as it is; the factory is given 60.
    EXPECT_EQ(segment_lengths, std::vector<std::string>{"60"});
    EXPECT_EQ(client.core().handler_state().pending_stream_activation_stream_id(), std::optional<std::string>("abc"));
    EXPECT_EQ(view.events, std::vector<std::string>{"set-reconnecting"});

    ASSERT_TRUE(wait_until([&] { return !host->is_stream_live(); }, 20000));
    EXPECT_EQ(line_count(runs), 4);  // every pass the capture is allowed, then the end
    EXPECT_EQ(host->active_stream_id(), std::nullopt);
    // The four passes belong to one capture object that retries by itself; the host does not call
    // the factory again for a retry.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(wait_until([&] { return made[0].expired(); }));
    EXPECT_FALSE(client.core().handler_state().capture_session_active());
    // The exact match also shows that the failed passes before the last raised no problem event of
    // their own; only the final end is told.
    EXPECT_EQ(view.payloads, std::vector<std::string>{R"(stream-capture:problem {"code":"capture-ended"})"});
}

TEST_F(StreamCaptureHostTest, ACrashingOrHangingFfmpegIsRetriedAfterTenSecondsAndTheIslandSaysSo) {
    // In the crash case the script's shell kills itself with signal 11, which is reported as -11,
    // and ulimit keeps it from leaving a core file. In the hang case exec turns the shell into the
    // sleep, so stopping that one process leaves no orphan for wait_no_children to find.
    struct Case {
        const char* name;
        const char* ffmpeg;  // after the line that counts the run
        const char* report;  // how the failed pass is reported
    } cases[] = {
        {"crash", "ulimit -c 0\nkill -SEGV $$\n", "ffmpeg exit_code=-11"},
        {"hang", "exec sleep 300\n", "No se generaron chunks en el tiempo esperado"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate file for each case makes the count start at 0 again.
        const std::string runs = tools.tmp.path() + "/runs-" + c.name;
        tools.script("yt-dlp", "echo https://m.test/live\n");
        tools.script("ffmpeg", "echo run >> '" + runs + "'\n" + c.ffmpeg);
        // Guards both vectors, since the capture's callbacks may run on another thread while the
        // test reads them.
        std::mutex m;
        std::vector<std::string> reports;
        std::vector<std::string> retries;  // the attempt of each RECONNECTING
        // A host of its own, because the fixture's factory neither records reports nor uses the
        // longer schedule. It shares the view and client with the fixture's host, which stays idle
        // here.
        auto h = std::make_unique<StreamCaptureHost>(
            view, &context, [&](CaptureChunkCallback chunk, CaptureStateCallback s, CaptureErrorCallback e, int) {
                // The controller's own schedule (10, 30, 60 s) run in milliseconds;
                // a 1-s segment makes a hung ffmpeg a stall after 2 s.
                CaptureErrorCallback error = [e, &m, &reports](const std::string& stage, int attempt,
                                                               const std::string& text) {
                    {
                        std::lock_guard<std::mutex> l(m);
                        reports.push_back(stage + " " + std::to_string(attempt) + " " + text);
                    }
                    // Forwarded after the lock is released, so the host's handling never runs
                    // under the test's mutex. Without this call the host would not learn of the
                    // failure.
                    e(stage, attempt, text);
                };
                CaptureStateCallback state = [s, &m, &retries](const std::string& st, int attempt,
                                                               const std::string& text) {
                    // Only retries are recorded, but every state is passed on, so the host sees
                    // the same sequence as without the wrapper.
                    if (st == "RECONNECTING") {
                        std::lock_guard<std::mutex> l(m);
                        retries.push_back(std::to_string(attempt));
                    }
                    s(st, attempt, text);
                };
                auto capture = std::make_shared<StreamAudioCapture>(
                    chunk, state, error, 1, 4, std::vector<int>{10, 30, 60}, tools.environment(0.001));
                made.push_back(capture);
                return capture;
            });
        // The client outlives each case, so its connection flag and pending activation are set to
        // known values before the start.
        client.core().connection().set_connected(true);
        client.core().handler_state().set_pending_stream_activation_stream_id(std::nullopt);
        LogCapture logs;
        h->handle_stream_start_request(Json::parse(R"({"streamId":"abc","platform":"twitch","channelLogin":"demo"})"));
        // The backend confirmed the stream: the island shows it live.
        client.core().handler_state().set_pending_stream_activation_stream_id(std::nullopt);
        // The start itself emits set-reconnecting. Clearing it here means the one expected below
        // has to come from the retry.
        view.events.clear();

        // A second line in the file means the first wait is over. The log still speaks of 10s,
        // although at a scale of 0.001 the wait lasts about 10 ms.
        ASSERT_TRUE(wait_until([&] { return line_count(runs) >= 2; }, 20000)) << "no second pass";
        EXPECT_TRUE(logs.contains(LogLevel::Info, "[STREAM_CAPTURE] Reintento 1/3 en 10s..."));
        {
            std::lock_guard<std::mutex> l(m);
            ASSERT_FALSE(reports.empty());
            // rfind with position 0 is a starts-with test: the crash report must begin with
            // "ffmpeg 1 ffmpeg exit_code=-11", and whatever follows is free to vary.
            EXPECT_EQ(reports[0].rfind(std::string("ffmpeg 1 ") + c.report, 0), 0u) << reports[0];
            EXPECT_EQ(retries.at(0), "1");
        }
        // Still live and still stoppable while it retries; the island says it is reconnecting.
        EXPECT_TRUE(h->is_stream_live());
        ASSERT_TRUE(wait_until([&] { return !view.events.empty(); }));
        EXPECT_EQ(view.events[0], "set-reconnecting");
        h->_stop_capture_and_clear_active("user_disconnect_stream", true);
        EXPECT_FALSE(h->is_stream_live());
        h.reset();
        // The wrapped callbacks refer to m, reports and retries, which end with this iteration, so
        // the capture has to be gone before the loop moves on.
        EXPECT_TRUE(wait_until([&] { return made.back().expired(); }));
        EXPECT_TRUE(wait_no_children());
        // Puts the shared client and view back, so that the next case does not start with this
        // one's connection or events.
        client.core().connection().set_connected(false);
        view.events.clear();
        view.payloads.clear();
    }
}

TEST_F(StreamCaptureHostTest, MissingToolsAreToldToTheStreamerOnceAndReportedPlainly) {
    tools.script("ffmpeg", "exit 0\n");  // yt-dlp is missing
    std::vector<std::string> reports;
    auto h = std::make_unique<StreamCaptureHost>(
        view, &context, [&](CaptureChunkCallback chunk, CaptureStateCallback s, CaptureErrorCallback e, int seconds) {
            CaptureErrorCallback error = [e, &reports](const std::string& stage, int attempt, const std::string& text) {
                reports.push_back(stage + "|" + text);
                e(stage, attempt, text);
            };
            auto capture = std::make_shared<StreamAudioCapture>(chunk, s, error, seconds, 4, std::vector<int>{1},
                                                                tools.environment());
            made.push_back(capture);
            return capture;
        });
    h->handle_stream_start_request(Json::parse(R"({"streamId":"abc","platform":"twitch","channelLogin":"demo"})"));
    ASSERT_TRUE(wait_until([&] { return !h->is_stream_live(); }));
    // Gives a second problem event time to arrive; without this pause the exact comparison below
    // could pass too early to prove "once".
    process_events_for(100);
    EXPECT_EQ(view.payloads, std::vector<std::string>{R"(stream-capture:problem {"code":"tools-missing"})"});
    // One report although four passes are allowed: a missing tool ends the capture at once instead
    // of being retried.
    ASSERT_EQ(reports.size(), 1u);
    // What the backend reads names the missing tool and leaves out build steps.
    EXPECT_EQ(reports[0].rfind("dependencies|No se encontraron yt-dlp/ffmpeg. Falta yt-dlp ", 0), 0u) << reports[0];
    EXPECT_EQ(reports[0].find("compilar"), std::string::npos) << reports[0];
    EXPECT_EQ(reports[0].find("script"), std::string::npos) << reports[0];
}

TEST_F(StreamCaptureHostTest, ANewStartReplacesTheHeldCapture) {
    tools.script("yt-dlp", "echo https://m.test/live\n");
    // Runs far longer than the test needs, so the first capture is still busy when the second
    // start arrives.
    tools.script("ffmpeg", "exec sleep 30\n");
    const Json request = Json::parse(R"({"streamId":"abc","platform":"twitch","channelLogin":"demo"})");
    host->handle_stream_start_request(request);
    // Without this wait the second start could come before the first capture's session was active,
    // and nothing running would be replaced.
    ASSERT_TRUE(wait_until([&] { return client.core().handler_state().capture_session_active(); }));
    host->handle_stream_start_request(request);
    // Asking for the same stream again is not ignored: the factory is called a second time.
    ASSERT_EQ(made.size(), 2u);
    EXPECT_TRUE(wait_until([&] { return made[0].expired(); }));
    // The end of the replaced capture must not clear the live state, which now belongs to the
    // second one.
    EXPECT_TRUE(host->is_stream_live());
    host->_stop_capture_and_clear_active("user_disconnect_stream");
    EXPECT_FALSE(host->is_stream_live());
    EXPECT_TRUE(wait_until([&] { return made[1].expired(); }));
}

TEST_F(StreamCaptureHostTest, AStartPushesTheNewStreamsDashboardAndEveryExitResetsTheEngagementTrend) {
    tools.script("yt-dlp", "echo https://m.test/live\n");
    tools.script("ffmpeg", "exec sleep 30\n");
    client.core().connection().set_jwt_token(std::string("jwt"));
    std::mutex m;
    std::vector<std::string> fetches;  // "token|cursor"
    // Takes the place of the network fetch and notes what it was asked. The lock is there because
    // the fetch may run on another thread than the test.
    client.core().dashboard().set_fetcher([&](const std::string&, const std::string& token, const Json& cursor) {
        std::lock_guard<std::mutex> lock(m);
        fetches.push_back(token + "|" + cursor.dump());
        return std::optional<Json>(Json{{"session", {{"streamId", "abc"}}}});
    });
    // A push moments ago would throttle an unforced one: the start must pass the throttle.
    client.core().handler_state().set_last_dashboard_push_at(client.core().now());
    LogCapture logs;
    host->handle_stream_start_request(Json::parse(R"({"streamId":"abc","platform":"twitch","channelLogin":"demo"})"));
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lock(m);
        return !fetches.empty();
    }));
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(fetches, std::vector<std::string>{"jwt|null"});  // forced: from the start of the series
    }
    ASSERT_TRUE(wait_until([&] { return logs.contains_substring("Island dashboard pushed stream=abc"); }));

    // A value must be present first, or the null check after the stop would prove nothing.
    client.core().handler_state().set_last_engagement_percentage(Json(41));
    host->_stop_capture_and_clear_active("user_disconnect_stream");
    EXPECT_TRUE(logs.contains(LogLevel::Info,
                              "[WS_CLIENT] Reset engagement tracking (live_state_clear_user_disconnect_stream)"));
    EXPECT_TRUE(client.core().handler_state().last_engagement_percentage().is_null());
    // Nothing is live any more, yet the stop still resets the trend. The reason becomes the end of
    // the logged label, and an empty one is written as "unknown".
    host->_stop_capture_and_clear_active("");
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[WS_CLIENT] Reset engagement tracking (live_state_clear_unknown)"));
}

TEST_F(StreamCaptureHostTest, DisconnectAsksFirstAndOnlyWhenLive) {
    // Not live (the backend named a stream, nothing is captured): no question.
    client.core().handler_state().exchange_current_stream_id(std::string("abc"));
    host->disconnect_stream();
    EXPECT_EQ(view.questions, 0);
    EXPECT_EQ(client.core().handler_state().current_stream_id(), std::optional<std::string>("abc"));

    tools.script("yt-dlp", "echo https://m.test/live\n");
    tools.script("ffmpeg", "exec sleep 30\n");
    host->handle_stream_start_request(Json::parse(R"({"streamId":"abc","platform":"twitch","channelLogin":"demo"})"));
    ASSERT_TRUE(host->is_stream_live());
    // Drops the events of the start, so that the cancelled disconnect can be checked against an
    // empty list.
    view.events.clear();

    view.answer_ok = false;  // cancelled: the capture goes on, nothing changes
    host->disconnect_stream();
    EXPECT_EQ(view.questions, 1);
    EXPECT_TRUE(host->is_stream_live());
    EXPECT_TRUE(view.events.empty());
    EXPECT_FALSE(client.core().handler_state().manual_stream_detached());

    // Connected only now, so the id announced by the start is not counted among those of the
    // disconnect.
    std::vector<std::string> ids;
    QObject::connect(&client, &SimpleWebSocketClient::stream_id_changed, &context,
                     [&](const Json& id) { ids.push_back(id.dump()); });
    view.answer_ok = true;
    host->disconnect_stream();
    EXPECT_EQ(view.questions, 2);
    EXPECT_FALSE(host->is_stream_live());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(wait_until([&] { return made[0].expired(); }));  // told to stop, not dropped
    EXPECT_TRUE(client.core().handler_state().manual_stream_detached());
    // The DISCONNECTED report named the stream again; the detach clears it and says so once.
    EXPECT_EQ(client.core().handler_state().current_stream_id(), std::nullopt);
    EXPECT_EQ(ids, std::vector<std::string>{"null"});
    // A confirmed disconnect leaves the island online and idle, with neither set-reconnecting nor
    // set-offline on the way.
    EXPECT_EQ(view.events, (std::vector<std::string>{"set-online", "set-compact-idle"}));
}

TEST_F(StreamCaptureHostTest, CopyTakesTheCapturedStreamThenTheClientsAndElseWarns) {
    host->copy_stream_id_to_clipboard();
    EXPECT_TRUE(view.clipboard.empty());
    ASSERT_EQ(view.balloons.size(), 1u);
    // The expected text goes through tr() as well, so the check holds whatever language is loaded.
    EXPECT_EQ(view.balloons[0], tr("notify.no_stream_id_title") + "|" + tr("notify.no_stream_id_body") + "|warning");

    client.core().handler_state().exchange_current_stream_id(std::string("from-backend"));
    host->copy_stream_id_to_clipboard();
    EXPECT_EQ(view.clipboard, std::vector<std::string>{"from-backend"});

    // The client still holds "from-backend", so the next copy shows that the captured stream's id
    // takes precedence.
    host->set_active_stream_id(std::string("captured"));
    host->copy_stream_id_to_clipboard();
    EXPECT_EQ(view.clipboard, (std::vector<std::string>{"from-backend", "captured"}));
    // The balloon's body is the copied id itself, and it is shown as information rather than as a
    // warning.
    EXPECT_EQ(view.balloons.back(), tr("notify.stream_id_copied_title") + "|captured|info");
}

}  // namespace
