/*
 * Plays dictation sessions through MacOSVoiceDictation with fake speech, audio and timer services.
 * start() asks for access, builds recognition and then the engine; the tests then advance the fake
 * clock to fire the watchdog, feed buffers or call the recognition delegate by hand. Delegate
 * results are posted and reach the recording callbacks through run_posted(). The platform's
 * journal gives the order of calls, and the fake HAL's set_calls the changes of the default input.
 * The last two tests check the hand-off to the main thread and the microphone list without a
 * session.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <thread>

#include "app/modules/voice_dictation_error.h"
#include "base/log_capture.h"
#include "macos/fake_core_audio_hal.h"
#include "macos/fake_mac_scheduler.h"
#include "macos/fake_speech_platform.h"
#include "macos/macos_voice_dictation.h"

using namespace stelvane;
using macos_test::EngineSetup;
using macos_test::FakeCoreAudioHal;
using macos_test::FakeMacScheduler;
using macos_test::FakeSpeechPlatform;

namespace {

// on_ui gets one entry for each callback, whichever list its text went to, so it follows the order
// of arrival across the three lists.
struct Calls {
    std::vector<std::string> partial, final_text, error;
    std::vector<bool> on_ui;
};

// The deps and callbacks capture this, so a harness must not be copied or moved. backend is
// declared last and so destroyed first, while the fakes and calls it refers to still exist.
struct DictationHarness {
    std::shared_ptr<FakeSpeechPlatform> platform = std::make_shared<FakeSpeechPlatform>();
    std::shared_ptr<FakeMacScheduler> timers = std::make_shared<FakeMacScheduler>();
    std::shared_ptr<FakeCoreAudioHal> hal = std::make_shared<FakeCoreAudioHal>();
    bool mic_granted = true;
    std::optional<std::string> speech_refusal;
    Calls calls;
    std::unique_ptr<MacOSVoiceDictation> backend;

    DictationHarness() {
        // Input 11 belongs to the uid the tests choose and 5 is the default before the session, so
        // 11, 5 in set_calls reads as bind, then restore.
        hal->uid_to_id["usb-mic"] = 11;
        hal->default_input = 5;
        MacDictationDeps deps;
        deps.platform = platform;
        deps.request_microphone_access = [this] {
            platform->journal->add("microphone access");
            return mic_granted;
        };
        deps.ensure_speech_authorization = [this] {
            platform->journal->add("speech authorization");
            if (speech_refusal) throw VoiceDictationError(*speech_refusal);
        };
        // Each call gives a new CoreAudioDevices over the same fake HAL, so the HAL's record spans
        // stop and restart.
        deps.core_audio = [this] { return std::make_unique<CoreAudioDevices>(hal); };
        deps.scheduler = timers;
        backend = std::make_unique<MacOSVoiceDictation>(record(calls.partial), record(calls.final_text),
                                                        record(calls.error), deps);
    }
    // The callback keeps a reference to into, which must therefore outlive backend. A
    // QCoreApplication has to exist by the time a callback runs.
    VoiceTextCallback record(std::vector<std::string>& into) {
        return [this, &into](const std::string& text) {
            into.push_back(text);
            calls.on_ui.push_back(QThread::currentThread() == qApp->thread());
        };
    }
    // Start; the error code, or "" when it runs.
    std::string start(const std::optional<std::string>& device = std::nullopt, std::string* message = nullptr) {
        try {
            backend->start("es-ES", device);
            return "";
        } catch (const VoiceDictationError& e) {
            if (message) *message = e.message();
            return e.code();
        }
    }
    int count(const std::string& line) const { return platform->journal->count(line); }
};

std::vector<std::string> messages(const LogCapture& log, LogLevel level) {
    std::vector<std::string> out;
    for (const auto& r : log.records())
        if (r.level == level) out.push_back(r.message);
    return out;
}

}  // namespace

TEST(MacOSVoiceDictation, StartBuildsRecognitionThenTheEngineAndArmsTheWatchdog) {
    DictationHarness h;
    LogCapture log;
    EXPECT_EQ(h.start(), "");
    // The whole list is compared, so a missing, extra or moved call fails. Both permissions come
    // first, and the request exists before the tap that will bring buffers for it.
    EXPECT_EQ(h.platform->journal->lines(),
              (std::vector<std::string>{"microphone access", "speech authorization", "make_recognizer es-ES",
                                        "make_request", "request partials on", "request hint 1",
                                        "recognizer start_task", "make_engine 1", "engine1 input_format",
                                        "engine1 install_tap 0 1024", "engine1 prepare", "engine1 start"}));
    EXPECT_TRUE(
        log.contains(LogLevel::Info, "[voice] engine started sampleRate=48000 channels=1 (intento 1, tap=native)"));
    EXPECT_EQ(h.timers->started, (std::vector<int>{2500}));
    EXPECT_TRUE(h.hal->set_calls.empty());  // no device: the default input is left alone
    EXPECT_EQ(h.hal->calls, 0);
}

TEST(MacOSVoiceDictation, SilentMicrophoneGetsFourAttemptsThenNoAudioInput) {
    DictationHarness h;
    LogCapture log;
    ASSERT_EQ(h.start(), "");
    // Four timers of 2500 in a row end at 10000. The expiries at 2500, 5000 and 7500 build engines
    // 2 to 4, and one tick before the last expiry no error may show.
    h.timers->advance(10000 - 1);
    EXPECT_TRUE(h.calls.error.empty());
    EXPECT_EQ(h.platform->made, 4);
    h.timers->advance(1);
    EXPECT_EQ(h.calls.error, (std::vector<std::string>{"no_audio_input"}));
    EXPECT_EQ(h.timers->started, (std::vector<int>{2500, 2500, 2500, 2500}));
    const std::string rebuild = " — reconstruyendo engine para forzar perfil de micrófono";
    EXPECT_EQ(messages(log, LogLevel::Warning),
              (std::vector<std::string>{"[voice] sin audio (intento 1, sr=48000)" + rebuild,
                                        "[voice] sin audio (intento 2, sr=48000)" + rebuild,
                                        "[voice] sin audio (intento 3, sr=48000)" + rebuild}));
    EXPECT_EQ(messages(log, LogLevel::Error),
              (std::vector<std::string>{"[voice] mic sin audio tras 4 intentos (sampleRate=48000 device=default)"}));
    // Each rebuild took the previous engine down first; the fourth still runs.
    EXPECT_EQ(h.count("engine1 remove_tap 0"), 1);
    EXPECT_EQ(h.count("engine3 stop"), 1);
    EXPECT_EQ(h.count("engine4 stop"), 0);
    EXPECT_EQ(h.count("make_request"), 1);  // one request across the rebuilds
    h.timers->advance(60000);
    EXPECT_EQ(h.calls.error.size(), 1u);
}

TEST(MacOSVoiceDictation, FirstBufferInTheThirdAttemptStopsTheRebuilds) {
    DictationHarness h;
    LogCapture log;
    ASSERT_EQ(h.start(std::string("usb-mic")), "");
    h.timers->advance(5000);  // attempts 2 and 3
    ASSERT_EQ(h.platform->made, 3);
    // The rate in the first-buffer record is the buffer's own 44100, not the 48000 that the
    // engine's input format gives.
    ASSERT_TRUE(h.platform->feed(44100));
    ASSERT_TRUE(h.platform->feed(44100));
    h.timers->advance(60000);
    EXPECT_EQ(h.platform->made, 3);
    EXPECT_TRUE(h.calls.error.empty());
    EXPECT_EQ(h.count("request append"), 2);
    EXPECT_EQ(messages(log, LogLevel::Info).size(), 1u + 3u + 1u);  // bind, three starts, one first buffer
    EXPECT_TRUE(log.contains(LogLevel::Info, "[voice] first audio buffer frames=1024 sr=44100 (intento 3)"));
    EXPECT_EQ(h.count("engine3 reset"), 1);  // a chosen device resets every engine
}

TEST(MacOSVoiceDictation, FailingRebuildStopsAndReportsStartFailedOnce) {
    // The second engine fails in one of two ways: its start gives the error "boom", or its input
    // format has rate 0. The first engine is sound, so start() succeeds and the failure comes with
    // the watchdog at 2500.
    for (const EngineSetup& broken : {EngineSetup{48000, 1, false, std::string("boom")}, EngineSetup{0, 1, true, {}}}) {
        DictationHarness h;
        h.platform->engines = {EngineSetup{}, broken};
        LogCapture log;
        ASSERT_EQ(h.start(std::string("usb-mic")), "");
        h.timers->advance(2500);
        // The rebuild runs from the timer, when start() has long returned and can throw to nobody,
        // so the failure has to come through the error callback.
        EXPECT_EQ(h.calls.error, (std::vector<std::string>{"start_failed"}));
        EXPECT_FALSE(h.backend->has_engine());
        EXPECT_EQ(h.count("request end_audio"), 1);
        EXPECT_EQ(h.hal->set_calls, (std::vector<std::uint32_t>{11, 5}));  // the default input is back
        EXPECT_TRUE(log.contains_substring("[voice] engine rebuild failed")) << log.dump();
        h.timers->advance(60000);
        EXPECT_EQ(h.calls.error.size(), 1u);
        // No third engine: a failed rebuild ends the session instead of using up the attempts that
        // are left.
        EXPECT_EQ(h.platform->made, 2);
    }
}

TEST(MacOSVoiceDictation, StartFailures) {
    // setup changes one thing in an otherwise working harness. message is compared in each case,
    // so a case that expects no text beside the code holds an empty string.
    struct Case {
        const char* name;
        std::function<void(DictationHarness&)> setup;
        std::optional<std::string> device;
        std::string code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"microphone refused", [](DictationHarness& h) { h.mic_granted = false; }, std::nullopt, "not-allowed", ""},
        {"speech refused", [](DictationHarness& h) { h.speech_refusal = "signing_required"; }, std::nullopt,
         "signing_required", ""},
        {"device cannot be bound", [](DictationHarness& h) { h.hal->translate_status = 1; }, std::string("gone"),
         "device_unavailable", ""},
        {"no recogniser", [](DictationHarness& h) { h.platform->has_recognizer = false; }, std::nullopt,
         "not_supported", ""},
        {"recogniser unavailable", [](DictationHarness& h) { h.platform->available = false; }, std::nullopt,
         "not_supported", ""},
        {"no input format",
         [](DictationHarness& h) {
             h.platform->engines = {EngineSetup{0, 1, true, {}}};
         },
         std::nullopt, "start_failed", "invalid audio input format"},
        {"engine refused permission",
         [](DictationHarness& h) {
             // The engine's error text decides the code. One that speaks of permission or denied
             // access, here with capitals, becomes not-allowed; "hal busy" below stays
             // start_failed and is kept as the message.
             h.platform->engines = {EngineSetup{48000, 1, false, std::string("Microphone PERMISSION")}};
         },
         std::nullopt, "not-allowed", ""},
        {"engine access denied",
         [](DictationHarness& h) {
             h.platform->engines = {EngineSetup{48000, 1, false, std::string("Access Denied")}};
         },
         std::nullopt, "not-allowed", ""},
        {"engine fails without an error",
         [](DictationHarness& h) {
             h.platform->engines = {EngineSetup{48000, 1, false, std::nullopt}};
         },
         std::nullopt, "start_failed", "unknown"},
        {"engine fails with a text",
         [](DictationHarness& h) {
             h.platform->engines = {EngineSetup{48000, 1, false, std::string("hal busy")}};
         },
         std::nullopt, "start_failed", "hal busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DictationHarness h;
        c.setup(h);
        std::string message;
        EXPECT_EQ(h.start(c.device, &message), c.code);
        EXPECT_EQ(message, c.message);
        // Picks the two engine cases out of the three that end in not-allowed: a refused
        // microphone has mic_granted false and no request to end. The check stands before the
        // stop() below, which could otherwise account for the end_audio.
        if (c.code == "not-allowed" && !c.device && h.mic_granted) {
            // The engine failed: the backend has stopped itself already.
            EXPECT_EQ(h.count("request end_audio"), 1);
        }
        // stop() has to work after a start that failed at any of these points, leaving no engine,
        // no timer and no changed input.
        h.backend->stop();
        EXPECT_FALSE(h.backend->has_engine());
        EXPECT_TRUE(h.timers->pending() == 0);
        EXPECT_TRUE(h.hal->set_calls.empty());  // nothing bound, nothing to put back
    }
    DictationHarness refused;
    refused.mic_granted = false;
    refused.start();
    EXPECT_EQ(refused.count("make_recognizer es-ES"), 0);
}

TEST(MacOSVoiceDictation, ChosenMicrophoneIsTheDefaultInputForTheSession) {
    DictationHarness h;
    ASSERT_EQ(h.start(std::string("usb-mic")), "");
    EXPECT_EQ(h.hal->set_calls, (std::vector<std::uint32_t>{11}));
    EXPECT_EQ(h.count("engine1 reset"), 1);
    // Starting again stops the old engine and puts the old default back
    // before the new default is read.
    h.hal->default_input = 5;
    // The 5 in the middle is the restore made by the second start(). Without it 11 would be read
    // as the old default, and the next stop would put back the chosen microphone.
    ASSERT_EQ(h.start(std::string("usb-mic")), "");
    EXPECT_EQ(h.hal->set_calls, (std::vector<std::uint32_t>{11, 5, 11}));
    EXPECT_EQ(h.count("engine1 stop"), 1);
    // The first stop() adds the last 5. The second finds nothing bound and must not set the input
    // again.
    h.backend->stop();
    h.backend->stop();
    EXPECT_EQ(h.hal->set_calls, (std::vector<std::uint32_t>{11, 5, 11, 5}));
}

TEST(MacOSVoiceDictation, StopOnAFreshObjectDoesNothing) {
    DictationHarness h;
    LogCapture log;
    h.backend->stop();
    h.backend->stop();
    EXPECT_TRUE(h.platform->journal->lines().empty());
    EXPECT_TRUE(log.records().empty());
}

TEST(MacOSVoiceDictation, FinalTranscriptAfterStopArrivesOnceOnTheUiThread) {
    DictationHarness h;
    ASSERT_EQ(h.start(), "");
    // This reference keeps the task alive for the deliveries below, whatever the backend lets go
    // of in stop().
    auto task = h.platform->task;
    h.backend->stop();
    // Ending the audio brings the last result; the task holds its delegate weakly.
    EXPECT_TRUE(
        task->deliver([](MacRecognitionDelegate& d) { d.did_finish_recognition(std::string("  hola mundo ")); }));
    // A true result from deliver() shows that the delegate still exists. stop() must not release
    // it, or the last transcript would be lost.
    EXPECT_TRUE(task->deliver([&](MacRecognitionDelegate& d) { d.did_finish_successfully(*task, false); }));
    EXPECT_TRUE(h.calls.final_text.empty());  // not on the framework's thread
    EXPECT_EQ(h.timers->posted(), 2u);        // the final and the release; nothing for the finish
    h.timers->run_posted();
    EXPECT_EQ(h.calls.final_text, (std::vector<std::string>{"hola mundo"}));
    EXPECT_TRUE(h.calls.error.empty());  // unsuccessful after stop: silent
    EXPECT_EQ(h.calls.on_ui, (std::vector<bool>{true}));
    EXPECT_TRUE(task->delegate.expired());  // released once finished
}

TEST(MacOSVoiceDictation, DelegateRules) {
    // call gets the fake task as well, so a case can change what the task reports before the
    // delegate asks. Texts are expected without the blanks around them, and blank text is expected
    // in no list.
    struct Case {
        const char* name;
        std::function<void(MacRecognitionDelegate&, macos_test::FakeTask&)> call;
        std::vector<std::string> partial, final_text, error;
        std::vector<std::pair<LogLevel, std::string>> logs;
    };
    // Ten characters more than the log takes: the callback gets all 130, the record only the first
    // 120.
    const std::string long_text(130, 'a');
    const std::vector<Case> cases = {
        {"blank hypothesis", [](auto& d, auto&) { d.did_hypothesize(" \n\t "); }, {}, {}, {}, {}},
        {"hypothesis",
         [](auto& d, auto&) { d.did_hypothesize(" hola "); },
         {"hola"},
         {},
         {},
         {{LogLevel::Info, "[voice] partial: hola"}}},
        {"long hypothesis",
         [&](auto& d, auto&) { d.did_hypothesize(long_text); },
         {long_text},
         {},
         {},
         {{LogLevel::Info, "[voice] partial: " + std::string(120, 'a')}}},
        {"no result", [](auto& d, auto&) { d.did_finish_recognition(std::nullopt); }, {}, {}, {}, {}},
        {"blank result", [](auto& d, auto&) { d.did_finish_recognition(std::string("  ")); }, {}, {}, {}, {}},
        {"result",
         [](auto& d, auto&) { d.did_finish_recognition(std::string("fin ")); },
         {},
         {"fin"},
         {},
         {{LogLevel::Info, "[voice] final: fin"}}},
        {"successful finish",
         [](auto& d, auto& t) { d.did_finish_successfully(t, true); },
         {},
         {},
         {},
         {{LogLevel::Info, "[voice] task finished successfully"}}},
        {"cancelled finish",
         [](auto& d, auto& t) {
             // The same finish that is an error below is expected to be silent for a cancelled
             // task, with neither a callback nor a record.
             t.cancelled = true;
             d.did_finish_successfully(t, false);
         },
         {},
         {},
         {},
         {}},
        {"unsuccessful finish",
         [](auto& d, auto& t) { d.did_finish_successfully(t, false); },
         {},
         {},
         {"recognition_error"},
         {{LogLevel::Warning, "[voice] task finished unsuccessfully: Error Domain=kAFAssistantErrorDomain Code=1110"}}},
        {"unsuccessful finish, task cannot tell",
         [](auto& d, auto& t) {
             t.cancelled = true;
             // The task is cancelled but cannot say so, and the finish then counts as a failure.
             // The missing error is logged as "None".
             t.knows_cancel = false;
             t.err = std::nullopt;
             d.did_finish_successfully(t, false);
         },
         {},
         {},
         {"recognition_error"},
         {{LogLevel::Warning, "[voice] task finished unsuccessfully: None"}}},
        {"cancellation",
         [](auto& d, auto&) { d.was_cancelled(); },
         {},
         {},
         {},
         {{LogLevel::Debug, "[voice] task cancelled"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DictationHarness h;
        ASSERT_EQ(h.start(), "");
        // Made after start(), so the records of the start stay out of the comparison.
        LogCapture log;
        auto task = h.platform->task;
        EXPECT_TRUE(task->deliver([&](MacRecognitionDelegate& d) { c.call(d, *task); }));
        // The handlers' callbacks are queued, so without this step the lists would still be empty.
        h.timers->run_posted();
        EXPECT_EQ(h.calls.partial, c.partial);
        EXPECT_EQ(h.calls.final_text, c.final_text);
        EXPECT_EQ(h.calls.error, c.error);
        std::vector<std::pair<LogLevel, std::string>> logs;
        for (const auto& r : log.records()) logs.emplace_back(r.level, r.message);
        EXPECT_EQ(logs, c.logs);
        for (bool ui : h.calls.on_ui) EXPECT_TRUE(ui);
    }
}

TEST(MacOSVoiceDictation, HandOffPostsFromOtherThreadsAndFallsBackOnlyWhenPostingFails) {
    FakeMacScheduler scheduler;
    int runs = 0;
    macos_dispatch_to_main(scheduler, [&] { ++runs; });  // the UI thread: at once
    EXPECT_EQ(runs, 1);
    // The handler's exception must not be taken for a failed post, as the fallback would then run
    // the handler a second time.
    EXPECT_THROW(macos_dispatch_to_main(scheduler,
                                        [&] {
                                            ++runs;
                                            throw std::runtime_error("handler");
                                        }),
                 std::runtime_error);
    EXPECT_EQ(runs, 2);  // once, the error to the caller

    // join() comes before the checks, so runs is not read while the other thread could change it.
    // The work stays queued until run_posted().
    std::thread([&] { macos_dispatch_to_main(scheduler, [&] { ++runs; }); }).join();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(scheduler.posted(), 1u);
    scheduler.run_posted();
    EXPECT_EQ(runs, 3);

    // When posting fails the work would be lost, so it runs on the calling thread, although that
    // is not the UI thread.
    scheduler.post_fails = true;
    std::thread([&] { macos_dispatch_to_main(scheduler, [&] { ++runs; }); }).join();
    EXPECT_EQ(runs, 4);  // once, on the calling thread
    EXPECT_EQ(scheduler.posted(), 0u);
}

TEST(MacOSVoiceDictation, MicrophoneListPrefersCoreAudioThenAvFoundation) {
    DictationHarness h;
    MacDictationDeps deps;
    deps.platform = h.platform;
    deps.core_audio = [&] { return std::make_unique<CoreAudioDevices>(h.hal); };
    macos_test::FakeDevice usb;
    usb.id = 3;
    usb.uid = "usb";
    usb.name = "USB";
    usb.streams = macos_test::le32(1);
    h.hal->devices = {usb};
    // "av" must not appear in the result: a Core Audio list with entries is used alone, not merged
    // with this one.
    h.platform->discovery = std::vector<MacCaptureDevice>{{std::string("av"), std::string("AV")}};
    EXPECT_EQ(macos_list_audio_input_devices(deps), (std::vector<MicrophoneEntry>{{"usb", "USB"}}));

    h.hal->devices.clear();  // empty: AVFoundation
    // Five devices give three entries: the one without an id is dropped, the second "a" loses to
    // the first, and a missing or empty name becomes "Micrófono".
    h.platform->discovery = std::vector<MacCaptureDevice>{{std::string("a"), std::nullopt},
                                                          {std::nullopt, std::string("no id")},
                                                          {std::string("b"), std::string("")},
                                                          {std::string("a"), std::string("second a")},
                                                          {std::string("c"), std::string("Cam")}};
    EXPECT_EQ(macos_list_audio_input_devices(deps),
              (std::vector<MicrophoneEntry>{{"a", "Micrófono"}, {"b", "Micrófono"}, {"c", "Cam"}}));

    // Core Audio cannot be loaded here at all: the list still comes.
    deps.core_audio = system_core_audio_devices();
    h.platform->discovery = std::nullopt;  // the discovery session fails too
    h.platform->all_audio = std::vector<MacCaptureDevice>{{std::string("d"), std::string("Dock")}};
    LogCapture log;
    EXPECT_EQ(macos_list_audio_input_devices(deps), (std::vector<MicrophoneEntry>{{"d", "Dock"}}));
    EXPECT_TRUE(log.contains(LogLevel::Debug, "[voice] Core Audio device list failed"));
    EXPECT_TRUE(log.contains(LogLevel::Debug, "[voice] discovery session fallback"));

    // From here each step takes away one more source: the second AVFoundation list, then capture
    // as a whole, then the platform pointer. Each has to end in an empty list, not in an
    // exception.
    h.platform->all_audio = std::nullopt;
    EXPECT_TRUE(macos_list_audio_input_devices(deps).empty());
    EXPECT_TRUE(log.contains_substring("[voice] macOS list devices failed"));
    h.platform->capture = false;
    EXPECT_TRUE(macos_list_audio_input_devices(deps).empty());
    deps.platform = nullptr;
    EXPECT_TRUE(macos_list_audio_input_devices(deps).empty());
}
