// ctest: TIMEOUT 120
#include "app/modules/voice_dictation.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/modules/voice_dictation_error.h"
#include "app/modules/voice_dictation_windows.h"
#include "app/modules/voice_main_thread.h"
#include "app/modules/voice_test_support.h"
#include "base/log_capture.h"
#include "platform/fake_audio_endpoints.h"
#include "platform/fake_speech_runtime.h"
#include "support/wait.h"

using namespace stelvane;
using namespace voice_test;

namespace {

// A backend whose start does what the test scripted, counting its calls.
struct ScriptedBackendLog {
    int constructed = 0;
    int starts = 0;
    int stops = 0;
    // Kept as optionals so that a missing device and an empty id stay distinguishable.
    std::vector<std::optional<std::string>> devices;
    // Filled by a test's on_start script, not by the backend itself.
    std::vector<bool> active_during_start;
    // Copies from the newest backend, which let a test report an error at a moment of its
    // choosing, even after that backend was stopped or its session destroyed.
    VoiceTextCallback last_on_error;
    VoiceTextCallback last_on_partial;
};

class ScriptedBackend final : public VoiceDictationBackend {
public:
    // The scripts are read at each call, so a test may change them while the
    // backend runs.
    ScriptedBackend(ScriptedBackendLog& log, const std::function<void()>& on_start,
                    const std::function<void()>& on_stop, VoiceTextCallback partial, VoiceTextCallback error)
        : log_(log), on_start_(on_start), on_stop_(on_stop) {
        ++log_.constructed;
        log_.last_on_error = std::move(error);
        log_.last_on_partial = std::move(partial);
    }
    void start(const std::string&, const std::optional<std::string>& device_id) override {
        // Counted before the script runs, so a call whose script throws is still recorded; stop()
        // does the same.
        ++log_.starts;
        log_.devices.push_back(device_id);
        if (on_start_) on_start_();
    }
    void stop() override {
        ++log_.stops;
        if (on_stop_) on_stop_();
    }

private:
    // The backend owns none of these. They refer to fixture members, which outlive the sessions
    // because tests keep those in local variables.
    ScriptedBackendLog& log_;
    const std::function<void()>& on_start_;
    const std::function<void()>& on_stop_;
};

class VoiceSessionTest : public ::testing::Test {
protected:
    // Only Windows has a backend entry, so any other name leads the session to the unsupported
    // path. The lambdas capture the fixture and read its fields when called, so scripts can be
    // changed after the platform is built.
    std::shared_ptr<DictationPlatform> platform_named(const std::string& name) {
        auto p = std::make_shared<DictationPlatform>();
        p->system_name = [name] { return name; };
        p->backends["Windows"] = {[this](VoiceTextCallback partial, VoiceTextCallback,
                                         VoiceTextCallback error) -> std::unique_ptr<VoiceDictationBackend> {
                                      // Thrown before any backend exists, so neither constructed
                                      // nor stops changes in the log.
                                      if (construct_throws) throw std::runtime_error("projection module missing");
                                      // Runs while the session is still inside start() and has no
                                      // backend yet, the window that the nested start test needs.
                                      if (on_construct) on_construct();
                                      return std::make_unique<ScriptedBackend>(log, on_start, on_stop,
                                                                               std::move(partial), std::move(error));
                                  },
                                  [this] { return devices(); }};
        return p;
    }
    std::unique_ptr<VoiceDictationSession> make(const std::string& name = "Windows") {
        return std::make_unique<VoiceDictationSession>(rec.partial(), rec.final_text(), rec.error(),
                                                       platform_named(name));
    }

    ScriptedBackendLog log;
    std::function<void()> on_start;
    std::function<void()> on_stop;
    std::function<void()> on_construct;
    std::function<std::vector<MicrophoneEntry>()> devices = [] { return std::vector<MicrophoneEntry>{}; };
    bool construct_throws = false;
    Recorder rec;
    LogCapture logs;
};

}  // namespace

// The failure arrives through the error callback and not as an exception from start(). No backend
// is constructed, and a start without a device is traced as (default).
TEST_F(VoiceSessionTest, UnsupportedSystemReportsItOnceAndEndsIdle) {
    auto session = make("Plan9");
    const auto trace = trace_of([&] { session->start("es-MX"); });
    EXPECT_EQ(rec.of("error"), std::vector<std::string>{"unsupported_platform"});
    EXPECT_FALSE(session->is_active());
    EXPECT_EQ(log.constructed, 0);
    EXPECT_TRUE(has_line(trace, "session.start lang=es-MX device=(default)"));
    EXPECT_TRUE(has_line(trace, "session.start platform=Plan9"));
    EXPECT_TRUE(has_line(trace, "session FAILED code=unsupported_platform"));
    EXPECT_TRUE(logs.contains(LogLevel::Warning, "[voice] session failed: unsupported_platform"));
}

