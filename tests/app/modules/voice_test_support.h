#pragma once
// Shared pieces of the dictation tests: a recorder of the three callbacks (with
// the thread each ran on), a count of live dictation worker threads, and a
// capture of the "[voice]" trace.
#include <gtest/gtest.h>

#include <dirent.h>
#include <QCoreApplication>
#include <QThread>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/modules/voice_dictation_backend.h"
#include "support/captured_output.h"

namespace voice_test {

struct Delivery {
    std::string kind;  // "partial", "final" or "error"
    std::string text;
    bool on_ui_thread;
};

class Recorder {
public:
    stelvane::VoiceTextCallback partial() { return callback("partial"); }
    stelvane::VoiceTextCallback final_text() { return callback("final"); }
    stelvane::VoiceTextCallback error() { return callback("error"); }

    std::vector<Delivery> deliveries() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return deliveries_;
    }
    std::vector<std::string> of(const std::string& kind) const {
        std::vector<std::string> out;
        for (const Delivery& d : deliveries())
            if (d.kind == kind) out.push_back(d.text);
        return out;
    }
    bool all_on_ui_thread() const {
        for (const Delivery& d : deliveries())
            if (!d.on_ui_thread) return false;
        return true;
    }

private:
    stelvane::VoiceTextCallback callback(std::string kind) {
        return [this, kind](const std::string& text) {
            const bool ui = QCoreApplication::instance() && QThread::currentThread() == qApp->thread();
            std::lock_guard<std::mutex> lock(mutex_);
            deliveries_.push_back({kind, text, ui});
        };
    }
    mutable std::mutex mutex_;
    std::vector<Delivery> deliveries_;
};

// Threads of this process whose name is the (15-character) worker name.
inline int live_worker_threads() {
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "win-voice-dicta") ++count;
    }
    closedir(dir);
    return count;
}

// Standard output of a block, split into its "[voice] " lines (prefix removed).
template <class F>
std::vector<std::string> trace_of(F&& body) {
    const std::string out = stelvane::stdout_of(std::forward<F>(body));
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find('\n', start);
        const std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.rfind("[voice] ", 0) == 0) lines.push_back(line.substr(8));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

inline bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

}  // namespace voice_test
