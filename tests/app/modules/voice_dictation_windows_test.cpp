// ctest: TIMEOUT 120
#include "app/modules/voice_dictation_windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "app/modules/voice_dictation_error.h"
#include "app/modules/voice_locale.h"
#include "app/modules/voice_main_thread.h"
#include "app/modules/voice_test_support.h"
#include "base/log_capture.h"
#include "platform/fake_audio_endpoints.h"
#include "platform/fake_speech_runtime.h"
#include "support/wait.h"

using namespace stelvane;
using namespace voice_test;
using Role = AudioDeviceRole;
using Script = FakeSpeechRuntime;

namespace {

// Both test ids begin with "{", the form that name resolution takes as an endpoint id without a
// lookup.
const std::string MIC_A = "{0.0.1.00000000}.{aaaa}";
const std::string MIC_B = "{0.0.1.00000000}.{bbbb}";
// Failure code that must end in SPEECH_PERMISSION_REQUIRED, whether it comes from compiling or
// from the session start.
constexpr std::int32_t PRIVACY = -2147199735;

// Runs a real backend against a fake audio endpoint list and a fake speech runtime. Tests script
// the fakes first, then call make(), then start through start_code(), and finally check the trace,
// the log, the recorder and the counters of the fakes.
class WindowsDictationTest : public ::testing::Test {
protected:
    // Both roles begin on MIC_A, so a session on MIC_B shows up as a change of default. Only en-US
    // is scripted to compile; the candidate tests rely on unscripted languages being passed over.
    void SetUp() override {
        ensure_voice_main_dispatcher();
        endpoints = std::make_shared<FakeAudioEndpoints>();
        endpoints->set_endpoints({{MIC_A, "Headset"}, {MIC_B, "Desk mic"}});
        endpoints->set_default(Role::Console, MIC_A);
        endpoints->set_default(Role::Multimedia, MIC_A);
        set_audio_endpoints(endpoints);
        runtime = std::make_shared<FakeSpeechRuntime>();
        runtime->script_language(std::string("en-US"), Script::compiles("en-US"));
    }
    // The order matters. The backend is stopped and destroyed while the fake endpoints are still
    // installed, so a default can be put back on them. Blocked compiles are released before the
    // wait, or a worker held there could never finish. The worker count is shared by the whole
    // process, so one left running would upset the counts in the next test.
    void TearDown() override {
        if (backend) backend->stop();
        backend.reset();
        runtime->release_blocked();
        set_audio_endpoints(nullptr);
        EXPECT_TRUE(wait_until([] { return live_worker_threads() == 0; }, 5000)) << "a worker was left running";
    }
    // Builds the backend on the fixture's current runtime unless the options bring their own. A
    // test that replaces the runtime must do so before this call, because the backend is handed
    // the pointer here. The new backend is built before the old one is destroyed, so looping tests
    // stop the old one first.
    WindowsVoiceDictation& make(WindowsVoiceDictation::Options options = {}) {
        if (!options.runtime) options.runtime = runtime;
        backend =
            std::make_unique<WindowsVoiceDictation>(rec.partial(), rec.final_text(), rec.error(), std::move(options));
        return *backend;
    }
    // The code of the dictation error start throws (empty when it returns).
    std::string start_code(const std::string& lang, const std::optional<std::string>& device = std::nullopt) {
        // Only VoiceDictationError is turned into a code. An exception of another type leaves this
        // helper and fails the test, so an empty result really means that start returned.
        try {
            backend->start(lang, device);
            return {};
        } catch (const VoiceDictationError& e) {
            last_error_text = e.what();
            return e.code();
        }
    }
    // Turns the event loop for a while so that queued deliveries can arrive. Use it before
    // checking that nothing came, or nothing more; without it such a check would pass merely
    // because the queue had not been run.
    void settle() { process_events_for(30); }

    std::shared_ptr<FakeAudioEndpoints> endpoints;
    std::shared_ptr<FakeSpeechRuntime> runtime;
    std::unique_ptr<WindowsVoiceDictation> backend;
    // Declared after backend and therefore destroyed before it. The backend holds callbacks taken
    // from this recorder, which is one reason why TearDown resets it explicitly.
    Recorder rec;
    LogCapture logs;
    std::string last_error_text;
};

}  // namespace