TEST_F(VoiceSessionTest, StartRunsTheBackendWithTheDeviceUnchanged) {
    auto session = make();
    // Records the state from inside the backend's start, which shows that the session counts as
    // active before that call returns.
    on_start = [&] { log.active_during_start.push_back(session->is_active()); };
    std::vector<std::string> trace;
    // No device, an empty id and a real id all have to reach the backend as given; the session
    // does not turn an empty id into a missing one.
    for (const std::optional<std::string>& device :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("{mic}")}) {
        const auto lines = trace_of([&] { session->start("en-US", device); });
        trace.insert(trace.end(), lines.begin(), lines.end());
        EXPECT_TRUE(session->is_active());
        session->stop();
    }
    EXPECT_EQ(log.devices,
              (std::vector<std::optional<std::string>>{std::nullopt, std::string(), std::string("{mic}")}));
    EXPECT_EQ(log.active_during_start, (std::vector<bool>{true, true, true}));
    EXPECT_TRUE(has_line(trace, "session.start lang=en-US device=(default)"));
    EXPECT_TRUE(has_line(trace, "session.start lang=en-US device={mic}"));
    EXPECT_TRUE(rec.deliveries().empty());
    EXPECT_EQ(log.constructed, 3) << "a new backend for every start";
}

// A VoiceDictationError keeps its own code and is only traced. Any other exception becomes
// start_failed and is also logged, since the code alone would hide its cause.
TEST_F(VoiceSessionTest, StartFailuresBecomeOneCode) {
    struct Case {
        const char* label;
        std::function<void()> script;
        std::string code;
        bool logged;  // "[voice] start failed"
        // One stop is expected when the backend was built but its start threw, so it gets cleaned
        // up; none when construction itself failed.
        int stops;
    };
    const std::vector<Case> cases = {
        {"dictation error", [&] { on_start = [] { throw VoiceDictationError("device_unavailable"); }; },
         "device_unavailable", false, 1},
        {"other error", [&] { on_start = [] { throw std::logic_error("bad state"); }; }, "start_failed", true, 1},
        {"backend cannot be built", [&] { construct_throws = true; }, "start_failed", true, 0},
    };
    for (const Case& c : cases) {
        // The scripts change fixture state shared by all cases, so counters and scripts are reset
        // before each one; otherwise the throwing on_start of the second case would still be set
        // in the third.
        log = ScriptedBackendLog();
        on_start = nullptr;
        construct_throws = false;
        c.script();
        // Declared before the session so that it is destroyed after it, as the session holds
        // callbacks taken from this recorder.
        Recorder local_rec;
        LogCapture local_logs;
        auto session = std::make_unique<VoiceDictationSession>(local_rec.partial(), local_rec.final_text(),
                                                               local_rec.error(), platform_named("Windows"));
        const auto trace = trace_of([&] { session->start("en-US", std::string("{x}")); });
        EXPECT_EQ(local_rec.of("error"), std::vector<std::string>{c.code}) << c.label;
        EXPECT_FALSE(session->is_active()) << c.label;
        EXPECT_EQ(log.stops, c.stops) << c.label;
        EXPECT_EQ(local_logs.contains_substring("[voice] start failed"), c.logged) << c.label;
        EXPECT_EQ(has_line(trace, "session.start VoiceDictationError code=" + c.code), !c.logged) << c.label;
        EXPECT_EQ(has_line(trace, "session.start unexpected exception (see log)"), c.logged) << c.label;
    }
}

// A second start replaces a running session: two backends are built and the first is stopped, with
// no error or text delivered for the replacement.
TEST_F(VoiceSessionTest, StartWhileRunningStopsTheOldBackendSilently) {
    auto session = make();
    session->start("en-US");
    session->start("es-MX");
    EXPECT_EQ(log.constructed, 2);
    EXPECT_EQ(log.stops, 1);
    EXPECT_TRUE(session->is_active());
    EXPECT_TRUE(rec.deliveries().empty());
}

