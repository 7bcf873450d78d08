// The voice-activity processor: the debouncing table with a detector of the
// test's own, and the WebRTC detector judging real speech (espeak-ng rendered
// to 16 kHz mono with sox) between stretches of silence and quiet noise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/modules/vad_processor.h"
#include "base/files.h"
#include "shell/shell_test_helpers.h"
#include "support/temp_dir.h"

namespace stelvane {

namespace {

// Answers the verdicts it was given, frame after frame.
class ScriptedDetector final : public VoiceActivityDetector {
public:
    explicit ScriptedDetector(std::vector<bool>* verdicts, bool* fail) : verdicts_(verdicts), fail_(fail) {}
    bool is_speech(const std::int16_t*, std::size_t samples, int rate) override {
        EXPECT_EQ(samples, 480u);
        EXPECT_EQ(rate, 16000);
        if (*fail_) throw std::runtime_error("detector failed");
        if (verdicts_->empty()) return false;
        const bool v = verdicts_->front();
        verdicts_->erase(verdicts_->begin());
        return v;
    }

private:
    std::vector<bool>* verdicts_;
    bool* fail_;
};

constexpr std::size_t kBuffer = 2048;  // 1024 samples: two frames and 64 samples left over

struct Scripted {
    Scripted() : vad(16000, 30, 300, 3, std::make_unique<ScriptedDetector>(&verdicts, &fail)) {}
    // One buffer whose two frames are judged as given.
    bool buffer(bool first, bool second) {
        verdicts = {first, second};
        return vad.is_speech(std::string(kBuffer, '\0'));
    }
    bool speech() { return buffer(true, false); }
    bool silence() { return buffer(false, false); }
    std::vector<bool> verdicts;
    bool fail = false;
    VADProcessor vad;
};

std::string run(const std::string& command) {
    return std::system(command.c_str()) == 0 ? "" : "failed: " + command;
}

std::string pcm(const std::vector<std::int16_t>& samples) {
    return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}

}  // namespace

TEST(VADProcessor, ConstructorLinesAndFrameSize) {
    auto out = std::make_unique<shell_test::StreamCapture>(1);
    VADProcessor vad;
    const std::string text = out->text();
    out.reset();
    EXPECT_EQ(vad.frame_size(), 480);
    EXPECT_NE(text.find("VAD simplificado: mode=3, sample_rate=16000Hz, frame_duration=30ms\n"), std::string::npos);
    EXPECT_NE(text.find("Umbrales VAD: activación=2 frames, desactivación=8 frames\n"), std::string::npos);
    EXPECT_EQ(VADProcessor(8000, 10, 0, 0).frame_size(), 80);
}

TEST(VADProcessor, SpeechOnAtTheSecondBufferOffAtTheEighthSilentOne) {
    Scripted s;
    auto out = std::make_unique<shell_test::StreamCapture>(1);
    EXPECT_FALSE(s.speech());
    EXPECT_TRUE(s.speech());
    const std::string on = out->text();
    out.reset();
    EXPECT_NE(on.find("[VAD_DEBUG] Activando habla: ratio=0.50, frames consecutivos=2\n"
                      "[VAD_STATE] ▶️ HABLA ACTIVADA - ratio=0.50\n"),
              std::string::npos)
        << on;
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(s.silence()) << i;
    EXPECT_TRUE(s.buffer(true, true)) << "a speech buffer clears the silence run";
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(s.silence()) << i;
    out = std::make_unique<shell_test::StreamCapture>(1);
    EXPECT_FALSE(s.silence());
    const std::string off = out->text();
    out.reset();
    EXPECT_NE(off.find("[VAD_DEBUG] Desactivando habla: ratio=0.00, frames silencio=8\n"
                       "[VAD_STATE] ⏹️ HABLA DESACTIVADA - ratio=0.00\n"),
              std::string::npos)
        << off;

    // Alternating speech and silence never switches on.
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(i % 2 ? s.silence() : s.speech());
}

TEST(VADProcessor, RatioEdgesShortBuffersAndFailures) {
    Scripted s;
    // One speech frame in five is exactly 0.2: silence.
    s.verdicts = {true, false, false, false, false};
    s.vad.is_speech(std::string(480 * 5 * 2, '\0'));
    EXPECT_DOUBLE_EQ(s.vad.last_ratio(), 0.2);
    EXPECT_EQ(s.vad.consecutive_silence_frames(), 1);
    // Shorter than a frame, or empty: ratio 0, a silent buffer; nothing is asked of the detector.
    s.fail = true;
    for (std::size_t bytes : {std::size_t{0}, std::size_t{958}}) {
        EXPECT_FALSE(s.vad.is_speech(std::string(bytes, '\0')));
        EXPECT_DOUBLE_EQ(s.vad.last_ratio(), 0.0);
    }
    EXPECT_EQ(s.vad.consecutive_silence_frames(), 3);
    // A failing detector, or an odd byte count, leaves the state as it was.
    EXPECT_THROW(s.vad.is_speech(std::string(kBuffer, '\0')), std::runtime_error);
    s.fail = false;
    EXPECT_THROW(s.vad.is_speech(std::string(kBuffer + 1, '\0')), std::invalid_argument);
    EXPECT_EQ(s.vad.consecutive_silence_frames(), 3);
    EXPECT_EQ(s.vad.consecutive_speech_frames(), 0);
    EXPECT_FALSE(s.vad.is_speaking());
}

TEST(VADProcessor, RealSpeechBetweenSilenceAndQuietNoise) {
    TempDir dir;
    const std::string wav = dir.file("speech.wav"), raw = dir.file("speech.raw");
    ASSERT_EQ(run("espeak-ng -v es -s 150 -w " + wav +
                  " 'Hola a todos, bienvenidos al directo de esta noche' >/dev/null 2>&1"),
              "");
    ASSERT_EQ(run("sox " + wav + " -r 16000 -c 1 -b 16 -e signed-integer -t raw " + raw + " 2>/dev/null"), "");
    const auto bytes = read_file(raw);
    ASSERT_TRUE(bytes && bytes->size() > 32000);
    std::vector<std::int16_t> speech(bytes->size() / 2);
    std::memcpy(speech.data(), bytes->data(), speech.size() * 2);

    // 1 s of digital silence, 1.5 s of quiet noise, the speech, 1.5 s of
    // digital silence. (The detector takes the first frames it ever hears
    // for speech while its noise model settles, so it starts on silence.)
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 30.0);
    std::vector<std::int16_t> audio(16000, 0);
    for (int i = 0; i < 24000; ++i) audio.push_back(static_cast<std::int16_t>(std::lround(noise(rng))));
    const std::size_t speech_start = audio.size();
    audio.insert(audio.end(), speech.begin(), speech.end());
    const std::size_t speech_end = audio.size();
    audio.resize(audio.size() + 24000, 0);

