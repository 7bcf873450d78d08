// ctest: TIMEOUT 240
// The stream capture end to end: Debian's ffmpeg reads a live tone stream
// served on loopback (a stand-in yt-dlp gives its address), cuts Opus
// segments, and the reports reach the real Node socket.io server as the
// backend's events; the stream dying gives RECONNECTING and then
// DISCONNECTED; a stop ends the children and removes the folder.
#include <gtest/gtest.h>

#include <QByteArray>
#include <algorithm>
#include <regex>
#include <set>

#include "app/modules/capture_test_support.h"
#include "app/modules/stream_audio_capture.h"
#include "backend/backend_test_support.h"
#include "backend/simple_websocket_client.h"
#include "backend/stream_capture_reports.h"
#include "net/node_peer.h"
#include "support/file_environment.h"

using namespace stelvane;
namespace fs = std::filesystem;

namespace {

STELVANE_FILE_ENVIRONMENT(new BackendTestFolders);

constexpr int kSegmentSeconds = 6;

class StreamCaptureBackendTest : public ::testing::Test {
public:
    void SetUp() override {
        backend = std::make_unique<NodePeer>("realtime/server.js");
        ASSERT_GT(backend->wait_listening(), 0);
        stream = std::make_unique<NodePeer>("capture/tone_stream_server.js");
        ASSERT_GT(stream->wait_listening(), 0);
        BackendClientEnvironment env;
        env.api_host = backend->http_url();
        env.probe_timeout_ms = 3000;
        env.me_timeout_ms = 5000;
        client = std::make_unique<SimpleWebSocketClient>(std::string("good-token"), backend->http_url(), nullptr,
                                                         Json(), env);
        ASSERT_TRUE(client->connect());
        tools.script("yt-dlp", "echo 'http://127.0.0.1:" + std::to_string(stream->port()) + "/live.aac'\n");
        tools.link("ffmpeg", "/usr/bin/ffmpeg");
        known_children = {};
        for (int pid : child_pids()) known_children.insert(pid);
    }
    void TearDown() override {
        if (client) client->disconnect();
        // Only the two Node peers (and the tone producer under one of them) may remain.
        EXPECT_TRUE(wait_until_true([&] { return other_children().empty(); }, 5000));
    }
    std::vector<int> other_children() const {
        std::vector<int> out;
        for (int pid : child_pids())
            if (!known_children.count(pid)) out.push_back(pid);
        return out;
    }
    // The capture's callbacks forward to the backend client, as the overlay does.
    std::unique_ptr<StreamAudioCapture> make(int segment_seconds, int max_retries, std::vector<int> delays) {
        auto core = client->shared_core();
        return std::make_unique<StreamAudioCapture>(
            [core](const std::string& path, int index, int seconds) {
                emit_stream_audio_chunk(*core, std::string("stream-1"), path, index, seconds);
            },
            [core, this](const std::string& state, int attempt, const std::string& message) {
                states.add({"state", state, attempt, message, 0, ""});
                emit_stream_capture_state(*core, std::string("stream-1"), state, attempt, message);
            },
            [core](const std::string& stage, int attempt, const std::string& text) {
                emit_stream_errorlog(*core, std::string("stream-1"), stage, attempt, text);
            },
            segment_seconds, max_retries, std::move(delays), tools.environment(0.01));
    }
    std::vector<Json> events(const std::string& name) const {
        std::vector<Json> out;
        for (const auto& l : backend->lines())
            if (l.value("type", "") == "event" && l.value("event", "") == name) out.push_back(l["args"][0]);
        return out;
    }
    bool wait_events(const std::string& name, std::size_t n, int timeout_ms) const {
        std::size_t seen = 0;  // each line is looked at once
        return backend
            ->wait_for(
                [&](const Json& l) {
                    seen += l.value("type", "") == "event" && l.value("event", "") == name;
                    return seen >= n;
                },
                timeout_ms)
            .has_value();
    }

    // The capture's states and the error reports the backend saw, for a failure message.
    std::string what_happened() const {
        std::string out;
        for (const auto& e : states.events()) out += e.a + " " + std::to_string(e.n) + " " + e.text + "\n";
        for (const auto& e : events("stream:errorlog")) out += e.dump() + "\n";
        return out;
    }

