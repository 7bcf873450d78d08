/*
 * Checks how dictation errors carry their code and text, and what the voice trace prints. An error
 * keeps a code for the page apart from its readable text, while a trace call formats one line with
 * Python-style directives and writes it to standard output. The trace tests capture that output
 * and compare whole lines, including the prefix and the line end, also when several threads write
 * at once.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/modules/voice_debug.h"
#include "app/modules/voice_dictation_error.h"
#include "base/log_capture.h"
#include "support/captured_output.h"

using namespace stelvane;

TEST(VoiceDictationErrorTest, TextIsTheMessageWhenGivenOtherwiseTheCode) {
    const VoiceDictationError bare(voice_error::DEVICE_UNAVAILABLE);
    EXPECT_EQ(bare.code(), "device_unavailable");
    EXPECT_STREQ(bare.what(), "device_unavailable");

    const VoiceDictationError detailed(voice_error::START_FAILED, "voice worker thread timeout");
    EXPECT_EQ(detailed.code(), "start_failed");
    EXPECT_STREQ(detailed.what(), "voice worker thread timeout");
}

TEST(VoiceDictationErrorTest, TheCodeTableHoldsTheTenPageCodes) {
    // Compared as sets, so the order of the table does not matter, but adding, removing or
    // respelling a code does.
    const std::set<std::string> codes(voice_error::ALL_CODES.begin(), voice_error::ALL_CODES.end());
    const std::set<std::string> expected{
        "unsupported_platform", "start_failed",    "device_unavailable", "speech_permission_required",
        "not_supported",        "bundle_required", "signing_required",   "not-allowed",
        "recognition_error",    "no_audio_input"};
    EXPECT_EQ(codes, expected);
}

TEST(VoiceDbgTest, LinesForEachKindOfCall) {
    struct Case {
        const char* label;
        std::function<void()> call;
        const char* line;
    };
    // If the values do not fit the directives, the format is printed untouched and the values
    // follow as a Python tuple: "a=%s b=%s" with one value gives "a=%s b=%s ('x',)", with the
    // comma of a one-element tuple. Without values no formatting takes place, so a lone percent
    // sign is harmless. A trace call must not fail because of a bad format.
    const std::vector<Case> cases = {
        {"one %s, one value", [] { voice_dbg("session.start lang=%s", {"es-MX"}); },
         "[voice] session.start lang=es-MX\n"},
        {"%r quotes, None for null",
         [] {
             voice_dbg("win start lang=%s device_id=%r", {"en-US", nullptr});
         },
         "[voice] win start lang=en-US device_id=None\n"},
        {"%r of text", [] { voice_dbg("id=%r", {"{abc}"}); }, "[voice] id='{abc}'\n"},
        {"percent without values is kept", [] { voice_dbg("100% sure %s"); }, "[voice] 100% sure %s\n"},
        {"too few values", [] { voice_dbg("a=%s b=%s", {"x"}); }, "[voice] a=%s b=%s ('x',)\n"},
        {"too many values",
         [] {
             voice_dbg("a=%s", {"x", 2});
         },
         "[voice] a=%s ('x', 2)\n"},
        {"number directive given text", [] { voice_dbg("n=%d", {"seven"}); }, "[voice] n=%d ('seven',)\n"},
        {"lone percent with a value", [] { voice_dbg("50% of %s", {"it"}); }, "[voice] 50% of %s ('it',)\n"},
        {"escaped percent", [] { voice_dbg("%s%%", {5}); }, "[voice] 5%\n"},
        {"non-ASCII text", [] { voice_dbg("final: %s", {"canción ñandú"}); }, "[voice] final: canción ñandú\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stdout_of(c.call), c.line) << c.label;
    }
}

TEST(VoiceDbgTest, WritesToStandardOutputOnlyNeverTheLog) {
    LogCapture logs;
    const std::string out = stdout_of([] { voice_dbg("session.stop"); });
    EXPECT_EQ(out, "[voice] session.stop\n");
    EXPECT_TRUE(logs.records().empty()) << logs.dump();
}

TEST(VoiceDbgTest, LinesFromManyThreadsStayWhole) {
    constexpr int kThreads = 6;
    constexpr int kLines = 300;
    const std::string out = stdout_of([] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                // Each pair of thread and line number occurs once, which is what makes the check
                // for distinct lines possible.
                for (int i = 0; i < kLines; ++i) voice_dbg("thread %s line %s padding-padding-padding", {t, i});
            });
        }
        for (auto& th : threads) th.join();
    });
    std::istringstream in(out);
    std::string line;
    int count = 0;
    std::set<std::string> seen;
    while (std::getline(in, line)) {
        ++count;
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. A line broken into by another thread would fail here or on the padding below.
        ASSERT_EQ(line.rfind("[voice] thread ", 0), 0u) << line;
        ASSERT_NE(line.find(" padding-padding-padding"), std::string::npos) << line;
        seen.insert(line);
    }
    EXPECT_EQ(count, kThreads * kLines);
    // Six threads of 300 lines give 1800. The equal number of distinct lines shows that none was
    // lost and replaced by a repeat.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}
