// ctest: TIMEOUT 120
// The local microphone capture on the real PortAudio, recording a private
// PulseAudio server (through ALSA's pulse device) that the test starts: a
// tone source, and a pipe source the test feeds with espeak-ng speech
// between stretches of silence. Nothing touches the user's own sound server.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/modules/audio_capture.h"
#include "app/modules/vad_processor.h"
#include "base/files.h"
#include "support/env_guard.h"
#include "support/private_pulse_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace stelvane {

namespace {

std::optional<int> device_named(const Json& devices, const std::string& name) {
    for (const Json& d : devices)
        if (d["name"] == name) return d["index"].get<int>();
    return std::nullopt;
}

class PulseCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"espeak-ng", "sox"})
            ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool << " is not installed";
        fifo_ = dir.path() + "/speech.fifo";
        ASSERT_NO_FATAL_FAILURE(
            server.start(dir, guard,
                         "load-module module-sine-source source_name=tone rate=16000 frequency=440\n"
                         "load-module module-pipe-source source_name=speech file=" +
                             fifo_ +
                             " format=s16le rate=16000 channels=1\n"
                             "set-default-source tone\n",
                         "tone"));
    }
    void TearDown() override { server.stop(); }

    TempDir dir;
    EnvGuard guard;
    PrivatePulseServer server;
    std::string fifo_;
};

struct Buffers {
    void add(const std::string& b) {
        std::lock_guard<std::mutex> lock(mutex);
        sizes.push_back(b.size());
        if (b.find_first_not_of('\0') != std::string::npos) ++with_sound;
        if (std::this_thread::get_id() == main_thread) ++on_main_thread;
    }
    std::size_t count() const {
        std::lock_guard<std::mutex> lock(mutex);
        return sizes.size();
    }
    mutable std::mutex mutex;
    std::vector<std::size_t> sizes;
    int with_sound = 0;
    int on_main_thread = 0;
    std::thread::id main_thread = std::this_thread::get_id();
};

}  // namespace

TEST_F(PulseCaptureTest, RecordsTheToneInBuffersOfTheRequestedSizeOnTheRecordingThread) {
    Buffers got;
    AudioCapture capture([&](const std::string& b) { got.add(b); });
    const Json devices = capture.get_input_devices();
    const auto pulse = device_named(devices, "pulse");
    ASSERT_TRUE(pulse) << devices.dump();
    for (const Json& d : devices) EXPECT_GT(d["channels"].get<int>(), 0) << d.dump();

    capture.start_recording(*pulse);
    EXPECT_EQ(capture._active_device_index(), pulse);
    ASSERT_TRUE(wait_until([&] { return got.count() >= 10; }, 10000));
    const auto before = std::chrono::steady_clock::now();
    capture.stop_recording();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(AudioCapture::STOP_WAIT_MS));
    {
        std::lock_guard<std::mutex> lock(got.mutex);
        for (std::size_t size : got.sizes) EXPECT_EQ(size, 2048u) << "1024 frames of 16-bit mono";
        EXPECT_GE(got.with_sound, 9) << "the tone, not silence";
        EXPECT_EQ(got.on_main_thread, 0);
    }

    // Without an index: PortAudio's default input device, resolved to its index.
    capture.start_recording();
    ASSERT_TRUE(capture._active_device_index());
    EXPECT_TRUE(device_named(devices, "default") == capture._active_device_index() ||
                capture._active_device_index() == pulse)
        << *capture._active_device_index();
    const std::size_t so_far = got.count();
    EXPECT_TRUE(wait_until([&] { return got.count() > so_far + 2; }, 10000));
    capture.stop_recording();
}

TEST_F(PulseCaptureTest, SpeechThroughTheMicrophoneSwitchesTheDetectorOnAndOff) {
    const std::string wav = dir.file("speech.wav"), raw = dir.file("speech.raw");
    ASSERT_EQ(std::system(("espeak-ng -v es -s 150 -w " + wav +
                           " 'Hola a todos, bienvenidos al directo de esta noche' >/dev/null 2>&1")
                              .c_str()),
              0);
    ASSERT_EQ(
        std::system(("sox " + wav + " -r 16000 -c 1 -b 16 -e signed-integer -t raw " + raw + " 2>/dev/null").c_str()),
        0);
    const auto speech = read_file(raw);
    ASSERT_TRUE(speech && speech->size() > 32000);
    const std::string audio = std::string(32000, '\0') + *speech + std::string(48000, '\0');
    ASSERT_EQ(pactl({"set-default-source", "speech"}), "");

    VADProcessor vad;
    std::mutex mutex;
    std::vector<bool> states;
    AudioCapture capture([&](const std::string& b) {
        const bool s = vad.is_speech(b);
        std::lock_guard<std::mutex> lock(mutex);
        states.push_back(s);
    });
    const auto pulse = device_named(capture.get_input_devices(), "pulse");
    ASSERT_TRUE(pulse);
    capture.start_recording(*pulse);

    // The pipe source has no clock of its own: the writer plays the part of
    // a microphone, one 64 ms buffer at a time at its real pace.
    std::atomic<bool> written{false};
    std::thread writer([&] {
        const int fd = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        auto next = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < audio.size(); at += 2048) {
            const std::size_t n = std::min<std::size_t>(2048, audio.size() - at);
            if (::write(fd, audio.data() + at, n) != static_cast<ssize_t>(n)) break;
            next += std::chrono::milliseconds(64);
            std::this_thread::sleep_until(next);
        }
        ::close(fd);
        written = true;
    });
    const bool finished = wait_until([&] { return written.load(); }, 30000);
    writer.join();
    ASSERT_TRUE(finished);
    // The trailing silence has reached the detector once it has switched off again.
    const auto switched_off = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        bool on = false;
        for (bool s : states) {
            if (s) on = true;
            if (on && !s) return true;
        }
        return false;
    };
    EXPECT_TRUE(wait_until(switched_off, 10000));

    // The source now delivers nothing at all; the stop must still return.
    const auto before = std::chrono::steady_clock::now();
    capture.stop_recording();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(AudioCapture::STOP_WAIT_MS + 500));

    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(states.empty());
    std::size_t first_on = states.size(), on_count = 0;
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (states[i] && first_on == states.size()) first_on = i;
        on_count += states[i];
    }
    ASSERT_LT(first_on, states.size()) << "speech was never found";
    // Half a second of leading silence at least (some of it may still be in
    // the source's buffers), and speech for a good part of its length.
    EXPECT_GE(first_on, 8u);
    EXPECT_GE(on_count * 2048, speech->size() / 2);
    EXPECT_FALSE(states.back());
}

}  // namespace stelvane
