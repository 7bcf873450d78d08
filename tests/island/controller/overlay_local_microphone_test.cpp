// The overlay's local microphone path on a scripted audio backend and a
// detector that calls a frame speech when its samples are not zero: set-up
// and its warning boxes, the microphone choice, speech segments cut at the
// processor's decisions (the page told at each change), and buffers arriving
// from the capture's recording thread.
#include "island/controller/overlay_local_microphone.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/helpers/localization.h"
#include "app/modules/audio_capture.h"
#include "app/modules/vad_processor.h"
#include "island/controller/non_zero_is_speech.h"
#include "platform/fake_audio_input.h"
#include "shell/shell_test_helpers.h"
#include "support/wait.h"

namespace stelvane {

namespace {

// Stands in for the overlay's window and records what the microphone path asks of it. Scripts can
// arrive from the recording thread while the test reads the count, hence the mutex around the list
// and the atomic flags.
class FakeWindow final : public LocalMicrophoneWindow {
public:
    bool page_loaded() const override { return loaded; }
    void run_page_script(const std::string& script) override {
        // Throws before anything is stored, so a failed script does not count in script_count().
        if (fail_script) throw std::runtime_error("page gone");
        std::lock_guard<std::mutex> lock(mutex);
        scripts.push_back(script);
    }
    std::optional<int> choose_microphone(const Json& devices) override {
        // Recorded before the answer is given, so a dialog closed without a choice still counts as
        // offered.
        offered.push_back(devices);
        return choice;
    }
    void show_warning(const std::string& title, const std::string& message) override {
        warnings.push_back(title + " | " + message);
    }
    std::size_t script_count() const {
        std::lock_guard<std::mutex> lock(mutex);
        return scripts.size();
    }

