/*
 * Drives MacPermissions against a scripted permission API, without system prompts or real waiting.
 * A request stores a callback with a due time, and the run-loop slices that MacPermissions asks
 * for move the clock until that callback is due. The tests compare the returned code or bool, the
 * elapsed fake time, the log records and the opened URLs. Because time moves in slices of 0.05,
 * the upper limits allow about one slice beyond the due time.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "app/modules/voice_dictation_error.h"
#include "base/log_capture.h"
#include "macos/macos_permissions.h"

using namespace stelvane;

namespace {

// The system's side: a clock that only the run-loop slices move, and answers
// that arrive a given time after the prompt, from a thread of their own.
class FakePermissionApi final : public MacPermissionApi {
public:
    int mic_status = 0;
    // Left empty, the prompt is counted but no callback becomes due, which is how a timeout is
    // played.
    std::optional<std::pair<double, bool>> mic_answer;  // seconds after the prompt, granted
    // speech_status() moves from this value to speech_after as soon as a request is made, not when
    // the answer arrives.
    int speech_before = 0;
    int speech_after = 0;  // status once the prompt was answered (or not)
    std::optional<std::pair<double, int>> speech_answer;
    bool url_makes = true;
    bool url_throws = false;

    double clock = 1000.0;
    int slices = 0;
    int mic_requests = 0;
    int speech_requests = 0;
    int speech_reads = 0;
    std::vector<std::string> opened;

    int microphone_status() override { return mic_status; }
    void request_microphone(std::function<void(bool)> done) override {
        ++mic_requests;
        // The due time is fixed at the request, so 0.2 means clock 1000.2. The lambda holds copies
        // of done and the answer because it runs after this call has returned.
        if (mic_answer) pending_ = {clock + mic_answer->first, [done, g = mic_answer->second] { done(g); }};
    }
    int speech_status() override {
        ++speech_reads;
        return speech_requests ? speech_after : speech_before;
    }
    void request_speech(std::function<void(int)> done) override {
        ++speech_requests;
        if (speech_answer) pending_ = {clock + speech_answer->first, [done, s = speech_answer->second] { done(s); }};
    }
    void run_main_loop_slice(double seconds) override {
        EXPECT_DOUBLE_EQ(seconds, 0.05);
        ++slices;
        clock += seconds;
        // An empty function marks an empty slot. The clock has already moved here, so an answer
        // due after 0.0 still takes one slice.
        if (pending_.second && clock >= pending_.first) {
            // The callback runs on a second thread, and the join completes it before the slice
            // returns, so results don't depend on thread timing.
            std::thread answer(pending_.second);
            answer.join();
            pending_.second = nullptr;
        }
    }
    double now() override { return clock; }
    bool open_url(const std::string& url) override {
        if (url_throws) throw std::runtime_error("no AppKit");
        if (!url_makes) return false;
        opened.push_back(url);
        return true;
    }

private:
    // One slot serves both kinds of prompt: a request with a scripted answer replaces whatever is
    // still waiting.
    std::pair<double, std::function<void()>> pending_;
};

// The lambdas read the flags through this when called, so a test can change them after
// construction, but the harness must stay where it was built. api is declared before permissions
// because permissions is initialised from it.
struct PermissionsHarness {
    std::shared_ptr<FakePermissionApi> api = std::make_shared<FakePermissionApi>();
    bool bundle_ready = true;
    bool developer_signed = true;
    int bundle_checks = 0;
    MacPermissions permissions{api, MacPrivacyChecks{[this] {
                                                         ++bundle_checks;
                                                         return bundle_ready;
                                                     },
                                                     [this] { return developer_signed; }}};
};

// Turns the outcome into one comparable string: "ok" when nothing is thrown, otherwise the error's
// code. Other exception types escape and fail the test.
std::string speech_code(MacPermissions& p) {
    try {
        p.ensure_speech_authorization();
        return "ok";
    } catch (const VoiceDictationError& e) {
        EXPECT_EQ(std::string(e.what()), e.code());
        return e.code();
    }
}

}  // namespace

TEST(MacPermissions, SpeechOutcomes) {
    // before is the status ahead of the prompt, after the one read once a request was made. Status
    // 3 passes, 1 and 2 are refusals, and 0 leads to the prompt if the bundle and signing checks
    // allow it.
    struct Case {
        const char* name;
        bool bundle_ready;
        bool developer_signed;
        int before;
        std::optional<std::pair<double, int>> answer;
        int after;
        std::string result;
        bool pane;
        std::vector<std::pair<LogLevel, std::string>> logs;
        int requests;
    };
    const std::string bundle_msg = "[voice] main bundle sin claves TCC (reconstruye: bash scripts/setup_macos_app.sh)";
    const std::string adhoc_msg = "[voice] Stelvane.app firmado ad-hoc — Speech Recognition no registra la app en TCC";
    const std::vector<Case> cases = {
        {"bundle lacks usage text",
         false,
         true,
         3,
         std::nullopt,
         3,
         "bundle_required",
         false,
         {{LogLevel::Error, bundle_msg}},
         0},
        {"already authorised", true, true, 3, std::nullopt, 3, "ok", false, {}, 0},
        {"denied before asking",
         true,
         true,
         2,
         std::nullopt,
         2,
         "not-allowed",
         true,
         {{LogLevel::Warning, "[voice] Speech recognition denied/restricted (status=2)"}},
         0},
        {"restricted before asking",
         true,
         true,
         1,
         std::nullopt,
         1,
         "not-allowed",
         true,
         {{LogLevel::Warning, "[voice] Speech recognition denied/restricted (status=1)"}},
         0},
        {"ad-hoc signed",
         true,
         false,
         0,
         std::nullopt,
         0,
         "signing_required",
         false,
         {{LogLevel::Error, adhoc_msg}},
         0},
        {"prompt authorised", true, true, 0, std::make_pair(1.0, 3), 3, "ok", false, {}, 1},
        {"prompt refused", true, true, 0, std::make_pair(0.5, 2), 2, "not-allowed", true, {}, 1},
        {"no answer in time", true, true, 0, std::nullopt, 0, "speech_permission_required", true, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PermissionsHarness h;
        h.bundle_ready = c.bundle_ready;
        h.developer_signed = c.developer_signed;
        h.api->speech_before = c.before;
        h.api->speech_after = c.after;
        h.api->speech_answer = c.answer;
        LogCapture log;
        EXPECT_EQ(speech_code(h.permissions), c.result);
        // The pane is expected after a refusal or an unanswered prompt, not after the bundle and
        // signing errors.
        EXPECT_EQ(h.api->opened,
                  c.pane ? std::vector<std::string>{SPEECH_PRIVACY_PANE_URL} : std::vector<std::string>{});
        std::vector<std::pair<LogLevel, std::string>> logs;
        for (const auto& r : log.records()) logs.emplace_back(r.level, r.message);
        EXPECT_EQ(logs, c.logs) << log.dump();
        EXPECT_EQ(h.api->speech_requests, c.requests);
        // The bundle test comes first: without it the status is never read.
        if (!c.bundle_ready) {
            EXPECT_EQ(h.api->speech_reads, 0);
        }
    }
}

TEST(MacPermissions, SpeechWaitEndsAtTheAnswerOrAfterThirtySeconds) {
    {
        PermissionsHarness h;
        h.api->speech_answer = std::make_pair(1.0, 3);
        h.api->speech_after = 3;
        EXPECT_EQ(speech_code(h.permissions), "ok");
        EXPECT_NEAR(h.api->clock - 1000.0, 1.0, 0.051);  // at most one slice after the answer
    }
    {
        PermissionsHarness h;
        // With no answer scripted, the slices run to the limit: 600 of 0.05 make 30, and rounding
        // in the summed clock may cost one more.
        EXPECT_EQ(speech_code(h.permissions), "speech_permission_required");
        EXPECT_GE(h.api->clock - 1000.0, 30.0 - 1e-9);
        EXPECT_LT(h.api->clock - 1000.0, 30.0 + 0.05 + 1e-9);
    }
}

TEST(MacPermissions, MicrophoneOutcomes) {
    // The waits are bounds on fake time. An answer due at 0.2 is seen after the fourth slice, or
    // after the fifth if rounding leaves the clock just short, hence 0.251.
    struct Case {
        int status;
        std::optional<std::pair<double, bool>> answer;
        bool result;
        int requests;
        double waited_min;
        double waited_max;
    };
    const std::vector<Case> cases = {
        {3, std::nullopt, true, 0, 0.0, 0.0},
        {1, std::nullopt, false, 0, 0.0, 0.0},
        {2, std::nullopt, false, 0, 0.0, 0.0},
        {0, std::make_pair(0.2, true), true, 1, 0.2, 0.251},
        {0, std::make_pair(0.2, false), false, 1, 0.2, 0.251},
        {0, std::nullopt, false, 1, 30.0 - 1e-9, 30.051},
        {7, std::make_pair(0.0, true), true, 1, 0.05, 0.051},  // any other status: the prompt
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        PermissionsHarness h;
        h.api->mic_status = c.status;
        h.api->mic_answer = c.answer;
        LogCapture log;
        EXPECT_EQ(h.permissions.request_microphone_access(), c.result);
        EXPECT_EQ(h.api->mic_requests, c.requests);
        const double waited = h.api->clock - 1000.0;
        EXPECT_GE(waited, c.waited_min - 1e-9);
        EXPECT_LE(waited, c.waited_max);
        // A refused microphone opens no pane and logs nothing, unlike a denied speech status.
        EXPECT_TRUE(h.api->opened.empty());
        EXPECT_TRUE(log.records().empty());
    }
}

TEST(MacPermissions, WaitReturnsAtOnceWhenSetOrWithoutTime) {
    PermissionsHarness h;
    PendingPermission set;
    set.ready = true;
    // The flag and the time left have to be tested before the first slice, or the count would not
    // stay at 0.
    h.permissions.pump_events_until(set, 30.0);
    EXPECT_EQ(h.api->slices, 0);
    PendingPermission unset;
    h.permissions.pump_events_until(unset, 0.0);
    EXPECT_EQ(h.api->slices, 0);
    // After two slices 0.10 is still below 0.12, and the third passes it at 0.15.
    h.permissions.pump_events_until(unset, 0.12);
    EXPECT_EQ(h.api->slices, 3);
}

TEST(MacPermissions, PrivacyPaneNeverFails) {
    PermissionsHarness h;
    // A false result is not an exception, so it leaves no record, in contrast to the throw below.
    h.api->url_makes = false;
    LogCapture log;
    h.permissions.open_speech_recognition_settings();
    EXPECT_TRUE(h.api->opened.empty());
    EXPECT_TRUE(log.records().empty());
    h.api->url_throws = true;
    EXPECT_NO_THROW(h.permissions.open_speech_recognition_settings());
    EXPECT_TRUE(log.contains(LogLevel::Debug, "[voice] open speech settings failed")) << log.dump();
    EXPECT_TRUE(log.contains(LogLevel::Debug, "std::runtime_error: no AppKit")) << log.dump();
    // A denied status still ends in not-allowed when the pane cannot be opened.
    h.api->speech_before = 2;
    EXPECT_EQ(speech_code(h.permissions), "not-allowed");
}