    auto out = std::make_unique<shell_test::StreamCapture>(1);
    VADProcessor vad;
    std::vector<bool> states;
    for (std::size_t at = 0; at + 1024 <= audio.size(); at += 1024)
        states.push_back(vad.is_speech(pcm(std::vector<std::int16_t>(audio.begin() + at, audio.begin() + at + 1024))));
    out.reset();
    const std::size_t first_speech_buffer = speech_start / 1024;
    const std::size_t last_speech_buffer = speech_end / 1024;
    for (std::size_t i = 0; i < first_speech_buffer; ++i) EXPECT_FALSE(states[i]) << "noise at buffer " << i;
    std::size_t on = states.size(), last_on = 0;
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (states[i] && on == states.size()) on = i;
        if (states[i]) last_on = i;
    }
    ASSERT_LT(on, states.size()) << "speech was never found";
    EXPECT_GE(on, first_speech_buffer + 1) << "two speech buffers are needed";
    EXPECT_LE(on, first_speech_buffer + 6) << "speech found late";
    // It switches off in the trailing silence, at the eighth buffer after the last speech.
    const std::size_t off = last_on + 1;
    EXPECT_GT(off, last_speech_buffer - 8);
    EXPECT_LE(off, last_speech_buffer + 9);
    EXPECT_FALSE(states.back());
    for (std::size_t i = off; i < states.size(); ++i) EXPECT_FALSE(states[i]) << "silence at buffer " << i;
}

}  // namespace stelvane
