#pragma once
// Test stand-in for the audio input streams: scripted devices and default
// device, failures at chosen steps, and streams whose buffers the test
// delivers itself, from a thread of its choice, as the audio library would.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_input.h"

namespace stelvane {

class FakeAudioInputStream final : public AudioInputStream {
public:
    FakeAudioInputStream(AudioInputParameters parameters, AudioInputCallback callback)
        : parameters(parameters), callback_(std::move(callback)) {}

    bool is_active() override { return active; }
    void start() override {
        if (fail_start) throw AudioDeviceProbeError("Unanticipated host error");
        std::lock_guard<std::mutex> lock(mutex_);
        active = true;
        ++starts;
    }
    void stop() override {
        std::lock_guard<std::mutex> lock(mutex_);
        active = false;
    }
    void close() override { closed = true; }

    // Hands one buffer to the stream's callback while the stream runs
    // (an opened stream counts as running until stopped, as in PyAudio's
    // habit of starting what it opens); false when it was not delivered.
    bool deliver(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed || (starts > 0 && !active)) return false;
        callback_(bytes.data(), bytes.size());
        return true;
    }

    const AudioInputParameters parameters;
    std::atomic<bool> active{false};
    std::atomic<bool> closed{false};
    std::atomic<int> starts{0};
    bool fail_start = false;

private:
    AudioInputCallback callback_;
    std::mutex mutex_;
};

class FakeAudioInputBackend final : public AudioInputBackend {
public:
    void initialize() override {
        ++initialized;
        if (fail_initialize) throw AudioDeviceProbeError("PortAudio not initialized");
    }
    void terminate() override { ++terminated; }
    int device_count() override { return static_cast<int>(devices.size()); }
    AudioDeviceInfo device_info(int index) override { return devices.at(static_cast<std::size_t>(index)); }
    int default_input_device() override {
        if (!default_device) throw AudioDeviceProbeError("No Default Input Device Available");
        return *default_device;
    }
    std::unique_ptr<AudioInputStream> open_input(const AudioInputParameters& parameters,
                                                 AudioInputCallback callback) override {
        if (fail_open) throw AudioDeviceProbeError("Device unavailable");
        auto stream = std::make_unique<Handle>(std::make_shared<FakeAudioInputStream>(parameters, std::move(callback)));
        stream->stream->fail_start = fail_start;
        std::lock_guard<std::mutex> lock(mutex_);
        streams_.push_back(stream->stream);
        return stream;
    }

    // The streams opened so far, oldest first (they stay readable after close).
    std::vector<std::shared_ptr<FakeAudioInputStream>> streams() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return streams_;
    }
    std::shared_ptr<FakeAudioInputStream> last_stream() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return streams_.empty() ? nullptr : streams_.back();
    }

    std::vector<AudioDeviceInfo> devices;
    std::optional<int> default_device;
    bool fail_initialize = false;
    bool fail_open = false;
    bool fail_start = false;  // for the streams opened from now on
    std::atomic<int> initialized{0};
    std::atomic<int> terminated{0};

private:
    // The capture owns its stream; the test keeps a second reference.
    struct Handle final : AudioInputStream {
        explicit Handle(std::shared_ptr<FakeAudioInputStream> s) : stream(std::move(s)) {}
        bool is_active() override { return stream->is_active(); }
        void start() override { stream->start(); }
        void stop() override { stream->stop(); }
        void close() override { stream->close(); }
        std::shared_ptr<FakeAudioInputStream> stream;
    };

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<FakeAudioInputStream>> streams_;
};

}  // namespace stelvane
