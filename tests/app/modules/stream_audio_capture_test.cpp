// ctest: TIMEOUT 180
// The capture's retry loop, passes and reports against stand-in media tools
// (shell scripts in the program's tool folder): the report sequences, the
// failure texts, the ffmpeg argument list, segment hand-off, stop and the
// clean-up of processes and folders.
#include <gtest/gtest.h>

#include <regex>

#include "app/modules/capture_test_support.h"
#include "base/log_capture.h"

using namespace stelvane;
namespace fs = std::filesystem;

namespace {

const char* kPage = "https://www.twitch.tv/demo";

// Renders one line per event as kind, a, n and text, so a whole report sequence can be compared as
// one string. Text is cut to 120 bytes, and seconds and content are left out, so tests that care
// about those read the events directly.
std::string describe(const std::vector<CaptureEvent>& events) {
    std::string out;
    for (const auto& e : events)
        out += e.kind + " " + e.a + " " + std::to_string(e.n) + " " + e.text.substr(0, 120) + "\n";
    return out;
}

// Looks at the last event alone, so a wait on "DISCONNECTED" passes over any RECONNECTING reports
// before it. The empty check has to come first because back() on an empty vector is undefined.
bool ends_with_state(const std::vector<CaptureEvent>& e, const std::string& state) {
    return !e.empty() && e.back().kind == "state" && e.back().a == state;
}

// Each test gets its own tool folder and recorder. Both are fixture members, so they outlive a
// capture held as a local in the test body, whose callbacks write into the recorder.
class CaptureTest : public ::testing::Test {
public:
    ToolFolder tools;
    CaptureRecorder rec;
    // The scale multiplies the retry delays: at the default 0.001 a 10 second delay lasts 10 ms.
    // It does not shorten the wait for a first segment, which NoSegmentInTimeFailsThePass measures
    // in real seconds.
    std::unique_ptr<StreamAudioCapture> make(int segment_seconds, int max_retries, std::vector<int> delays,
                                             double scale = 0.001) {
        return std::make_unique<StreamAudioCapture>(rec.chunk(), rec.state(), rec.error(), segment_seconds, max_retries,
                                                    std::move(delays), tools.environment(scale));
    }
    // Reads a file relative to the temporary folder. A file that does not exist gives an empty
    // vector, so callers check the size before indexing.
    std::vector<std::string> lines(const std::string& rel) const {
        std::ifstream in(tools.tmp.path() + "/" + rel);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    // Runs after the test body's locals are destroyed, so it also covers processes that only the
    // capture's destructor ends.
    void TearDown() override { EXPECT_TRUE(wait_no_children()) << "child processes left"; }
};

TEST_F(CaptureTest, MissingToolsEndTheCaptureWithoutRetry) {
    tools.script("ffmpeg", "exit 0\n");  // yt-dlp is missing
    auto capture = make(15, 4, {10, 30, 60});
    capture->start(kPage);
    ASSERT_TRUE(rec.wait_count(2)) << describe(rec.events());
    // Waiting for the thread to finish, and not just for two events, means that an unwanted retry
    // report would already be in the list when it is counted below.
    ASSERT_TRUE(wait_until_true([&] { return capture->thread_finished(); }));
    const auto e = rec.events();
    ASSERT_EQ(e.size(), 2u) << describe(e);
    EXPECT_EQ(e[0].kind, "error");
    EXPECT_EQ(e[0].a, "dependencies");
    EXPECT_EQ(e[0].n, 1);
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with this sentence.
    EXPECT_EQ(e[0].text.rfind("No se encontraron yt-dlp/ffmpeg.", 0), 0u) << e[0].text;
    EXPECT_NE(e[0].text.find("El instalador los incluye automáticamente."), std::string::npos);
    EXPECT_EQ(e[1].a, "DISCONNECTED");
    EXPECT_EQ(e[1].n, 1);
    EXPECT_EQ(e[1].text, e[0].text);
    EXPECT_FALSE(capture->is_running());
    EXPECT_TRUE(tools.pass_folders().empty());
}

TEST_F(CaptureTest, EveryPassFailingFollowsTheRetrySchedule) {
    // The spaces around boom are deliberate: the expected reports carry the bare word, so the
    // error output must be trimmed.
    tools.script("yt-dlp", "echo '  boom  ' >&2\nexit 1\n");
    tools.script("ffmpeg", "exit 0\n");
    LogCapture logs;
    // The 4 counts attempts, not retries: four passes fail with three delays between them, which
    // is why the log counts retries up to 3 but gives up after 4 attempts.
    auto capture = make(15, 4, {10, 30, 60}, 0.01);
    const auto t0 = std::chrono::steady_clock::now();
    capture->start(kPage);
    ASSERT_TRUE(rec.wait_for([](auto& e) { return ends_with_state(e, "DISCONNECTED"); })) << describe(rec.events());
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::string expected =
        "error yt-dlp 1 boom\nstate RECONNECTING 1 Reintentando conexión al stream\n"
        "error yt-dlp 2 boom\nstate RECONNECTING 2 Reintentando conexión al stream\n"
        "error yt-dlp 3 boom\nstate RECONNECTING 3 Reintentando conexión al stream\n"
        "error yt-dlp 4 boom\nstate DISCONNECTED 4 Reconexiones agotadas\n";
    EXPECT_EQ(describe(rec.events()), expected);
    // 10 + 30 + 60 seconds at a hundredth of real time.
    EXPECT_GE(elapsed, 0.95);
    // The upper bound shows that the scale is applied at all, since the first delay alone would
    // take 10 real seconds without it.
    EXPECT_LT(elapsed, 10.0);
    for (const char* line :
         {"[STREAM_CAPTURE] Reintento 1/3 en 10s...", "[STREAM_CAPTURE] Reintento 2/3 en 30s...",
          "[STREAM_CAPTURE] Reintento 3/3 en 60s...", "[STREAM_CAPTURE] Reconexiones agotadas tras 4 intentos",
          "[STREAM_CAPTURE] Error stage=yt-dlp attempt=4: boom"})
        EXPECT_TRUE(logs.contains_substring(line)) << line << "\n" << logs.dump();
}

TEST_F(CaptureTest, MediaAddressFailuresAreReportedUnderYtDlp) {
    // The body is the end of the yt-dlp script and the text is the expected report. The cases are
    // a failure with no output, success with only blanks, an error message holding a query string,
    // and two printed values that are not web addresses, one of which ffmpeg could read as an
    // option.
    struct Case {
        const char* body;
        const char* text;
    } cases[] = {
        {"exit 1\n", "yt-dlp falló"},
        {"echo '   '\nexit 0\n", "yt-dlp no devolvió URL"},
        {"echo 'ERROR: fetch https://x.test/a?token=abc failed' >&2\nexit 2\n",
         "ERROR: fetch https://x.test/a?<redacted> failed"},
        {"echo '-f'\n", "yt-dlp devolvió una URL no válida"},
        {"echo 'file:///etc/passwd'\n", "yt-dlp devolvió una URL no válida"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        ToolFolder folder;
        // Every script first writes its arguments one per line, so the test can check their number
        // as well as their values before the case's own body decides the outcome.
        folder.script("yt-dlp", "printf '%s\\n' \"$@\" > " + folder.tmp.path() + "/ytdlp-args\n" + c.body);
        folder.script("ffmpeg", "exit 0\n");
        CaptureRecorder r;
        // With one attempt allowed the first failure is final, so DISCONNECTED follows directly
        // with no RECONNECTING in between. The capture is declared after the recorder and folder,
        // so it is destroyed before them.
        StreamAudioCapture capture(r.chunk(), r.state(), r.error(), 15, 1, {10}, folder.environment());
        capture.start(kPage);
        ASSERT_TRUE(r.wait_for([](auto& e) { return ends_with_state(e, "DISCONNECTED"); })) << describe(r.events());
        EXPECT_EQ(describe(r.events()),
                  std::string("error yt-dlp 1 ") + c.text + "\nstate DISCONNECTED 1 Reconexiones agotadas\n");
        std::ifstream args(folder.tmp.path() + "/ytdlp-args");
        std::string a1, a2, extra;
        std::getline(args, a1);
        std::getline(args, a2);
        EXPECT_EQ(a1, "-g");
        EXPECT_EQ(a2, kPage);
        // A failed third read proves that yt-dlp got exactly two arguments.
        EXPECT_FALSE(std::getline(args, extra));
    }
}

TEST_F(CaptureTest, SourceAddressThatIsNotAWebAddressNeverReachesTheTools) {
    // The script would leave a marker file and print a usable address, so if a bad source got
    // through, the marker would exist and the reports would differ.
    tools.script("yt-dlp", "touch " + tools.tmp.path() + "/ytdlp-ran\necho https://m.test/a\n");
    tools.script("ffmpeg", "exec sleep 30\n");
    // These cover a leading dash, a scheme other than the web ones, an empty string, and a good
    // address with a line break inside. The last shows that checking the beginning is not enough.
    for (const char* source : {"-o/tmp/x", "file:///etc/passwd", "", "https://www.twitch.tv/a\nb"}) {
        SCOPED_TRACE(source);
        CaptureRecorder r;
        // Four attempts are allowed, yet the reports below stop at attempt 1: a refused source
        // address is final, because trying it again could not change the answer.
        StreamAudioCapture capture(r.chunk(), r.state(), r.error(), 15, 4, {10}, tools.environment());
        capture.start(source);
        ASSERT_TRUE(r.wait_count(2));
        // DISCONNECTED repeats the error's own text here, not the text for used-up attempts, as it
        // also does when the tools are missing.
        EXPECT_EQ(describe(r.events()),
                  "error yt-dlp 1 Dirección de stream no válida\nstate DISCONNECTED 1 Dirección de stream no válida\n");
    }
    // All four sources share one tool folder, so a single look at the end covers every one of
    // them.
    EXPECT_FALSE(fs::exists(tools.tmp.path() + "/ytdlp-ran"));
}

TEST_F(CaptureTest, FfmpegExitTextsCarryTheStartOfItsErrorOutputWithoutSecrets) {
    // Exit code 0 is a failure too, since a live capture is not meant to end by itself. The last
    // two cases differ on purpose: no error output gets a note in brackets, while output of only
    // blanks is trimmed to nothing after "stderr=".
    struct Case {
        const char* body;
        const char* text;
    } cases[] = {
        {"echo 'Opening https://cdn.test/x.m3u8?sig=SECRET for reading' >&2\nexit 3\n",
         "ffmpeg exit_code=3 stderr=Opening https://cdn.test/x.m3u8?<redacted> for reading"},
        {"exit 0\n", "ffmpeg exit_code=0 (sin stderr)"},
        {"echo '   ' >&2\nexit 1\n", "ffmpeg exit_code=1 stderr="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        ToolFolder folder;
        folder.script("yt-dlp", "echo 'https://cdn.test/x.m3u8?sig=SECRET'\n");
        folder.script("ffmpeg", c.body);
        CaptureRecorder r;
        LogCapture logs;
        StreamAudioCapture capture(r.chunk(), r.state(), r.error(), 15, 1, {10}, folder.environment());
        capture.start(kPage);
        ASSERT_TRUE(r.wait_for([](auto& e) { return ends_with_state(e, "DISCONNECTED"); })) << describe(r.events());
        // CONNECTED comes before the error even though ffmpeg exits at once, so it tells that
        // ffmpeg was started, not that audio has arrived.
        EXPECT_EQ(describe(r.events()), std::string("state CONNECTED 0 Conectado al stream\nerror ffmpeg 1 ") + c.text +
                                            "\nstate DISCONNECTED 1 Reconexiones agotadas\n");
        // yt-dlp returns the address with its signature in each case, so this covers the log lines
        // written when ffmpeg starts as well as those about its failure.
        EXPECT_FALSE(logs.contains_substring("SECRET")) << logs.dump();
        // This is read without a further wait after the final report, so the pass folder has to be
        // removed before DISCONNECTED goes out.
        EXPECT_TRUE(folder.pass_folders().empty());
    }
}

TEST_F(CaptureTest, ErrorOutputTailKeepsTheLast8000Characters) {
    tools.script("yt-dlp", "echo https://m.test/live\n");
    // Writes 9000 letters and then END with a Windows line ending. Once that ending becomes a
    // single newline there are 9004 characters, and the oldest 1004 must be dropped.
    tools.script("ffmpeg", "head -c 9000 /dev/zero | tr '\\0' a >&2\nprintf 'END\\r\\n' >&2\nexit 1\n");
    auto capture = make(15, 1, {10});
    capture->start(kPage);
    ASSERT_TRUE(rec.wait_for([](auto& e) { return ends_with_state(e, "DISCONNECTED"); }));
    const std::string tail = capture->core()._get_stderr_tail();
    // The tail is 7996 letters followed by END and a newline, 8000 in all.
    EXPECT_EQ(tail.size(), 8000u);
    EXPECT_EQ(tail.substr(tail.size() - 5), "aEND\n");
    const auto e = rec.events();
    ASSERT_EQ(e.size(), 3u);
    // The report takes the first 3000 characters of the tail, not the last, so END does not appear
    // in it. The event is read directly because describe() would cut the text to 120.
    EXPECT_EQ(e[1].text, "ffmpeg exit_code=1 stderr=" + std::string(3000, 'a'));
}

TEST_F(CaptureTest, FfmpegGetsTheSegmenterArgumentsAndStopEndsItAndRemovesTheFolder) {
    const std::string args_file = tools.tmp.path() + "/ffmpeg-args";
    // Two empty lines come before the address and another line after it, so the capture must pick
    // the first line that is not blank.
    tools.script("yt-dlp", "printf '\\n\\nhttps://media.test/live.m3u8?sig=S3CR3T\\nsecond\\n'\n");
    // The arguments go to a side file that is then renamed, so once the file exists it is
    // complete. With exec, sleep takes over the shell's process, so the process the capture
    // started is the one that hangs.
    tools.script("ffmpeg", "printf '%s\\n' \"$0\" \"$@\" > " + args_file + ".part\nmv " + args_file + ".part " +
                               args_file + "\nexec sleep 30\n");
    LogCapture logs;
    auto capture = make(7, 4, {10});
    capture->start(kPage);
    capture->start("https://www.twitch.tv/other");  // running: ignored
    ASSERT_TRUE(rec.wait_count(1));
    ASSERT_TRUE(wait_until_true([&] { return fs::exists(args_file); }));
    const auto args = lines("ffmpeg-args");
    // The script's own path and 32 fixed arguments make 33 entries, and the output pattern is the
    // 34th.
    ASSERT_EQ(args.size(), 34u);
    // Order matters to ffmpeg: options before -i apply to the input, so the reconnect settings
    // must stand there, while the audio and segment settings after it apply to the output. The 7
    // is the segment length given to make().
    const std::vector<std::string> head = {tools.bin() + "/ffmpeg",
                                           "-hide_banner",
                                           "-loglevel",
                                           "info",
                                           "-nostats",
                                           "-y",
                                           "-reconnect",
                                           "1",
                                           "-reconnect_at_eof",
                                           "1",
                                           "-reconnect_streamed",
                                           "1",
                                           "-reconnect_delay_max",
                                           "10",
                                           "-i",
                                           "https://media.test/live.m3u8?sig=S3CR3T",
                                           "-vn",
                                           "-ac",
                                           "1",
                                           "-ar",
                                           "16000",
                                           "-c:a",
                                           "libopus",
                                           "-b:a",
                                           "16k",
                                           "-application",
                                           "voip",
                                           "-f",
                                           "segment",
                                           "-segment_time",
                                           "7",
                                           "-reset_timestamps",
                                           "1"};
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 33), head);
    const auto folders = tools.pass_folders();
    ASSERT_EQ(folders.size(), 1u);
    // The folder path is used inside a regular expression, so its special characters are escaped
    // first; a dot becomes a backslash and a dot. The eight hex digits are the session id, and
    // %06d stays unexpanded because ffmpeg fills in the segment number.
    EXPECT_TRUE(std::regex_match(
        args[33], std::regex(std::regex_replace(folders[0], std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                             "/chunk_[0-9a-f]{8}_%06d\\.ogg")))
        << args[33];
    // ffmpeg received the full address, as checked above, while the log shows it with the query
    // replaced.
    EXPECT_TRUE(logs.contains(LogLevel::Info,
                              "[STREAM_CAPTURE] ffmpeg iniciando source=https://www.twitch.tv/demo "
                              "direct_url=https://media.test/live.m3u8?<redacted>"))
        << logs.dump();
    EXPECT_FALSE(logs.contains_substring("S3CR3T"));

    const auto t0 = std::chrono::steady_clock::now();
    capture->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    // Checked with no wait, so the folder must be gone by the time stop() returns. The thread and
    // child checks that follow allow some time.
    EXPECT_FALSE(fs::exists(folders[0]));
    EXPECT_TRUE(wait_no_children(2000));
    EXPECT_TRUE(wait_until_true([&] { return capture->thread_finished(); }));
    // A stop reports nothing of its own, and nothing comes after it.
    EXPECT_EQ(describe(rec.events()), "state CONNECTED 0 Conectado al stream\n");
}

TEST_F(CaptureTest, FinishedSegmentsGoOutOnceInNameOrderAndTheIndexRunsOnAcrossPasses) {
    tools.script("yt-dlp", "echo https://m.test/live\n");
    // Two segments and a stray file per pass, then ffmpeg dies. The two
    // segments are written aside, aged past the readiness check, and moved in
    // together, so both are ready at the same scan however slow the machine:
    // only the monitor's own order decides which goes out first.
    tools.script("ffmpeg",
                 "for a in \"$@\"; do pattern=\"$a\"; done\n"
                 "dir=\"$(dirname \"$pattern\")\"; aside=\"$dir/.aside\"; mkdir \"$aside\"\n"
                 "printf 'second' > \"$aside/$(basename \"$(printf \"$pattern\" 1)\")\"\n"
                 "printf 'first' > \"$aside/$(basename \"$(printf \"$pattern\" 0)\")\"\n"
                 "touch -d '-5 seconds' \"$aside\"/*\n"
                 "mv \"$aside\"/* \"$dir\"/ && rmdir \"$aside\"\n"
                 "echo x > \"$dir/notes.txt\"\n"
                 "sleep 2\nexit 1\n");
    // Two attempts give two passes, which is what makes it visible that the chunk number carries
    // on while the file numbers start again at 0.
    auto capture = make(9, 2, {1});
    capture->start(kPage);
    ASSERT_TRUE(rec.wait_for([](auto& e) { return ends_with_state(e, "DISCONNECTED"); }, 20000))
        << describe(rec.events());
    std::vector<CaptureEvent> chunks;
    for (const auto& e : rec.events())
        if (e.kind == "chunk") chunks.push_back(e);
    // Two passes with two segments each. A fifth event would mean that notes.txt was taken for a
    // segment.
    ASSERT_EQ(chunks.size(), 4u) << describe(rec.events());
    const std::regex name(R"(.*/stelvane_stream_[0-9a-z]+/chunk_([0-9a-f]{8})_00000([01])\.ogg)");
    // The matches keep iterators into the strings held by chunks, so that vector must not change
    // while they are in use.
    std::smatch m[4];
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(chunks[i].n, i + 1);
        // The reported length is the configured segment time, not a measurement: these files hold
        // plain words and no audio.
        EXPECT_EQ(chunks[i].seconds, 9);
        ASSERT_TRUE(std::regex_match(chunks[i].a, m[i], name)) << chunks[i].a;
        // Even positions are segment 0 and odd ones segment 1 of their pass. The script wrote
        // segment 1 first, so creation order would give the reverse.
        EXPECT_EQ(m[i][2].str(), i % 2 ? "1" : "0");
        EXPECT_EQ(chunks[i].content, i % 2 ? "second" : "first");
    }
    EXPECT_EQ(m[0][1].str(), m[1][1].str());
    EXPECT_NE(m[0][1].str(), m[2][1].str());  // a new session id per pass
    EXPECT_TRUE(tools.pass_folders().empty());
}

// A segment ffmpeg is still writing is not handed on: it goes out once it has
// stopped growing, whole. With its time stamp kept old, only the growth itself
// tells that it is unfinished.
TEST_F(CaptureTest, ASegmentThatIsStillGrowingIsNotSentAsReady) {
    for (const bool old_stamp : {true, false}) {
        SCOPED_TRACE(old_stamp ? "time stamp kept old" : "fresh time stamp");
        ToolFolder folder;
        CaptureRecorder recorder;
        folder.script("yt-dlp", "echo https://m.test/live\n");
        // The Python part appends one byte about every 5 ms for 2.5 seconds, then END. The 4
        // second sleep afterwards keeps ffmpeg running long enough for the monitor to see that the
        // file has stopped growing.
        folder.script("ffmpeg", std::string("for a in \"$@\"; do pattern=\"$a\"; done\n"
                                            "f=\"$(dirname \"$pattern\")/$(basename \"$(printf \"$pattern\" 0)\")\"\n"
                                            "python3 - \"$f\" ") +
                                    (old_stamp ? "old" : "fresh") +
                                    " <<'PY'\n"
                                    "import os, sys, time\n"
                                    "path, stamp = sys.argv[1], sys.argv[2]\n"
                                    "def age():\n"
                                    "    if stamp == 'old':\n"
                                    "        t = time.time() - 5\n"
                                    "        os.utime(path, (t, t))\n"
                                    "end = time.monotonic() + 2.5\n"
                                    "with open(path, 'ab', buffering=0) as out:\n"
                                    "    while time.monotonic() < end:\n"
                                    "        out.write(b'x')\n"
                                    "        age()\n"
                                    "        time.sleep(0.005)\n"
                                    "    out.write(b'END')\n"
                                    "    age()\n"
                                    "PY\n"
                                    "sleep 4\nexit 1\n");
        // Built directly because make() is tied to the fixture's folder and recorder, while each
        // round here needs its own.
        auto capture = std::make_unique<StreamAudioCapture>(recorder.chunk(), recorder.state(), recorder.error(), 9, 1,
                                                            std::vector<int>{1}, folder.environment());
        capture->start(kPage);
        ASSERT_TRUE(recorder.wait_for([](auto& e) { return ends_with_state(e, "DISCONNECTED"); }, 30000))
            << describe(recorder.events());
        std::vector<CaptureEvent> chunks;
        for (const auto& e : recorder.events())
            if (e.kind == "chunk") chunks.push_back(e);
        // Exactly one chunk: the file must not go out early and then again when it is complete.
        ASSERT_EQ(chunks.size(), 1u) << describe(recorder.events());
        const std::string& content = chunks[0].content;
        EXPECT_GT(content.size(), 3u);
        // The size check keeps substr from throwing on content shorter than three bytes, since the
        // failed expectation above does not end the test.
        EXPECT_EQ(content.substr(content.size() >= 3 ? content.size() - 3 : 0), "END")
            << "sent while still growing, at " << content.size() << " bytes";
        capture.reset();
    }
}

TEST_F(CaptureTest, NoSegmentInTimeFailsThePass) {
    tools.script("yt-dlp", "echo https://m.test/live\n");
    tools.script("ffmpeg", "exec sleep 30\n");
    auto capture = make(1, 1, {1});
    const auto t0 = std::chrono::steady_clock::now();
    capture->start(kPage);
    ASSERT_TRUE(rec.wait_for([](auto& e) { return ends_with_state(e, "DISCONNECTED"); }));
    // With 1 second segments the pass must hold out for at least 2 seconds, so a first segment
    // that is merely a little late does not fail it.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(describe(rec.events()),
              "state CONNECTED 0 Conectado al stream\nerror ffmpeg 1 No se generaron chunks en el tiempo esperado\n"
              "state DISCONNECTED 1 Reconexiones agotadas\n");
}

TEST_F(CaptureTest, StopDuringARetryDelayEndsAtOnceWithNoFurtherReport) {
    tools.script("yt-dlp", "exit 1\n");
    tools.script("ffmpeg", "exit 0\n");
    // At scale 1.0 the delay really is 100 seconds, so the test can pass only if stop() interrupts
    // the wait.
    auto capture = make(15, 4, {100}, 1.0);
    capture->start(kPage);
    // The second event is RECONNECTING, which announces the retry delay, so the stop arrives at or
    // within that delay.
    ASSERT_TRUE(rec.wait_count(2));
    const auto t0 = std::chrono::steady_clock::now();
    capture->stop();
    EXPECT_TRUE(wait_until_true([&] { return capture->thread_finished(); }, 1000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(describe(rec.events()),
              "error yt-dlp 1 yt-dlp falló\nstate RECONNECTING 1 Reintentando conexión al stream\n");
}

TEST_F(CaptureTest, StopWhileYtDlpRunsEndsItAndStartsNoFfmpeg) {
    tools.script("yt-dlp", "touch " + tools.tmp.path() + "/ytdlp-ran\nexec sleep 30\n");
    tools.script("ffmpeg", "touch " + tools.tmp.path() + "/ffmpeg-ran\nexec sleep 30\n");
    auto capture = make(15, 4, {10});
    capture->start(kPage);
    // Waiting for the marker makes sure that the stop hits a running yt-dlp and not a capture that
    // has yet to start it.
    ASSERT_TRUE(wait_until_true([&] { return fs::exists(tools.tmp.path() + "/ytdlp-ran"); }));
    capture->stop();
    EXPECT_TRUE(wait_until_true([&] { return capture->thread_finished(); }, 2000));
    // Ending yt-dlp makes it fail, but a failure caused by a stop must not be reported as an
    // error.
    EXPECT_TRUE(rec.events().empty()) << describe(rec.events());
    // Looked at only after the thread has finished, when no later step could still start ffmpeg.
    EXPECT_FALSE(fs::exists(tools.tmp.path() + "/ffmpeg-ran"));
}

TEST_F(CaptureTest, DroppingTheCaptureMidPassStopsItFromWithinItsOwnCallbackToo) {
    tools.script("yt-dlp", "echo https://m.test/live\n");
    tools.script("ffmpeg", "exec sleep 30\n");
    {
        auto capture = make(15, 4, {10});
        capture->start(kPage);
        ASSERT_TRUE(rec.wait_count(1));
    }  // destroyed while ffmpeg runs
    EXPECT_TRUE(wait_no_children(3000));
    EXPECT_TRUE(tools.pass_folders().empty());

    // The owner lets go inside the state callback, on the capture thread.
    std::shared_ptr<StreamAudioCapture> held;
    // Both are atomic because the callback writes them on the capture thread while the test thread
    // reads them.
    std::atomic<int> calls{0};
    std::atomic<bool> dropped{false};
    // The reset runs the destructor on the capture's own thread, so a plain join there would wait
    // for itself. The callback goes on to set dropped after the reset, so the callable has to
    // outlive the capture object.
    held = std::make_shared<StreamAudioCapture>(
        nullptr,
        [&](const std::string&, int, const std::string&) {
            ++calls;
            held.reset();
            dropped = true;
        },
        nullptr, 15, 4, std::vector<int>{10}, tools.environment());
    held->start(kPage);
    ASSERT_TRUE(wait_until_true([&] { return dropped.load(); }));
    EXPECT_TRUE(wait_no_children(3000));
    // Nobody is left to call stop() or join, so the capture thread must finish the clean-up by
    // itself, and the test can only poll for it.
    EXPECT_TRUE(wait_until_true([&] { return tools.pass_folders().empty(); }));
    // The one call is the report during which the capture was dropped; nothing may be reported
    // after the owner has let go.
    EXPECT_EQ(calls.load(), 1);
}

TEST(CaptureReports, ErrorLogLineIsCutButTheCallbackGetsTheWholeText) {
    CaptureRecorder rec;
    // The core is used without a thread or tools, so the reports can be checked one call at a
    // time.
    StreamCaptureCore core;
    core.on_error = rec.error();
    core.on_chunk = rec.chunk();
    core.segment_seconds = 12;
    const std::string text(1200, 'x');
    LogCapture logs;
    core._emit_error("yt-dlp", 2, text);
    core._emit_error("ffmpeg", 3, text);
    // Only the yt-dlp line is cut, at 500 of the 1200 characters. The ffmpeg line below is
    // expected whole.
    EXPECT_TRUE(
        logs.contains(LogLevel::Error, "[STREAM_CAPTURE] Error stage=yt-dlp attempt=2: " + text.substr(0, 500)));
    EXPECT_TRUE(logs.contains(LogLevel::Error, "[STREAM_CAPTURE] Error stage=ffmpeg attempt=3: " + text));
    // The core numbers the chunks itself, from 1. They follow the two errors in the event list, so
    // they sit at positions 2 to 4.
    for (const char* p : {"/a", "/b", "/c"}) core._emit_chunk(p);
    const auto e = rec.events();
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0].text, text);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(e[2 + i].n, i + 1);
        EXPECT_EQ(e[2 + i].seconds, 12);
    }
    StreamCaptureCore silent;  // no callbacks: only the log line
    silent._emit_state("CONNECTED", 0, "x");
    silent._emit_chunk("/a");
    // With no process started and no folder made, both clean-up calls must simply do nothing.
    silent._terminate_process();
    silent._cleanup_output_dir();
}

TEST(CaptureAddresses, RedactionAndTheWebAddressRule) {
    // Everything from the question mark or hash up to the next space is replaced, and the text
    // around it stays. A fragment is also shown with a question mark in front.
    EXPECT_EQ(redact_url_secrets("a https://h.test/p?sig=1&x=2 b http://k/q#frag c"),
              "a https://h.test/p?<redacted> b http://k/q?<redacted> c");
    EXPECT_EQ(redact_url_secrets("no query https://h.test/p"), "no query https://h.test/p");
    EXPECT_TRUE(is_safe_media_url("https://a.test/x?y"));
    // Schemes are compared without regard to case.
    EXPECT_TRUE(is_safe_media_url("HTTP://a.test/"));
    // concat: is a scheme ffmpeg itself understands, so it has to be refused by name of scheme and
    // not only by shape. A tab inside or a space in front also disqualifies an otherwise good
    // address.
    for (const char* bad : {"-i", "file:///x", "concat:a|b", "", "https://a\tb", " https://a"})
        EXPECT_FALSE(is_safe_media_url(bad)) << bad;
}

}  // namespace