TEST_F(VoiceSessionTest, StaleBackendWhoseStopFailsDoesNotStopTheNewStart) {
    auto session = make();
    session->start("en-US");
    // Set only after the first start, so the exception comes from the cleanup inside the second
    // one. It is logged and the new backend starts anyway.
    on_stop = [] { throw std::runtime_error("stuck"); };
    session->start("en-US");
    EXPECT_TRUE(logs.contains_substring("[voice] stale session cleanup before start")) << logs.dump();
    EXPECT_TRUE(session->is_active());
    // The session is still running and its destructor stops the backend, so the throwing script
    // has to be removed before the session goes out of scope.
    on_stop = nullptr;
}

// Unlike a start on a running session, which replaces the old backend, a start that arrives while
// another is still building is dropped. The outer one finishes normally with a single backend.
TEST_F(VoiceSessionTest, StartWhileAnotherStartBuildsItsBackendIsSkipped) {
    auto session = make();
    std::vector<std::string> inner;
    bool nested = false;
    on_construct = [&] {
        // Should the inner start wrongly reach construction, this guard stops the recursion and
        // lets the test fail on its expectations.
        if (nested) return;
        nested = true;
        inner = trace_of([&] { session->start("en-US"); });
    };
    session->start("en-US");
    EXPECT_TRUE(has_line(inner, "session.start skipped — already active"));
    EXPECT_EQ(log.constructed, 1);
    EXPECT_EQ(log.stops, 0);
    EXPECT_TRUE(session->is_active());
}

// Of the three stops only the middle one finds a running backend. The first and last give the two
// skipped lines, so log.stops ends at 1.
TEST_F(VoiceSessionTest, StopOnAnIdleSessionOnlyTraces) {
    auto session = make();
    const auto trace = trace_of([&] {
        session->stop();
        session->start("en-US");
        session->stop();
        session->stop();
    });
    EXPECT_EQ(log.stops, 1);
    int skipped = 0;
    for (const auto& l : trace) skipped += l == "session.stop skipped — not active";
    EXPECT_EQ(skipped, 2);
    EXPECT_TRUE(rec.deliveries().empty());
}

TEST_F(VoiceSessionTest, BackendStopFailureReachesTheCallerWithTheSessionIdle) {
    auto session = make();
    session->start("en-US");
    on_stop = [] { throw std::runtime_error("stop exploded"); };
    // On a user stop the backend's exception is passed on to the caller, but the session must
    // already be idle, or it would be left active with a backend that failed to stop.
    EXPECT_THROW(session->stop(), std::runtime_error);
    EXPECT_FALSE(session->is_active());
    on_stop = nullptr;
}

TEST_F(VoiceSessionTest, LaterErrorsReachTheOwnerOnceAndNeverAfterStop) {
    auto session = make();
    session->start("en-US");
    const VoiceTextCallback report = log.last_on_error;
    // The first error stops the backend, makes the session idle and is delivered. The second comes
    // from the same, now finished run and is dropped.
    report("recognition_error");
    report("no_audio_input");
    EXPECT_EQ(rec.of("error"), std::vector<std::string>{"recognition_error"});
    EXPECT_EQ(log.stops, 1);
    EXPECT_FALSE(session->is_active());

    session->start("en-US");
    const VoiceTextCallback second = log.last_on_error;
    session->stop();
    // This callback belongs to a run the user has already stopped, so the error count stays at the
    // 1 from the first run.
    second("recognition_error");
    EXPECT_EQ(rec.of("error").size(), 1u);
    EXPECT_FALSE(logs.contains_substring("[voice] session failed: recognition_error\n")) << logs.dump();
}

// Here the stop is part of handling a failure, with no caller to receive an exception. It is
// logged, and the owner still gets the original code.
TEST_F(VoiceSessionTest, StopFailureInsideAFailureStillDeliversTheCode) {
    auto session = make();
    session->start("en-US");
    on_stop = [] { throw std::runtime_error("cannot stop"); };
    log.last_on_error("recognition_error");
    EXPECT_EQ(rec.of("error"), std::vector<std::string>{"recognition_error"});
    EXPECT_TRUE(logs.contains_substring("[voice] stop after failure")) << logs.dump();
    on_stop = nullptr;
}

TEST_F(VoiceSessionTest, ErrorCallbackOutlivingTheSessionIsHarmless) {
    VoiceTextCallback report;
    {
        auto session = make();
        session->start("en-US");
        report = log.last_on_error;
    }
    EXPECT_EQ(log.stops, 1) << "a session dropped while running stops its backend";
    // The session is gone, so the callback must not rely on it still existing; the call is simply
    // ignored.
    report("recognition_error");
    EXPECT_TRUE(rec.deliveries().empty());
}