    std::unique_ptr<NodePeer> backend;
    std::unique_ptr<NodePeer> stream;
    std::unique_ptr<SimpleWebSocketClient> client;
    ToolFolder tools;
    CaptureRecorder states;
    std::set<int> known_children;
};

TEST_F(StreamCaptureBackendTest, SegmentsReachTheBackendAndADeadStreamEndsTheCapture) {
    // A pass that makes no segment for twice the segment's length counts as
    // stalled. The stream hands a new listener its last 14 s at once, as a
    // live service does, so the first two segments wait only for ffmpeg's
    // start and its probe of the stream, not for audio played in real time
    // (which took a loaded machine past the limit); the later ones come in
    // real time, one every 6 s.
    auto capture = make(kSegmentSeconds, 2, {10});
    capture->start("https://www.twitch.tv/demo");
    // Generous: ffmpeg encodes in real time, and a busy machine slows its start.
    ASSERT_TRUE(wait_events("stream:audio:chunk", 2, 45000)) << what_happened();
    const auto chunks = events("stream:audio:chunk");
    const std::regex name(R"(chunk_[0-9a-f]{8}_00000[0-9]\.ogg)");
    const auto now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    for (std::size_t i = 0; i < 2; ++i) {
        const Json& c = chunks[i];
        std::vector<std::string> keys;
        for (auto it = c.begin(); it != c.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"streamId", "chunkIndex", "filename", "mime", "codec", "b64",
                                                  "audioStartAtMs", "audioEndAtMs"}));
        EXPECT_EQ(c["streamId"], "stream-1");
        EXPECT_EQ(c["chunkIndex"], i + 1);
        EXPECT_TRUE(std::regex_match(c["filename"].get<std::string>(), name)) << c["filename"];
        EXPECT_EQ(c["mime"], "audio/ogg");
        EXPECT_EQ(c["codec"], "opus");
        const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(c["b64"].get<std::string>()));
        EXPECT_TRUE(bytes.startsWith("OggS"));
        EXPECT_TRUE(bytes.contains("OpusHead"));
        EXPECT_GT(bytes.size(), 1000);
        EXPECT_EQ(c["audioEndAtMs"].get<long long>() - c["audioStartAtMs"].get<long long>(), kSegmentSeconds * 1000);
        // The end is the segment file's time: now, give or take two segments and a slow start.
        EXPECT_LT(std::llabs(c["audioEndAtMs"].get<long long>() - now_ms), 20000);
    }
    EXPECT_EQ(chunks[0]["filename"].get<std::string>().substr(0, 14),
              chunks[1]["filename"].get<std::string>().substr(0, 14));
    const auto first_states = events("stream:capture:state");
    ASSERT_FALSE(first_states.empty());
    EXPECT_EQ(first_states[0]["state"], "CONNECTED");
    EXPECT_EQ(first_states[0]["attempt"], 0);
    EXPECT_EQ(first_states[0]["message"], "Conectado al stream");
    EXPECT_TRUE(client->core().handler_state().capture_session_active());

    stream->command({{"cmd", "kill"}});
    ASSERT_TRUE(states.wait_for([](auto& e) { return !e.empty() && e.back().a == "DISCONNECTED"; }, 60000));
    ASSERT_TRUE(wait_events("stream:capture:state", 4, 5000));
    std::vector<std::string> seen;
    for (const auto& s : events("stream:capture:state"))
        seen.push_back(s["state"].get<std::string>() + " " + std::to_string(s["attempt"].get<int>()));
    EXPECT_EQ(seen, (std::vector<std::string>{"CONNECTED 0", "RECONNECTING 1", "CONNECTED 1", "DISCONNECTED 2"}));
    const auto errors = events("stream:errorlog");
    ASSERT_EQ(errors.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(errors[i]["stage"], "ffmpeg");
        EXPECT_EQ(errors[i]["attempt"], i + 1);
        EXPECT_EQ(errors[i]["streamId"], "stream-1");
    }
    EXPECT_FALSE(client->core().handler_state().capture_session_active());
    EXPECT_TRUE(tools.pass_folders().empty());
}

TEST_F(StreamCaptureBackendTest, StopDuringAPassEndsFfmpegAndRemovesTheFolder) {
    auto capture = make(kSegmentSeconds, 4, {10});
    capture->start("https://www.twitch.tv/demo");
    ASSERT_TRUE(wait_events("stream:audio:chunk", 1, 40000)) << what_happened();
    ASSERT_EQ(tools.pass_folders().size(), 1u);
    ASSERT_FALSE(other_children().empty());  // ffmpeg runs
    const auto t0 = std::chrono::steady_clock::now();
    capture->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(7));
    EXPECT_TRUE(other_children().empty());
    EXPECT_TRUE(tools.pass_folders().empty());
    EXPECT_TRUE(wait_until_true([&] { return capture->thread_finished(); }, 3000));
    const std::size_t sent = events("stream:audio:chunk").size();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // a quiet period: nothing may follow a stop
    EXPECT_EQ(events("stream:audio:chunk").size(), sent);
}

}  // namespace