// One backend goes through two full sessions, so this also shows that it can be started again
// after a stop.
TEST_F(WindowsDictationTest, StartWithoutMicrophoneRunsAndSwitchesNothing) {
    make();
    // A device of blanks only counts as no device: it gives no error and no switch, just like an
    // absent one.
    for (const std::optional<std::string>& device : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
        std::vector<std::string> trace = trace_of([&] { EXPECT_EQ(start_code("en-US", device), ""); });
        EXPECT_TRUE(has_line(trace, "win start OK — continuous recognition running"));
        EXPECT_EQ(live_worker_threads(), 1);
        trace = trace_of([&] { backend->stop(); });
        EXPECT_EQ(trace.front(), "win stop");
        // The test polls here because stop may return before the worker thread has ended.
        EXPECT_TRUE(wait_until([] { return live_worker_threads() == 0; })) << "the worker exits after stop";
    }
    EXPECT_TRUE(endpoints->switches().empty());
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[voice] recognizer lang=en-US (requested=en-US)")) << logs.dump();
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[voice] WinRT continuous recognition started"));
}

TEST_F(WindowsDictationTest, TraceNamesTheRequestAndTheBoundMicrophone) {
    make();
    const auto trace = trace_of([&] { EXPECT_EQ(start_code("en-US", MIC_B), ""); });
    // The first trace line carries the requested id in quotes; the bind line below carries the
    // resolved id without them.
    EXPECT_EQ(trace.at(0), "win start lang=en-US device_id='" + MIC_B + "'");
    EXPECT_TRUE(has_line(trace, "win bind mic resolved_id=" + MIC_B));
}

// Each role has its own saved default. Before the session Console is on MIC_A and Multimedia on
// MIC_B; start puts both on MIC_B, and stop must give back A and B. One saved value for both roles
// would fail one of the last two checks.
TEST_F(WindowsDictationTest, ChosenMicrophoneIsTheDefaultDuringTheSessionAndPutBackAfter) {
    endpoints->set_default(Role::Multimedia, MIC_B);  // the roles differed before the session
    make();
    ASSERT_EQ(start_code("en-US", MIC_B), "");
    EXPECT_EQ(endpoints->current_default(Role::Console), MIC_B);
    EXPECT_EQ(endpoints->current_default(Role::Multimedia), MIC_B);
    backend->stop();
    EXPECT_EQ(endpoints->current_default(Role::Console), MIC_A);
    EXPECT_EQ(endpoints->current_default(Role::Multimedia), MIC_B);
    // Counted after the first stop, so that a second stop which restored again would raise the
    // number, even if the defaults looked the same.
    const auto after_first_stop = endpoints->switches().size();
    backend->stop();
    EXPECT_EQ(endpoints->switches().size(), after_first_stop) << "put back once per switch";
}

TEST_F(WindowsDictationTest, DeviceResolution) {
    struct Case {
        std::string device;
        // No value means that no device is bound and the current default stays in use.
        std::optional<std::string> bound;
        bool warns;
    };
    const std::vector<Case> cases = {
        {"Desk mic", MIC_B, false},          // a label from the older device list
        {MIC_B, MIC_B, false},               // an endpoint id
        {"  " + MIC_B + " ", MIC_B, false},  // trimmed
        {"Nope", std::nullopt, true},        // unknown: the current default is used
        {"desk mic", std::nullopt, true},    // case-sensitive
    };
    for (const Case& c : cases) {
        // A capture for each case, so that a warning from an earlier case cannot satisfy or spoil
        // this one.
        LogCapture local;
        EXPECT_EQ(WindowsVoiceDictation::_resolve_device_id(c.device), c.bound) << c.device;
        EXPECT_EQ(local.contains(LogLevel::Warning, "[voice] unknown mic id '" + c.device + "' — using system default"),
                  c.warns)
            << c.device << local.dump();
    }
    // A "{" id is taken as it is, without listing the devices.
    const int calls = endpoints->list_calls();
    // Since ids are not checked against the list, an unplugged device is only noticed when it is
    // bound, as MicrophoneThatCannotBeBoundFailsBeforeAnyWorker shows.
    EXPECT_EQ(WindowsVoiceDictation::_resolve_device_id("{not-listed}"), std::string("{not-listed}"));
    EXPECT_EQ(endpoints->list_calls(), calls);
}

