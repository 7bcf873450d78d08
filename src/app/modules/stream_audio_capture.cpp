/*
 * Runs a stream capture on a thread of its own and repeats passes until the run ends. The thread's
 * lambda holds a shared_ptr to the core, so the retry loop can outlive the capture object. Owner
 * and thread coordinate through the atomics _running and thread_done and the condition variable on
 * which stop waits. A pass starts ffmpeg and watches its segments until something throws or the
 * run flag falls, and is cleaned up before the next attempt.
 */
#include "app/modules/stream_audio_capture.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

#include "app/modules/stream_capture_folders.h"
#include "base/guard.h"
#include "base/log.h"

namespace stelvane {

namespace {

// Goes through a floating-point duration so that a fractional scale survives: 10 s at a scale of
// 0.001 becomes 10 ms.
std::chrono::nanoseconds scaled(double seconds, double scale) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds * scale));
}

}  // namespace

StreamAudioCapture::StreamAudioCapture(CaptureChunkCallback on_chunk, CaptureStateCallback on_state,
                                       CaptureErrorCallback on_error, int segment_seconds, int max_retries,
                                       std::vector<int> retry_delays, StreamCaptureEnvironment environment)
    : core_(std::make_shared<StreamCaptureCore>()) {
    core_->on_chunk = std::move(on_chunk);
    core_->on_state = std::move(on_state);
    core_->on_error = std::move(on_error);
    core_->segment_seconds = segment_seconds;
    core_->max_retries = max_retries;
    core_->retry_delays = std::move(retry_delays);
    core_->environment = std::move(environment);
    // Comes last because from here on the program's quit can reach the core, which must be
    // completely set up by then.
    register_stream_capture(core_);
}

StreamAudioCapture::~StreamAudioCapture() {
    guarded("StreamAudioCapture::~StreamAudioCapture", [this] { stop(); });
    // The thread holds the core; once it is past the stop it only cleans up.
    if (thread_.joinable()) {
        // Destroying a joinable std::thread calls std::terminate, so it is joined or detached
        // here. The join happens only once the body has finished; a callback that drops the last
        // reference runs this on the capture thread, which cannot join itself.
        if (core_->thread_done.load() && thread_.get_id() != std::this_thread::get_id())
            thread_.join();
        else
            thread_.detach();
    }
}

void StreamAudioCapture::start(const std::string& source_url) {
    if (core_->_running.load()) return;
    if (thread_.joinable()) {
        // The thread of an earlier run that outlived its stop's wait would see
        // the run flag go up again and carry on beside the new one.
        if (!core_->thread_done.load()) {
            log_warning("[STREAM_CAPTURE] start ignorado: la captura anterior aún no terminó");
            return;
        }
        thread_.join();
    }
    if (core_->_running.exchange(true)) return;
    core_->thread_done = false;
    thread_ = std::thread([core = core_, source_url] {
        guarded("StreamAudioCapture._run_loop", [&] { core->_run_loop(source_url); });
        core->thread_done = true;
        core->wake_sleepers();
    });
}

// The flag falls first, so that whatever the steps after it interrupt on the capture thread finds
// a stopped run and the error handlers stay silent. The wait is skipped on the capture thread,
// which would be waiting for itself. thread_ stays joinable for the next start or the destructor
// to deal with.
void StreamAudioCapture::stop() {
    core_->_running = false;
    core_->wake_sleepers();
    core_->_terminate_process();
    if (thread_.joinable() && !core_->thread_done.load() && thread_.get_id() != std::this_thread::get_id()) {
        std::unique_lock<std::mutex> l(core_->wait_m);
        core_->wait_cv.wait_for(l, core_->environment.stop_join_wait, [this] { return core_->thread_done.load(); });
    }
    core_->_cleanup_output_dir();
}

void StreamCaptureCore::_run_loop(const std::string& source_url) {
    if (!is_safe_media_url(source_url)) {
        // Outside input: an address that is not a web address never reaches yt-dlp.
        const std::string text = "Dirección de stream no válida";
        _running = false;
        _emit_error("yt-dlp", 1, text);
        _emit_state("DISCONNECTED", 1, text);
        return;
    }
    int attempt = 0;
    while (_running.load()) {
        ++attempt;
        if (attempt > 1) {
            const int last = static_cast<int>(retry_delays.size()) - 1;
            if (last < 0) throw std::runtime_error("retry_delays is empty");
            // The last entry repeats once the list is used up: with {10, 30, 60}, attempts 2, 3, 4
            // and 5 wait 10, 30, 60 and 60 s.
            const int delay = retry_delays[static_cast<std::size_t>(std::min(attempt - 2, last))];
            log_info("[STREAM_CAPTURE] Reintento %d/%d en %ds...", {attempt - 1, max_retries - 1, delay});
            _emit_state("RECONNECTING", attempt - 1, "Reintentando conexión al stream");
            // A stop cuts the delay short; nothing is reported after it.
            if (!sleep_while_running(scaled(delay, environment.time_scale))) break;
        }
        bool dependency_exit = false;
        // The outer try is there for exceptions thrown by callbacks inside the inner handlers,
        // which handlers of the same try cannot catch.
        try {
            try {
                _start_ffmpeg_pipeline(source_url);
                if (_running.load()) {
                    _emit_state("CONNECTED", attempt - 1, "Conectado al stream");
                    _monitor_segments();
                }
            } catch (const MediaToolsError& e) {
                if (_running.load()) {
                    _emit_error("dependencies", attempt, e.what());
                    _emit_state("DISCONNECTED", attempt, e.what());
                }
                _running = false;
                dependency_exit = true;
            } catch (const MediaAddressError& e) {
                // A stopped capture reports nothing: what broke was the stop's doing.
                if (_running.load()) _emit_error("yt-dlp", attempt, e.what());
            } catch (const std::exception& e) {
                if (_running.load()) _emit_error("ffmpeg", attempt, e.what());
            } catch (...) {
                if (_running.load()) _emit_error("ffmpeg", attempt, current_exception_message());
            }
        } catch (...) {
            // A report's callback failed: clean the pass up, then end the thread.
            _terminate_process();
            join_stderr_drain();
            _cleanup_output_dir();
            throw;
        }
        // ffmpeg has to end before the drain is joined, because the drain reads until the pipe
        // closes. The folder goes last, when ffmpeg no longer writes to it.
        _terminate_process();
        join_stderr_drain();
        _cleanup_output_dir();
        if (dependency_exit) return;
        if (attempt >= max_retries) {
            log_error("[STREAM_CAPTURE] Reconexiones agotadas tras %d intentos", {attempt});
            _emit_state("DISCONNECTED", attempt, "Reconexiones agotadas");
            _running = false;
            return;
        }
    }
}

}  // namespace stelvane