// Listing never throws to the caller: an unsupported system and a failing lister both give an
// empty list, and the failing one is also logged.
TEST_F(VoiceSessionTest, MicrophoneList) {
    const std::vector<MicrophoneEntry> mics{{"{a}", "Headset"}};
    devices = [&] { return mics; };
    EXPECT_EQ(list_audio_input_devices(platform_named("Windows")), mics);
    EXPECT_TRUE(list_audio_input_devices(platform_named("Plan9")).empty());
    devices = [] { return std::vector<MicrophoneEntry>{}; };
    EXPECT_TRUE(list_audio_input_devices(platform_named("Windows")).empty());
    devices = []() -> std::vector<MicrophoneEntry> { throw std::runtime_error("enumerator gone"); };
    EXPECT_TRUE(list_audio_input_devices(platform_named("Windows")).empty());
    EXPECT_TRUE(logs.contains_substring("[voice] list_audio_input_devices failed")) << logs.dump();
}

// The facade over the real recogniser backend, with the speech platform and the
// capture endpoints played by fakes.
class VoiceSessionEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_voice_main_dispatcher();
        rec = std::make_unique<Recorder>();
        endpoints = std::make_shared<FakeAudioEndpoints>();
        endpoints->set_endpoints({{"{mic-a}", "Headset"}, {"{mic-b}", "Desk mic"}});
        // Both roles start on {mic-a} while the scripted sessions ask for {mic-b}, so a switch and
        // its restoration are both visible in the defaults.
        endpoints->set_default(AudioDeviceRole::Console, std::string("{mic-a}"));
        endpoints->set_default(AudioDeviceRole::Multimedia, std::string("{mic-a}"));
        set_audio_endpoints(endpoints);
        runtime = std::make_shared<FakeSpeechRuntime>();
        runtime->script_language(std::string("es-MX"), FakeSpeechRuntime::compiles("es-MX"));
        auto p = std::make_shared<DictationPlatform>();
        p->system_name = [] { return std::string("Windows"); };
        // The speech runtime is injected through the options, whereas the endpoints are found
        // through the global set above. No device lister is given, as these tests do not list
        // through this platform.
        p->backends["Windows"] = {[this](VoiceTextCallback a, VoiceTextCallback b, VoiceTextCallback c) {
                                      WindowsVoiceDictation::Options options;
                                      options.runtime = runtime;
                                      return std::make_unique<WindowsVoiceDictation>(a, b, c, options);
                                  },
                                  nullptr};
        session = std::make_unique<VoiceDictationSession>(rec->partial(), rec->final_text(), rec->error(), p);
    }
    void TearDown() override {
        // The session goes first, while the fake endpoints are still installed, because dropping a
        // running session stops its backend. It also holds callbacks from rec, which is declared
        // later and would otherwise be destroyed before it.
        session.reset();
        runtime->release_blocked();
        set_audio_endpoints(nullptr);
        // A worker that outlived its test could run into the next one, so teardown fails if they
        // have not all ended.
        EXPECT_TRUE(wait_until([] { return live_worker_threads() == 0; }));
    }

    std::shared_ptr<FakeAudioEndpoints> endpoints;
    std::shared_ptr<FakeSpeechRuntime> runtime;
    std::unique_ptr<VoiceDictationSession> session;
    std::unique_ptr<Recorder> rec;
};

