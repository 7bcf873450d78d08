// The capture's reports, its clean-ups, its interruptible waits and the
// address rules.
#include <filesystem>
#include <regex>
#include <system_error>

#include "app/modules/stream_capture_core.h"
#include "base/log.h"
#include "base/text.h"

namespace stelvane {

bool StreamCaptureCore::sleep_while_running(std::chrono::nanoseconds duration) {
    std::unique_lock<std::mutex> l(wait_m);
    wait_cv.wait_for(l, duration, [this] { return !_running.load(); });
    return _running.load();
}

void StreamCaptureCore::wake_sleepers() {
    // Taking the lock orders the flag change before a sleeper's predicate check.
    { std::lock_guard<std::mutex> l(wait_m); }
    wait_cv.notify_all();
}

void StreamCaptureCore::_emit_state(const std::string& state, int attempt, const std::string& message) {
    if (on_state) on_state(state, attempt, message);
}

void StreamCaptureCore::_emit_error(const std::string& stage, int attempt, const std::string& log_text) {
    const std::size_t limit = stage == "ffmpeg" ? 3000 : 500;
    log_error("[STREAM_CAPTURE] Error stage=%s attempt=%d: %s", {stage, attempt, cut_code_points(log_text, limit)});
    if (on_error) on_error(stage, attempt, log_text);
}

void StreamCaptureCore::_emit_chunk(const std::string& path) {
    int index;
    {
        std::lock_guard<std::mutex> l(_lock);
        index = ++_chunk_index;
    }
    if (on_chunk) on_chunk(path, index, segment_seconds);
}

void StreamCaptureCore::_terminate_process() {
    std::shared_ptr<ChildProcess> process;
    {
        std::lock_guard<std::mutex> l(fields_m);
        process.swap(_process);
    }
    if (!process || process->poll()) return;
    process->terminate();
    // The wait goes in slices, so that a quit arriving meanwhile ends it at once.
    const auto deadline = std::chrono::steady_clock::now() + environment.terminate_wait;
    bool ended = false;
    while (!(ended = process->wait_for(std::chrono::milliseconds(100)).has_value()) && !_ending_now.load() &&
           std::chrono::steady_clock::now() < deadline) {
    }
    if (!ended) {
        process->kill();
        process->wait_for(std::chrono::seconds(5));  // reaped, so no zombie stays behind
    }
}

void StreamCaptureCore::end_now() {
    _ending_now = true;
    _running = false;
    wake_sleepers();
    std::shared_ptr<ChildProcess> process;
    {
        std::lock_guard<std::mutex> l(fields_m);
        process.swap(_process);
    }
    if (process && !process->poll()) {
        process->kill();
        process->wait_for(std::chrono::seconds(1));
    }
    // A pass caught between its start and publishing its process or folder
    // ends them itself once it sees the quit; its thread is given a moment.
    if (!thread_done.load()) {
        std::unique_lock<std::mutex> l(wait_m);
        wait_cv.wait_for(l, std::chrono::seconds(2), [this] { return thread_done.load(); });
    }
    _cleanup_output_dir();
}

void StreamCaptureCore::join_stderr_drain() {
    std::thread drain;
    {
        std::lock_guard<std::mutex> l(fields_m);
        drain.swap(_stderr_thread);
    }
    // The drain ends once its process's pipe closes; the process has ended here.
    if (drain.joinable()) {
        if (drain.get_id() == std::this_thread::get_id())
            drain.detach();
        else
            drain.join();
    }
}

void StreamCaptureCore::_cleanup_output_dir() {
    std::optional<std::string> dir;
    {
        std::lock_guard<std::mutex> l(fields_m);
        dir.swap(_output_dir);
    }
    if (!dir) return;
    std::error_code ec;
    if (std::filesystem::is_directory(*dir, ec)) std::filesystem::remove_all(*dir, ec);
}

std::string redact_url_secrets(const std::string& text) {
    static const std::regex url_query(R"((https?://[^\s?#"'<>]*)[?#][^\s"'<>]*)", std::regex::icase);
    return std::regex_replace(text, url_query, "$1?<redacted>");
}

bool is_safe_media_url(const std::string& url) {
    const std::string lower = ascii_lower(url.substr(0, 8));
    const bool scheme = lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
    if (!scheme) return false;
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace stelvane
