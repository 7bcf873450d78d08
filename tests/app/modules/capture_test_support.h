#pragma once
// Helpers for the stream capture tests: a program folder with stand-in
// media tools, a recorder of the capture's callbacks, and a check that no
// child process of the test is left behind.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/modules/media_tools.h"
#include "app/modules/stream_audio_capture.h"
#include "support/temp_dir.h"

namespace stelvane {

struct CaptureEvent {
    std::string kind;     // "chunk", "state", "error"
    std::string a;        // path / state / stage
    int n = 0;            // chunk index / attempt
    std::string text;     // message / log text
    int seconds = 0;      // segment seconds of a chunk
    std::string content;  // a chunk file's bytes, read while the callback runs
};

class CaptureRecorder {
public:
    CaptureChunkCallback chunk() {
        return [this](const std::string& path, int index, int seconds) {
            std::ifstream in(path, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            add({"chunk", path, index, "", seconds, bytes});
        };
    }
    CaptureStateCallback state() {
        return [this](const std::string& s, int attempt, const std::string& m) {
            add({"state", s, attempt, m, 0, ""});
        };
    }
    CaptureErrorCallback error() {
        return [this](const std::string& s, int attempt, const std::string& t) {
            add({"error", s, attempt, t, 0, ""});
        };
    }
    void add(CaptureEvent e) {
        {
            std::lock_guard<std::mutex> l(m_);
            events_.push_back(std::move(e));
        }
        cv_.notify_all();
    }
    std::vector<CaptureEvent> events() const {
        std::lock_guard<std::mutex> l(m_);
        return events_;
    }
    // Waits until pred(events) holds.
    template <class P>
    bool wait_for(P pred, int timeout_ms = 10000) {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return pred(events_); });
    }
    bool wait_count(std::size_t n, int timeout_ms = 10000) {
        return wait_for([n](const std::vector<CaptureEvent>& e) { return e.size() >= n; }, timeout_ms);
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<CaptureEvent> events_;
};

// A program folder whose app/bin holds the stand-ins the test writes.
class ToolFolder {
public:
    TempDir tmp;
    ToolFolder() { std::filesystem::create_directories(tmp.path() + "/prog/app/bin"); }
    std::string bin() const { return tmp.path() + "/prog/app/bin"; }
    void script(const std::string& name, const std::string& body) const {
        const std::string path = bin() + "/" + name;
        tmp.write("prog/app/bin/" + name, "#!/bin/sh\n" + body);
        chmod(path.c_str(), 0755);
    }
    void link(const std::string& name, const std::string& target) const {
        std::filesystem::create_symlink(target, bin() + "/" + name);
    }
    StreamCaptureEnvironment environment(double time_scale = 0.001) const {
        StreamCaptureEnvironment env;
        env.time_scale = time_scale;
        const std::string prog = tmp.path() + "/prog";
        env.platform = [prog] {
            MediaToolsPlatform p;
            p.os_name = "Linux";
            p.program_dir = prog;
            p.executable_dir = prog;
            return p;
        };
        env.temp_root = tmp.path();
        return env;
    }
    // Pass folders left in the temporary root.
    std::vector<std::string> pass_folders() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
            if (e.path().filename().string().rfind("stelvane_stream_", 0) == 0) out.push_back(e.path().string());
        return out;
    }
};

// Child processes of this test process that are still there (zombies included).
inline std::vector<int> child_pids() {
    std::vector<int> out;
    const int self = static_cast<int>(getpid());
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        const int pid = atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == self) out.push_back(pid);
    }
    closedir(d);
    return out;
}

// Polls a condition that other threads make true (no event loop needed).
template <class F>
bool wait_until_true(F condition, int timeout_ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline bool wait_no_children(int timeout_ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!child_pids().empty()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace stelvane
