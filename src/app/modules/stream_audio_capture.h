#pragma once
// Captures the audio of a live stream as short mono Opus segment files: yt-dlp
// resolves the page address to a media address, ffmpeg cuts segments into a
// temporary folder, and each finished segment goes to on_chunk. A failed pass
// is retried after a delay (10, 30, 60 s by default) up to max_retries passes
// in all; missing tools end the capture at once.
//
// The three callbacks run synchronously on the capture thread. start and stop
// are for the owner's thread; a callback may drop the last reference to the
// capture (the thread holds its own share of the state).
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/modules/stream_capture_core.h"

namespace stelvane {

class StreamAudioCapture final {
public:
    explicit StreamAudioCapture(CaptureChunkCallback on_chunk = nullptr, CaptureStateCallback on_state = nullptr,
                                CaptureErrorCallback on_error = nullptr, int segment_seconds = 15, int max_retries = 4,
                                std::vector<int> retry_delays = {10, 30, 60},
                                StreamCaptureEnvironment environment = {});
    ~StreamAudioCapture();  // stops the capture
    StreamAudioCapture(const StreamAudioCapture&) = delete;
    StreamAudioCapture& operator=(const StreamAudioCapture&) = delete;

    // Does nothing while running. An address that is not http(s) ends the
    // capture at once with an error report and DISCONNECTED.
    void start(const std::string& source_url);
    // Ends the capture: no callback comes after the pass in progress has
    // noticed. Waits up to terminate_wait for ffmpeg and stop_join_wait for
    // the capture thread, then removes the pass folder.
    void stop();

    bool is_running() const { return core_->_running.load(); }
    // True once the capture thread has ended (or none was started).
    bool thread_finished() const { return core_->thread_done.load(); }
    StreamCaptureCore& core() const { return *core_; }

private:
    std::shared_ptr<StreamCaptureCore> core_;
    std::thread thread_;
};

}  // namespace stelvane
