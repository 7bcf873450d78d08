#pragma once
// The state one stream capture shares between the thread that owns the
// capture object (start, stop), the capture thread (retry loop, passes,
// callbacks) and each pass's standard-error drain. Every thread holds the
// core through a shared_ptr, so an owner that lets go first never leaves a
// thread on freed memory.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/modules/media_tools.h"
#include "platform/child_process.h"

namespace stelvane {

// A failure of the media-address step: always reported under "yt-dlp".
class MediaAddressError : public std::runtime_error {
public:
    explicit MediaAddressError(const std::string& message) : std::runtime_error(message) {}
};

using CaptureChunkCallback = std::function<void(const std::string& path, int chunk_index, int segment_seconds)>;
using CaptureStateCallback = std::function<void(const std::string& state, int attempt, const std::string& message)>;
using CaptureErrorCallback = std::function<void(const std::string& stage, int attempt, const std::string& log_text)>;

// What a capture takes from its surroundings; the defaults are the program's.
struct StreamCaptureEnvironment {
    // Real seconds per second of the retry delays: tests run the 10/30/60 s
    // schedule in milliseconds.
    double time_scale = 1.0;
    std::chrono::milliseconds yt_dlp_timeout{30000};
    std::chrono::milliseconds terminate_wait{5000};
    std::chrono::milliseconds stop_join_wait{2000};
    std::function<MediaToolsPlatform()> platform = current_media_tools_platform;
    std::string temp_root;  // empty: the system's temporary folder
};

struct StreamCaptureCore final : std::enable_shared_from_this<StreamCaptureCore> {
    CaptureChunkCallback on_chunk;
    CaptureStateCallback on_state;
    CaptureErrorCallback on_error;
    int segment_seconds = 15;
    int max_retries = 4;
    std::vector<int> retry_delays{10, 30, 60};
    StreamCaptureEnvironment environment;

    std::atomic<bool> _running{false};
    std::atomic<bool> thread_done{true};
    // Set by the program's quit: a stop's wait for ffmpeg to end by itself is cut short.
    std::atomic<bool> _ending_now{false};

    // Guards _process, _output_dir and the drain thread: each clean-up takes
    // what a field holds and clears it under the lock, then acts outside it,
    // so the capture thread and a stop never end the same thing twice.
    std::mutex fields_m;
    std::shared_ptr<ChildProcess> _process;
    std::optional<std::string> _output_dir;
    std::thread _stderr_thread;

    std::mutex _lock;  // _chunk_index alone
    int _chunk_index = 0;

    std::mutex _stderr_tail_lock;
    std::string _stderr_tail;
    std::size_t _stderr_tail_limit = 8000;

    // Interruptible waits: stop() wakes every sleeper of the capture thread.
    std::mutex wait_m;
    std::condition_variable wait_cv;
    // Sleeps up to the duration; false when the capture was stopped meanwhile.
    bool sleep_while_running(std::chrono::nanoseconds duration);
    void wake_sleepers();

    // ---- Reports (capture thread); callback errors pass through.
    void _emit_state(const std::string& state, int attempt, const std::string& message);
    void _emit_error(const std::string& stage, int attempt, const std::string& log_text);
    void _emit_chunk(const std::string& path);
    // ---- Clean-ups; never raise, safe from two threads at once.
    void _terminate_process();
    void _cleanup_output_dir();
    void join_stderr_drain();
    // At quit: the run flag down, ffmpeg killed (its group), the folder gone.
    void end_now();

    // ---- One pass (capture thread).
    void _start_ffmpeg_pipeline(const std::string& source_url);
    std::pair<std::string, std::string> _resolve_media_tools();
    std::string _resolve_stream_url(const std::string& yt_dlp, const std::string& source_url);
    void _start_stderr_drain();
    std::string _get_stderr_tail();
    void _monitor_segments();
    bool _is_file_ready(const std::string& path);

    // ---- The capture thread's body.
    void _run_loop(const std::string& source_url);
};

// Lines of text that may echo a signed media address lose every query string
// and fragment of an http(s) address ("?…" becomes "?<redacted>").
std::string redact_url_secrets(const std::string& text);
// An address the tools may be given: http:// or https:// and nothing that
// reads as an option.
bool is_safe_media_url(const std::string& url);

}  // namespace stelvane
