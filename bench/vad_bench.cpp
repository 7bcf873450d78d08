// The voice-activity processor's cost: SECONDS of 16 kHz mono audio (a
// synthetic voiced signal switched on and off every 1.5 s over quiet noise)
// judged in the local microphone path's 2048-byte buffers on one thread.
// Prints the audio time, the processing time and how many times faster than
// real time that is (best of 3).
//   vad_bench [SECONDS]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "app/modules/vad_processor.h"

int main(int argc, char** argv) {
    using namespace stelvane;
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
    constexpr int kRate = 16000;
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 40.0);
    std::vector<std::int16_t> audio(static_cast<std::size_t>(seconds) * kRate);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const bool voiced = static_cast<int>(t / 1.5) % 2 == 1;
        double v = noise(rng);
        if (voiced) {
            const double f0 = 140.0 + 20.0 * std::sin(2 * M_PI * 3 * t);
            for (int h = 1; h <= 8; ++h) v += 2500.0 / h * std::sin(2 * M_PI * f0 * h * t);
        }
        audio[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    const std::string bytes(reinterpret_cast<const char*>(audio.data()), audio.size() * 2);
    // The processor's own console lines would be part of any run; they go to /dev/null here.
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    double best = 1e18;
    int switches = 0;
    for (int round = 0; round < 3; ++round) {
        ::dup2(null, 1);
        VADProcessor vad;
        bool last = false;
        int changes = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at + 2048 <= bytes.size(); at += 2048) {
            const bool now = vad.is_speech(std::string_view(bytes).substr(at, 2048));
            changes += now != last;
            last = now;
        }
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::fflush(stdout);
        ::dup2(saved, 1);
        best = std::min(best, took);
        switches = changes;
    }
    ::close(null);
    std::printf("VAD: %d s of audio in 2048-byte buffers, %d speech changes\n", seconds, switches);
    std::printf("  best of 3: %.3f s, %.0f x real time (one thread)\n", best, seconds / best);
    return 0;
}