TEST_F(VoiceSessionEndToEndTest, ScriptedSessions) {
    using Step = std::function<void()>;
    struct Case {
        const char* label;
        // Runs after the fixture is rebuilt and before the session starts; null when the default
        // script is enough.
        Step setup;
        Step during;  // while the session runs
        std::vector<std::string> partials, finals, errors;
        // A final text does not end a session, so the first case stays active; each of the error
        // cases leaves it idle.
        bool active_after;
    };
    const std::vector<Case> cases = {
        {"partials then a final",
         nullptr,
         [&] {
             runtime->fire_hypothesis(std::string("hola"));
             runtime->fire_hypothesis(std::string("hola mun"));
             runtime->fire_result(SpeechResult{std::string("hola mundo"), SpeechResultStatus::Success});
         },
         {"hola", "hola mun"},
         {"hola mundo"},
         {},
         true},
        {"the system ends the session",
         nullptr,
         [&] { runtime->fire_completed(SpeechResultStatus::TimeoutExceeded); },
         {},
         {},
         {"recognition_error"},
         false},
        {"speech permission refused",
         [&] { runtime->script_language(std::string("es-MX"), FakeSpeechRuntime::compile_fails(-2147199735)); },
         nullptr,
         {},
         {},
         {"speech_permission_required"},
         false},
        {"no recogniser for any language",
         [&] { runtime->script_language(std::string("es-MX"), FakeSpeechRuntime::create_fails()); },
         nullptr,
         {},
         {},
         {"not_supported"},
         false},
        {"microphone gone",
         [&] {
             // Only {mic-a} remains, so the requested {mic-b} cannot be bound and the start fails.
             endpoints->set_endpoints({{"{mic-a}", "Headset"}});
         },
         nullptr,
         {},
         {},
         {"device_unavailable"},
         false},
    };
    for (const Case& c : cases) {
        // Each case gets new fakes, recorder and session. The framework has already called SetUp
        // once and will call TearDown once more after the loop, so both must tolerate being
        // repeated.
        SetUp();
        if (c.setup) c.setup();
        session->start("es-MX", std::string("{mic-b}"));
        if (c.during) {
            ASSERT_TRUE(session->is_active()) << c.label;
            EXPECT_EQ(endpoints->current_default(AudioDeviceRole::Multimedia), std::string("{mic-b}")) << c.label;
            c.during();
        }
        // Deliveries may arrive after the call that caused them, so the test waits for the total
        // first, for example 2 partials + 1 final + 0 errors = 3 in the first case.
        const std::size_t expected = c.partials.size() + c.finals.size() + c.errors.size();
        EXPECT_TRUE(wait_until([&] { return rec->deliveries().size() >= expected; })) << c.label;
        // The extra time lets any surplus delivery arrive, which the exact comparisons below would
        // then catch.
        process_events_for(30);
        EXPECT_EQ(rec->of("partial"), c.partials) << c.label;
        EXPECT_EQ(rec->of("final"), c.finals) << c.label;
        EXPECT_EQ(rec->of("error"), c.errors) << c.label;
        EXPECT_TRUE(rec->all_on_ui_thread()) << c.label;
        EXPECT_EQ(session->is_active(), c.active_after) << c.label;
        // A session that ended by itself must have put the default back before anyone calls
        // stop(). An active one does so in the stop below.
        if (!c.active_after) {
            EXPECT_EQ(endpoints->current_default(AudioDeviceRole::Multimedia), std::string("{mic-a}")) << c.label;
        }
        session->stop();
        EXPECT_FALSE(session->is_active()) << c.label;
        EXPECT_EQ(endpoints->current_default(AudioDeviceRole::Console), std::string("{mic-a}")) << c.label;
        TearDown();
    }
}

TEST_F(VoiceSessionEndToEndTest, UserStopDeliversNothingFurther) {
    session->start("es-MX");
    ASSERT_TRUE(session->is_active());
    // The hypothesis is fired but its delivery is still pending when stop() follows. Running the
    // events afterwards shows that the pending text is discarded and not merely late.
    runtime->fire_hypothesis(std::string("casi"));
    session->stop();
    process_events_for(50);
    EXPECT_TRUE(rec->deliveries().empty());
    EXPECT_EQ(runtime->session_stops(), 1);
}

// Uses the session's default platform instead of the fixture's. The request names {mic-b}, yet no
// switch is recorded, so the system check comes before any binding.
TEST_F(VoiceSessionEndToEndTest, OnLinuxDictationIsUnsupportedWithoutTouchingTheDefaultMicrophone) {
    ASSERT_EQ(platform_system_name(), "Linux");
    auto real = std::make_unique<VoiceDictationSession>(rec->partial(), rec->final_text(), rec->error());
    real->start("es-MX", std::string("{mic-b}"));
    EXPECT_EQ(rec->of("error"), std::vector<std::string>{"unsupported_platform"});
    EXPECT_FALSE(real->is_active());
    EXPECT_TRUE(endpoints->switches().empty());
    // The microphones are still offered to the pages.
    const std::vector<MicrophoneEntry> expected{{"{mic-a}", "Headset"}, {"{mic-b}", "Desk mic"}};
    EXPECT_EQ(list_audio_input_devices(), expected);
}

TEST_F(VoiceSessionEndToEndTest, TheLinuxSpeechRuntimeHasNoRecogniserForAnyLanguage) {
    set_speech_runtime(nullptr);  // the platform's own
    // Used directly, without the session facade, so the failure shows up as a thrown
    // VoiceDictationError instead of an error callback.
    WindowsVoiceDictation backend(rec->partial(), rec->final_text(), rec->error());
    try {
        backend.start("es-MX");
        ADD_FAILURE() << "start must fail";
    } catch (const VoiceDictationError& e) {
        EXPECT_EQ(e.code(), "not_supported");
    }
    // Stopping after a failed start has to be accepted without throwing, because the session also
    // stops a backend whose start threw.
    backend.stop();
}
