// What the stream capture costs beside ffmpeg: a live tone stream (Debian's
// ffmpeg serving AAC over HTTP on loopback) is captured in segments for a
// while; the CPU time of this process (the capture thread, the drain, the
// segment monitor and the chunk callback reading each file) is set against
// the wall time and against the segmenting ffmpeg's own CPU time.
//
//   capture_bench [SECONDS] [SEGMENT_SECONDS]     (defaults 30 and 5)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "app/modules/stream_audio_capture.h"
#include "platform/child_process.h"

using namespace stelvane;
namespace fs = std::filesystem;

namespace {

double cpu_seconds_self() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double cpu_seconds_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    unsigned long utime = 0, stime = 0;
    // Fields after the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime.
    std::sscanf(line.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const int segment = argc > 2 ? std::atoi(argv[2]) : 5;
    const fs::path root = fs::temp_directory_path() / ("capture_bench_" + std::to_string(getpid()));
    fs::create_directories(root / "prog/app/bin");
    const int port = 20000 + getpid() % 20000;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/live.aac";
    {
        std::ofstream s(root / "prog/app/bin/yt-dlp");
        s << "#!/bin/sh\necho '" << url << "'\n";
    }
    chmod((root / "prog/app/bin/yt-dlp").c_str(), 0755);
    fs::create_symlink("/usr/bin/ffmpeg", root / "prog/app/bin/ffmpeg");

    std::string error;
    auto producer =
        ChildProcess::spawn({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=48000", "-c:a", "aac", "-f", "adts", "-listen", "1", url},
                            ChildProcess::Stream::Null, ChildProcess::Stream::Null, &error);
    if (!producer) {
        std::fprintf(stderr, "producer: %s\n", error.c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    StreamCaptureEnvironment env;
    const std::string prog = (root / "prog").string();
    env.platform = [prog] {
        MediaToolsPlatform p;
        p.os_name = "Linux";
        p.program_dir = prog;
        p.executable_dir = prog;
        return p;
    };
    std::size_t chunks = 0, bytes = 0;
    StreamAudioCapture capture(
        [&](const std::string& path, int, int) {
            std::ifstream in(path, std::ios::binary);
            bytes += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()).size();
            ++chunks;
        },
        nullptr, nullptr, segment, 1, {1}, env);
    capture.start("https://www.twitch.tv/bench");
    // Measure once ffmpeg runs, so yt-dlp's start is not counted.
    pid_t ffmpeg = -1;
    for (int i = 0; i < 100 && ffmpeg < 0; ++i) {
        {
            std::lock_guard<std::mutex> l(capture.core().fields_m);
            if (capture.core()._process) ffmpeg = capture.core()._process->pid();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ffmpeg < 0) {
        std::fprintf(stderr, "ffmpeg did not start\n");
        return 1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const double self0 = cpu_seconds_self(), ff0 = cpu_seconds_of(ffmpeg);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double self1 = cpu_seconds_self(), ff1 = cpu_seconds_of(ffmpeg);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    capture.stop();
    producer->kill();
    producer->wait_for(std::chrono::seconds(5));
    fs::remove_all(root);

    std::printf("%.1f s recorded, %zu segments of %d s, %zu bytes\n", wall, chunks, segment, bytes);
    std::printf("capture (this process): %.2f %% of one core\n", 100.0 * (self1 - self0) / wall);
    std::printf("segmenting ffmpeg:      %.2f %% of one core\n", 100.0 * (ff1 - ff0) / wall);
    return 0;
}