// An unknown name is a warning and not a failure: the session starts and leaves the defaults
// alone.
TEST_F(WindowsDictationTest, UnknownMicrophoneStartsOnTheCurrentDefault) {
    make();
    EXPECT_EQ(start_code("en-US", std::string("Nope")), "");
    EXPECT_TRUE(endpoints->switches().empty());
}

TEST_F(WindowsDictationTest, MicrophoneThatCannotBeBoundFailsBeforeAnyWorker) {
    make();
    // The leading "{" gets this id past name resolution, so the failure comes from the binding
    // step. That step runs before a worker or a recognizer exists, which leaves nothing to clean
    // up.
    EXPECT_EQ(start_code("en-US", std::string("{unplugged}")), voice_error::DEVICE_UNAVAILABLE);
    EXPECT_TRUE(runtime->created().empty());
    EXPECT_EQ(live_worker_threads(), 0);
    EXPECT_TRUE(endpoints->switches().empty());
    backend->stop();
    EXPECT_TRUE(endpoints->switches().empty()) << "nothing was saved, nothing is put back";
}

// When the old default cannot be read at start, there is no value to put back, so stop leaves
// MIC_B in place.
TEST_F(WindowsDictationTest, UnreadableDefaultStaysSwitchedAfterTheSession) {
    endpoints->fail_reading(Role::Console, true);
    endpoints->fail_reading(Role::Multimedia, true);
    make();
    ASSERT_EQ(start_code("en-US", MIC_B), "");
    // Reading works again before stop, which shows that the outcome was settled by what start
    // could save.
    endpoints->fail_reading(Role::Console, false);
    endpoints->fail_reading(Role::Multimedia, false);
    backend->stop();
    EXPECT_EQ(endpoints->current_default(Role::Multimedia), MIC_B);
}

// For de-AT the list begins with the request, then its mapping de-DE, then the supported tags from
// the top, where zh-CN is first. zh-CN compiles, so the search ends after three recognizers and
// en-US is not reached.
TEST_F(WindowsDictationTest, LanguageCandidatesAreTriedInOrderUntilOneCompiles) {
    runtime->script_language(std::string("zh-CN"), Script::compiles("zh-CN"));
    runtime->script_language(std::string("en-US"),
                             Script::compiles_with(SpeechResultStatus::TopicLanguageNotSupported));
    make();
    ASSERT_EQ(start_code("de-AT"), "");
    const std::vector<std::optional<std::string>> expected{std::string("de-AT"), std::string("de-DE"),
                                                           std::string("zh-CN")};
    EXPECT_EQ(runtime->created(), expected);
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[voice] recognizer lang=zh-CN (requested=de-AT)")) << logs.dump();
}

TEST_F(WindowsDictationTest, RecognizerWithoutCurrentLanguageIsNamedByItsCandidate) {
    // SetUp made en-US compile, so it has to be scripted to fail or the search would end there.
    runtime->script_language(std::string("en-US"),
                             Script::compiles_with(SpeechResultStatus::GrammarCompilationFailure));
    // This entry stands for the system's own language. It compiles but reports no language of its
    // own, so the log line falls back to "system".
    runtime->script_language(std::nullopt, Script::compiles());
    make();
    ASSERT_EQ(start_code(""), "");
    auto expected = _language_candidates("");
    EXPECT_EQ(runtime->created(), expected) << "the system's language comes after all sixteen";
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[voice] recognizer lang=system (requested=)")) << logs.dump();
}

TEST_F(WindowsDictationTest, NoCandidateCompilesIsNotSupported) {
    // The two ways to fail are mixed: en-US is created but does not compile, and the others cannot
    // even be created. Neither ends the search.
    runtime->script_other_languages(Script::create_fails());
    runtime->script_language(std::string("en-US"), Script::compile_fails(-2147024891));
    make();
    EXPECT_EQ(start_code("en-US"), voice_error::NOT_SUPPORTED);
    // All sixteen supported tags plus the system entry. The request en-US is itself one of the
    // sixteen, so it adds nothing, and failed creations are counted too.
    EXPECT_EQ(runtime->created().size(), 17u);
    EXPECT_EQ(runtime->session_starts(), 0);
}

