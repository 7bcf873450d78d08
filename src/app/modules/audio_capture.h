#pragma once
// One local microphone recorded through PortAudio (16-bit mono at 16 kHz in
// buffers of 1024 frames by default). Every buffer, in the order recorded, is
// handed to one consumer on a recording thread of the capture's own; the
// audio library's thread only copies and queues. start/stop and the device
// list are for the user-interface thread; the consumer must not stop the
// capture it runs on.
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "platform/audio_input.h"

namespace stelvane {

class AudioCapture final {
public:
    // One buffer of raw samples; its failures are printed and recording goes on.
    using Consumer = std::function<void(const std::string& audio_data)>;
    static constexpr int STOP_WAIT_MS = 1000;

    // Opens this object's audio library session (throws AudioDeviceProbeError).
    // backend: none gives PortAudio.
    explicit AudioCapture(Consumer callback, int rate = 16000, int chunk_size = 1024, int channels = 1,
                          AudioSampleFormat format_type = AudioSampleFormat::Int16,
                          std::shared_ptr<AudioInputBackend> backend = nullptr);
    ~AudioCapture();  // stops recording, then closes the session
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // Every device with input channels, in device order:
    // [{index, name, channels, default_sample_rate}]. Throws the library's errors.
    Json get_input_devices();

    // No-op while recording. Without an index, the default input device's
    // (throws when there is none). A device that cannot be opened throws.
    void start_recording(std::optional<int> device_index = std::nullopt);
    // No-op while idle; waits at most STOP_WAIT_MS for the recording thread.
    void stop_recording();

    bool is_recording() const;
    // The device that records (the default one resolved); none while idle.
    std::optional<int> _active_device_index() const { return active_device_index_; }

private:
    struct Core;

    std::shared_ptr<Core> core_;
    const int rate_;
    const int chunk_size_;
    const int channels_;
    const AudioSampleFormat format_;
    std::shared_ptr<AudioInputBackend> audio_;
    std::unique_ptr<AudioInputStream> stream_;
    std::future<void> recording_thread_;  // ready once the current thread has ended
    std::optional<int> active_device_index_;
};

}  // namespace stelvane