    std::atomic<bool> loaded{true};
    std::atomic<bool> fail_script{false};
    // Empty stands for a dialog closed without a choice.
    std::optional<int> choice;
    mutable std::mutex mutex;
    std::vector<std::string> scripts;
    std::vector<Json> offered;
    std::vector<std::string> warnings;
};

using island_test::NonZeroIsSpeech;

// The default of 2048 bytes is 1024 16-bit samples, the same as one capture buffer. At 16000
// samples a second that is 0.064 s. Every byte is non-zero, so every sample is too, and the
// detector calls it speech.
std::string speech(std::size_t bytes = 2048) {
    return std::string(bytes, '\x11');
}
std::string silence(std::size_t bytes = 2048) {
    return std::string(bytes, '\0');
}

// Wires a microphone path to the fakes. The factories capture this, so a Path must stay in place
// for as long as an object from make() may call them. The failure flags are read when a factory
// runs, not when make() is called.
struct Path {
    Path() {
        // The second value is the number of input channels. "Monitor" has none, so it must not be
        // offered as a microphone, while "Micro USB" keeps its backend index 1.
        backend->devices = {{std::string("Monitor"), 0, 48000.0}, {std::string("Micro USB"), 1, 48000.0}};
        backend->default_device = 1;
    }
    OverlayLocalMicrophone make() {
        return OverlayLocalMicrophone(
            window,
            [this](std::function<void(const std::string&)> consumer) {
                if (fail_capture) throw AudioDeviceProbeError("PortAudio not initialized");
                return std::make_unique<AudioCapture>(std::move(consumer), 16000, 1024, 1, AudioSampleFormat::Int16,
                                                      backend);
            },
            [this] {
                if (fail_processor) throw std::runtime_error("detector missing");
                return std::make_unique<VADProcessor>(16000, 30, 300, 3, std::make_unique<NonZeroIsSpeech>());
            });
    }
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    std::shared_ptr<FakeAudioInputBackend> backend = std::make_shared<FakeAudioInputBackend>();
    bool fail_capture = false;
    bool fail_processor = false;
};

// The host's own lines: the processor's trace of its decisions left out.
std::string host_lines(const std::string& text) {
    std::string kept;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
        // rfind() with position 0 matches at the start of the line and nowhere else. Lines keep
        // their newline, so the result can be compared exactly, and a last line without one is
        // kept as well.
        if (line.rfind("[VAD_DEBUG]", 0) != 0 && line.rfind("[VAD_STATE]", 0) != 0) kept += line;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return kept;
}

const char* const kBegin = "[VAD CAMBIO] ▶️ INICIO DE HABLA DETECTADO\n";
const char* const kEnd = "[VAD CAMBIO] ⏹️ FIN DE HABLA DETECTADO\n";

}  // namespace

TEST(OverlayLocalMicrophone, SetUpListsTheMicrophonesAndWarnsWhenItCannot) {
    // The warning texts are compared word for word, so the language has to be fixed first.
    set_language(std::string("en"));
    {
        Path p;
        OverlayLocalMicrophone mic = p.make();
        mic.initialize_audio();
        ASSERT_TRUE(mic.audio_capture());
        EXPECT_TRUE(mic.has_vad_processor());
        ASSERT_TRUE(mic.input_devices());
        EXPECT_EQ(mic.input_devices()->size(), 1u);
        EXPECT_EQ((*mic.input_devices())[0]["name"], "Micro USB");
        EXPECT_TRUE(p.window->warnings.empty());
        EXPECT_FALSE(mic.audio_capture()->is_recording()) << "built, not started";
    }
    {
        Path p;
        p.backend->devices.resize(1);  // output only
        OverlayLocalMicrophone mic = p.make();
        mic.initialize_audio();
        EXPECT_EQ(p.window->warnings,
                  std::vector<std::string>{"Warning | No microphone devices found. Some features may not work."});
    }
    {
        Path p;
        p.fail_capture = true;
        OverlayLocalMicrophone mic = p.make();
        // Held by pointer so that reset() can end the capture in the middle of a test and a later
        // one can begin.
        auto out = std::make_unique<shell_test::StreamCapture>(1);
        mic.initialize_audio();
        EXPECT_EQ(out->text(), "Error initializing audio components: PortAudio not initialized\n");
        out.reset();
        EXPECT_EQ(p.window->warnings,
                  std::vector<std::string>{"Warning | Error initializing audio: PortAudio not initialized"});
        // After a failed set-up the list is empty but present, which differs from a list that was
        // not set at all.
        EXPECT_EQ(mic.input_devices(), Json::array());
        EXPECT_FALSE(mic.audio_capture());
    }
    {
        Path p;
        p.fail_processor = true;
        OverlayLocalMicrophone mic = p.make();
        // The capture is made before the processor. When the processor's factory throws, the
        // capture already exists and is kept, but the device list is still emptied.
        mic.initialize_audio();
        EXPECT_TRUE(mic.audio_capture()) << "the capture made before the failure stays";
        EXPECT_FALSE(mic.has_vad_processor());
        EXPECT_EQ(mic.input_devices(), Json::array());
        // Buffers then reach the consumer and are ignored.
        auto out = std::make_unique<shell_test::StreamCapture>(1);
        // Two speech buffers in a row are enough for an onset, so four would certainly produce
        // output and a script if a processor were there.
        for (int i = 0; i < 4; ++i) mic.on_audio_data(speech());
        EXPECT_EQ(out->text(), "");
        out.reset();
        EXPECT_EQ(p.window->script_count(), 0u);
    }
}

TEST(OverlayLocalMicrophone, TheChoiceStartsRecordingAndBuffersComeFromTheRecordingThread) {
    Path p;
    OverlayLocalMicrophone mic = p.make();
    mic.initialize_audio();

    // Closed without a choice.
    auto out = std::make_unique<shell_test::StreamCapture>(1);
    mic.start_microphone_selection();
    EXPECT_EQ(out->text(), "No microphone selected, audio capture disabled\n");
    out.reset();
    ASSERT_EQ(p.window->offered.size(), 1u);
    EXPECT_EQ(p.window->offered[0], *mic.input_devices());
    EXPECT_FALSE(mic.audio_capture()->is_recording());

    p.window->choice = 1;
    out = std::make_unique<shell_test::StreamCapture>(1);
    mic.start_microphone_selection();
    // The comparison is exact, so one start is expected to print this line twice.
    EXPECT_EQ(out->text(), "Started recording from device index: 1\nStarted recording from device index: 1\n");
    out.reset();
    EXPECT_TRUE(mic.audio_capture()->is_recording());
    EXPECT_EQ(mic.audio_capture()->_active_device_index(), 1);
    EXPECT_EQ(mic.last_speech_state(), false) << "the page is told there is no speech yet";
    // Starting the recording reports "no speech" to the page once. That is the first script, which
    // is why the onset below waits for a count of 2.
    EXPECT_EQ(p.window->script_count(), 1u);

    const auto stream = p.backend->last_stream();
    // The first buffer does not yet count as speech. The second is the onset: it sends the page
    // script and opens the segment. The third is added to it, giving 2 * 2048 bytes.
    for (int i = 0; i < 3; ++i) stream->deliver(speech());
    ASSERT_TRUE(wait_until([&] { return p.window->script_count() == 2; }));
    EXPECT_EQ(p.window->scripts[1], "window.emulateEvents.trigger('ExpandedTest')");
    // Waited for separately, because the script is sent at the second buffer while the third may
    // still be on its way through the recording thread.
    EXPECT_TRUE(wait_until([&] { return mic.audio_buffer_size() == 2 * 2048; }));
    EXPECT_EQ(mic.last_speech_state(), true);

    // Restart: the recording stops before the dialog; closing it leaves it off.
    p.window->choice.reset();
    mic.restart_audio_capture();
    EXPECT_FALSE(mic.audio_capture()->is_recording());
    // One for the dialog closed at the start, one for the choice of device 1 and one for the
    // restart.
    EXPECT_EQ(p.window->offered.size(), 3u);

    // Nothing to offer: no dialog, and a running recording has been stopped.
    p.window->choice = 1;
    mic.start_microphone_selection();
    ASSERT_TRUE(mic.audio_capture()->is_recording());
    Path none;
    // A second path with no devices at all, kept apart so that the first one's recording stays
    // running for the stop at the end.
    none.backend->devices.clear();
    OverlayLocalMicrophone empty = none.make();
    empty.initialize_audio();
    out = std::make_unique<shell_test::StreamCapture>(1);
    empty.start_microphone_selection();
    EXPECT_EQ(out->text(), "No microphone devices available\n");
    out.reset();
    EXPECT_TRUE(none.window->offered.empty());

    mic.stop_audio_capture();
    EXPECT_FALSE(mic.audio_capture()->is_recording());
}

TEST(OverlayLocalMicrophone, SegmentsRunFromTheOnsetToTheLastBufferBeforeTheEnd) {
    Path p;
    OverlayLocalMicrophone mic = p.make();
    mic.initialize_audio();
    auto out = std::make_unique<shell_test::StreamCapture>(1);
    mic.on_audio_data(silence());  // none -> false counts as a change, with nothing to measure
    EXPECT_EQ(mic.last_speech_state(), false);
    mic.on_audio_data(speech());  // the processor wants two in a row
    EXPECT_EQ(mic.audio_buffer_size(), 0u);
    // The first of these four is the second speech buffer in a row and so the onset. The buffer
    // before it is not recovered: the segment holds four buffers, not five.
    for (int i = 0; i < 4; ++i) mic.on_audio_data(speech());
    EXPECT_EQ(mic.audio_buffer_size(), 4 * 2048u) << "from the buffer that began the speech";
    for (int i = 0; i < 7; ++i) mic.on_audio_data(silence());
    EXPECT_EQ(mic.audio_buffer_size(), 11 * 2048u) << "the hang-over still counts as speech";
    // The eighth silent buffer ends the speech and is left out of the segment. What remains is 11
    // * 2048 = 22528 bytes, or 11264 samples, which is 0.704 s and prints as 0.70s. With the
    // closing buffer it would have been 0.77s.
    mic.on_audio_data(silence());
    const std::string text = host_lines(out->text());
    out.reset();
    EXPECT_EQ(text, std::string(kEnd) + kBegin + kEnd +
                        "[VAD_PROCESS] Procesando segmento completo de habla: 0.70s\n"
                        "[VAD_PROCESS] ✓ Audio procesado (0.70s)\n");
    EXPECT_EQ(mic.audio_buffer_size(), 0u);
    // The changes are none to false, false to true and true to false. Silent or speech buffers
    // that change nothing send no script.
    EXPECT_EQ(p.window->script_count(), 3u) << "one page call per change, the same script each time";
    EXPECT_EQ(mic.last_speech_state(), false);
}

// A status that cannot be sent is not remembered, so the last state stays empty and the next
// buffer looks like a change again. Each such change during speech starts the segment afresh.
TEST(OverlayLocalMicrophone, WithoutALoadedPageEveryBufferIsAChange) {
    // The last speech buffer alone is the segment; its size decides the verdict.
    const struct {
        // Bytes are divided by 2 and then by 16000. 2048 bytes give 0.064 s, too short. 3200 give
        // exactly 0.1 s, which passes because the limit is a strict "less than". 4096 give 0.128
        // s, printed as 0.13s.
        std::size_t last_bytes;
        const char* verdict;
    } cases[] = {
        {2048, "[VAD_SKIP] Segmento demasiado corto (0.06s < 0.1s), no se procesa\n"},
        {3200, "[VAD_PROCESS] Procesando segmento completo de habla: 0.10s\n[VAD_PROCESS] ✓ Audio procesado (0.10s)\n"},
        {4096, "[VAD_PROCESS] Procesando segmento completo de habla: 0.13s\n[VAD_PROCESS] ✓ Audio procesado (0.13s)\n"},
    };
    for (const auto& c : cases) {
        Path p;
        p.window->loaded = false;
        OverlayLocalMicrophone mic = p.make();
        mic.initialize_audio();
        for (int i = 0; i < 3; ++i) mic.on_audio_data(speech());
        for (int i = 0; i < 6; ++i) mic.on_audio_data(silence());
        // The seventh silent buffer is still within the hang-over, so it counts as speech and
        // becomes the whole segment. The next one ends the speech, and this buffer's size alone
        // sets the measured length.
        mic.on_audio_data(silence(c.last_bytes));
        EXPECT_EQ(mic.audio_buffer_size(), c.last_bytes) << "a new one-buffer segment at each buffer";
        auto out = std::make_unique<shell_test::StreamCapture>(1);
        mic.on_audio_data(silence());
        const std::string text = host_lines(out->text());
        out.reset();
        EXPECT_EQ(text, std::string(kEnd) + "Page not loaded yet, can't update speech status\n" + c.verdict)
            << c.last_bytes;
        EXPECT_EQ(mic.last_speech_state(), std::nullopt);
        EXPECT_EQ(p.window->script_count(), 0u);
    }
}

TEST(OverlayLocalMicrophone, FailuresArePrintedAndTheStateStays) {
    Path p;
    OverlayLocalMicrophone mic = p.make();
    mic.initialize_audio();
    // Sets a known state while the page still works. Otherwise an unchanged state after the
    // failure could not be told from one that was not set.
    mic.update_speech_status(false);
    p.window->fail_script = true;
    auto out = std::make_unique<shell_test::StreamCapture>(1);
    mic.update_speech_status(true);
    // 2047 bytes cannot be split into whole 16-bit samples. The error has to be printed and not
    // thrown, since on_audio_data() is also what the recording thread calls.
    mic.on_audio_data(speech(2047));  // an odd byte count
    const std::string text = out->text();
    out.reset();
    // The failed attempt to report true leaves the state at false, so the next speech buffer would
    // count as a change and the page would be told again.
    EXPECT_EQ(mic.last_speech_state(), false);
    EXPECT_NE(text.find("Error updating speech status: page gone\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Error processing audio: "), std::string::npos) << text;
    EXPECT_EQ(mic.audio_buffer_size(), 0u);
}

}  // namespace stelvane