// A privacy refusal concerns speech as a whole and not one language, so the search must end at the
// first one. It can come from compiling, creating or starting, and each way must give the same
// code, one settings page and a restored default.
TEST_F(WindowsDictationTest, PrivacyRefusalOpensTheSettingsOnceAndStopsTrying) {
    struct Case {
        const char* label;
        std::function<void()> script;
        std::size_t created;
    };
    const std::vector<Case> cases = {
        {"compile of the first candidate",
         [&] { runtime->script_language(std::string("en-US"), Script::compile_fails(PRIVACY)); }, 1},
        {"creating the recogniser",
         [&] { runtime->script_language(std::string("en-US"), Script::create_fails(-2147199527)); }, 1},
        {"session start",
         [&] {
             runtime->script_language(std::string("en-US"), Script::compiles());
             runtime->script_start(Script::StartScript::PlatformError, PRIVACY);
         },
         1},
    };
    for (const Case& c : cases) {
        // The scripts read the fixture's runtime member when they are called, so the new runtime
        // must be in place before c.script(), and both must come before make().
        runtime = std::make_shared<FakeSpeechRuntime>();
        c.script();
        make();
        EXPECT_EQ(start_code("en-US", MIC_B), voice_error::SPEECH_PERMISSION_REQUIRED) << c.label;
        EXPECT_EQ(runtime->launched(), std::vector<std::string>{"ms-settings:privacy-speech"}) << c.label;
        // One recognizer means that the remaining candidates were not tried after the refusal.
        EXPECT_EQ(runtime->created().size(), c.created) << c.label;
        // Checked before stop, so it is the failing start itself that puts the default back.
        EXPECT_EQ(endpoints->current_default(Role::Multimedia), MIC_A) << c.label << ": default put back";
        backend->stop();
        EXPECT_EQ(runtime->hypothesis_handlers() + runtime->result_handlers(), 0) << c.label;
    }
}

// Opening the settings page is only a help for the user. Its failure is logged and must not
// replace the permission code that the caller gets.
TEST_F(WindowsDictationTest, PrivacyPageThatCannotOpenStillReportsThePermission) {
    runtime->script_language(std::string("en-US"), Script::compile_fails(PRIVACY));
    runtime->fail_launch(true);
    make();
    EXPECT_EQ(start_code("en-US"), voice_error::SPEECH_PERMISSION_REQUIRED);
    EXPECT_TRUE(logs.contains_substring("[voice] open speech privacy settings failed")) << logs.dump();
}

// Different causes share the code START_FAILED but not the log line: a platform error from the
// session start, with or without a code, does not write "windows start failed", while the other
// two causes do.
TEST_F(WindowsDictationTest, StartFailures) {
    struct Case {
        const char* label;
        std::function<void()> script;
        bool logged;  // "[voice] windows start failed"
    };
    const std::vector<Case> cases = {
        {"speech types cannot be bound", [&] { runtime->fail_load(true); }, true},
        {"session start with another code",
         [&] { runtime->script_start(Script::StartScript::PlatformError, -2147467259); }, false},
        {"session start without a code", [&] { runtime->script_start(Script::StartScript::PlatformError); }, false},
        {"session start failing otherwise", [&] { runtime->script_start(Script::StartScript::OtherError); }, true},
    };
    for (const Case& c : cases) {
        LogCapture local;
        runtime = std::make_shared<FakeSpeechRuntime>();
        runtime->script_language(std::string("en-US"), Script::compiles());
        c.script();
        make();
        EXPECT_EQ(start_code("en-US", MIC_B), voice_error::START_FAILED) << c.label;
        EXPECT_EQ(local.contains_substring("[voice] windows start failed"), c.logged) << c.label << local.dump();
        // As with a privacy refusal, the default is already back before stop is called.
        EXPECT_EQ(endpoints->current_default(Role::Console), MIC_A) << c.label;
        backend->stop();
    }
}

// The compile blocks, so start gives up after 0.3 s while its job is still held on the worker. The
// job goes on after the session was given up and must notice that, or the microphone would be in
// use with nobody listening.
TEST_F(WindowsDictationTest, StartThatTakesTooLongFailsAndItsJobNeverStartsRecognitionLater) {
    runtime->block_compile(true);
    WindowsVoiceDictation::Options options;
    options.start_timeout_s = 0.3;
    make(options);
    EXPECT_EQ(start_code("en-US", MIC_B), voice_error::START_FAILED);
    EXPECT_TRUE(logs.contains_substring("[voice] windows start failed")) << logs.dump();
    EXPECT_EQ(endpoints->current_default(Role::Console), MIC_A);
    // Stop comes before the release, so the job wakes up in a backend that has already ended its
    // session.
    backend->stop();
    runtime->release_blocked();  // the abandoned job now goes on
    EXPECT_TRUE(wait_until([] { return live_worker_threads() == 0; }));
    EXPECT_EQ(runtime->session_starts(), 0);
    EXPECT_EQ(runtime->hypothesis_handlers(), 0);
}

// Here the worker does not report ready in time, so start fails at an earlier point than in the
// timeout test above. This failure does not put the default back: it stays on MIC_B after start
// and returns to MIC_A only with stop.
TEST_F(WindowsDictationTest, WorkerThatIsNotReadyFailsAndTheSwitchLastsUntilStop) {
    std::atomic<bool> let_go{false};
    WindowsVoiceDictation::Options options;
    options.ready_timeout_s = 0.2;
    // Keeps the worker from becoming ready until the test sets the flag.
    options.worker_prelude = [&] {
        while (!let_go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    make(options);
    EXPECT_EQ(start_code("en-US", MIC_B), voice_error::START_FAILED);
    EXPECT_EQ(last_error_text, "voice worker thread timeout");
    EXPECT_EQ(endpoints->current_default(Role::Console), MIC_B);
    backend->stop();
    EXPECT_EQ(endpoints->current_default(Role::Console), MIC_A);
    // The worker reads this local flag by reference, so it must be set and the worker must end
    // before the test returns. The checks above are EXPECT and not ASSERT for that reason: an
    // early return would leave the loop reading a destroyed variable.
    let_go = true;
    EXPECT_TRUE(wait_until([] { return live_worker_threads() == 0; })) << "the late worker ends on its own";
    // The late worker found the session over and created no recognizer.
    EXPECT_TRUE(runtime->created().empty());
}

// Eight events give four deliveries. Blank or missing text is dropped, the rest is trimmed, and a
// result whose status is not Success, here "casi", is delivered as a partial because its text is
// not reliable enough to be final.
TEST_F(WindowsDictationTest, TextsFromPlatformThreadsArriveWholeOnTheUserInterfaceThread) {
    make();
    ASSERT_EQ(start_code("en-US"), "");
    // Longer than the 120 characters expected in the trace and log lines, while the callback must
    // still receive all 300.
    const std::string long_text(300, 'x');
    std::vector<std::string> trace = trace_of([&] {
        runtime->fire_hypothesis(std::string("  hola  "));
        runtime->fire_hypothesis(std::string(" \t "));
        runtime->fire_hypothesis(std::nullopt);
        runtime->fire_result(SpeechResult{std::string(" hola mundo "), SpeechResultStatus::Success});
        runtime->fire_result(SpeechResult{std::string("casi"), SpeechResultStatus::AudioQualityFailure});
        runtime->fire_result(SpeechResult{std::nullopt, SpeechResultStatus::Success});
        runtime->fire_result(std::nullopt);
        runtime->fire_result(SpeechResult{long_text, SpeechResultStatus::Success});
    });
    ASSERT_TRUE(wait_until([&] { return rec.deliveries().size() == 4; }));
    // The wait above ends at the fourth delivery; this gives an unwanted fifth one time to appear.
    settle();
    EXPECT_EQ(rec.of("partial"), (std::vector<std::string>{"hola", "casi"}));
    EXPECT_EQ(rec.of("final"), (std::vector<std::string>{"hola mundo", long_text}));
    EXPECT_TRUE(rec.all_on_ui_thread());
    EXPECT_TRUE(has_line(trace, "win partial: hola"));
    EXPECT_TRUE(has_line(trace, "win final: hola mundo"));
    EXPECT_TRUE(has_line(trace, "win result status=AudioQualityFailure text=casi"));
    EXPECT_TRUE(has_line(trace, "win final: " + std::string(120, 'x')));
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[voice] final: " + std::string(120, 'x')));
    EXPECT_TRUE(logs.contains(LogLevel::Debug, "[voice] partial result (AudioQualityFailure): casi"));
}

// A session that ends without a call to stop is reported to the user as an error, with the status
// kept for the trace and the log.
TEST_F(WindowsDictationTest, SessionEndedByTheSystemIsARecognitionError) {
    make();
    ASSERT_EQ(start_code("en-US"), "");
    const auto trace = trace_of([&] { runtime->fire_completed(SpeechResultStatus::TimeoutExceeded); });
    EXPECT_TRUE(has_line(trace, "win session completed status=TimeoutExceeded"));
    EXPECT_TRUE(logs.contains(LogLevel::Warning, "[voice] continuous session completed: TimeoutExceeded"));
    ASSERT_TRUE(wait_until([&] { return !rec.of("error").empty(); }));
    EXPECT_EQ(rec.of("error"), std::vector<std::string>{"recognition_error"});
    EXPECT_TRUE(rec.all_on_ui_thread());
    backend->stop();
    // The backend does not treat the ended session as already cleaned up; stop still goes through
    // its normal steps once.
    EXPECT_EQ(runtime->session_stops(), 1) << "the stop job still runs";
}

TEST_F(WindowsDictationTest, StopEndsEverythingAndDeliversNothingMore) {
    make();
    ASSERT_EQ(start_code("en-US", MIC_B), "");
    EXPECT_EQ(runtime->hypothesis_handlers(), 1);
    // Posted from a platform thread but not yet delivered when the user stops.
    runtime->fire_hypothesis(std::string("tarde"));
    // The partial is still queued, as the event loop has not turned since it was fired. Removing
    // the handlers cannot recall it, so it has to be dropped when its turn comes in settle().
    backend->stop();
    settle();
    EXPECT_TRUE(rec.deliveries().empty()) << "neither the late partial nor an error for the user's own stop";
    EXPECT_EQ(runtime->session_stops(), 1);
    EXPECT_EQ(runtime->stop_recognitions(), 1);
    EXPECT_EQ(runtime->hypothesis_handlers(), 0);
    EXPECT_EQ(runtime->result_handlers(), 0);
    EXPECT_EQ(endpoints->current_default(Role::Console), MIC_A);
    EXPECT_TRUE(wait_until([] { return live_worker_threads() == 0; }));
    // A completion that arrives after the user's stop must not be reported as an error, so the
    // recorder stays empty after the loop has turned.
    EXPECT_EQ(runtime->fire_completed(SpeechResultStatus::Success), 1);
    settle();
    EXPECT_TRUE(rec.deliveries().empty());
}

// Stop without a session is allowed, even twice. It writes its trace line but no log record and
// touches no default.
TEST_F(WindowsDictationTest, StopOnANewBackendOnlyTraces) {
    make();
    std::vector<std::string> trace = trace_of([&] {
        backend->stop();
        backend->stop();
    });
    EXPECT_EQ(trace, (std::vector<std::string>{"win stop", "win stop"}));
    EXPECT_TRUE(endpoints->switches().empty());
    EXPECT_TRUE(logs.records().empty()) << logs.dump();
}

// Starting twice without a stop must not leave two sessions. The first is ended, with its switch
// undone, before the second begins; the second names no microphone, so Console is back on MIC_A.
TEST_F(WindowsDictationTest, StartOnARunningBackendEndsThatSessionFirst) {
    make();
    ASSERT_EQ(start_code("en-US", MIC_B), "");
    ASSERT_EQ(start_code("en-US"), "");
    EXPECT_EQ(runtime->session_stops(), 1);
    EXPECT_EQ(runtime->session_starts(), 2);
    EXPECT_EQ(endpoints->current_default(Role::Console), MIC_A) << "the first session's switch was put back";
    // The first worker may still be winding down when the second start returns, so the count is
    // polled until one is left.
    EXPECT_TRUE(wait_until([] { return live_worker_threads() == 1; }));
    runtime->fire_hypothesis(std::string("segunda"));
    ASSERT_TRUE(wait_until([&] { return rec.deliveries().size() == 1; }));
    EXPECT_EQ(rec.of("partial"), std::vector<std::string>{"segunda"});
}

// Both halves of the stop job fail, and both log lines are expected, so the second half must run
// even when the first has failed. Putting the default back must not depend on either.
TEST_F(WindowsDictationTest, StopJobFailuresAreLoggedAndTheStopGoesOn) {
    runtime->fail_session_stop(true);
    runtime->fail_stop_recognition(true);
    make();
    ASSERT_EQ(start_code("en-US", MIC_B), "");
    EXPECT_NO_THROW(backend->stop());
    EXPECT_TRUE(logs.contains_substring("[voice] continuous session stop failed")) << logs.dump();
    EXPECT_TRUE(logs.contains_substring("[voice] stop_recognition_async")) << logs.dump();
    EXPECT_EQ(endpoints->current_default(Role::Console), MIC_A);
}
