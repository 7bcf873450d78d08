#include "app/modules/audio_capture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "base/guard.h"
#include "base/log.h"

namespace stelvane {

// Shared with the audio library's callback and with the recording threads,
// which may outlive a stop whose wait ran out (and the capture itself).
struct AudioCapture::Core {
    Consumer callback;
    std::atomic<bool> is_recording{false};
    // Each start makes a new recording thread; an older one that was still
    // inside the consumer when its stop gave up waiting leaves after that
    // call instead of taking buffers beside the new one.
    std::atomic<std::uint64_t> generation{0};
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> audio_queue;  // kept across stops: the next start delivers it first

    void queue_input(const void* data, std::size_t bytes) {
        if (!is_recording) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            audio_queue.emplace_back(static_cast<const char*>(data), bytes);
        }
        wake.notify_one();
    }

    bool mine(std::uint64_t run) const { return is_recording && generation == run; }

    void process_audio(std::uint64_t run) {
        while (mine(run)) {
            try {
                std::string block;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    // A lowered flag is seen within 10 ms even without a wake-up.
                    wake.wait_for(lock, std::chrono::milliseconds(10),
                                  [&] { return !audio_queue.empty() || !mine(run); });
                    if (audio_queue.empty() || !mine(run)) continue;
                    block = std::move(audio_queue.front());
                    audio_queue.pop_front();
                }
                if (callback) callback(block);
            } catch (...) {
                print_line("Error processing audio: " + current_exception_message());
            }
        }
    }
};

AudioCapture::AudioCapture(Consumer callback, int rate, int chunk_size, int channels, AudioSampleFormat format_type,
                           std::shared_ptr<AudioInputBackend> backend)
    : core_(std::make_shared<Core>()),
      rate_(rate),
      chunk_size_(chunk_size),
      channels_(channels),
      format_(format_type),
      audio_(backend ? std::move(backend) : make_portaudio_input_backend()) {
    core_->callback = std::move(callback);
    audio_->initialize();
}

AudioCapture::~AudioCapture() {
    guarded("AudioCapture::~AudioCapture", [this] { stop_recording(); });
    stream_.reset();
    guarded("AudioCapture::~AudioCapture", [this] { audio_->terminate(); });
}

Json AudioCapture::get_input_devices() {
    Json devices = Json::array();
    const int count = audio_->device_count();
    for (int index = 0; index < count; ++index) {
        const AudioDeviceInfo info = audio_->device_info(index);
        if (info.max_input_channels <= 0) continue;
        devices.push_back(Json{{"index", index},
                               {"name", info.name.value_or("")},
                               {"channels", info.max_input_channels},
                               {"default_sample_rate", info.default_sample_rate}});
    }
    return devices;
}

bool AudioCapture::is_recording() const {
    return core_->is_recording;
}

void AudioCapture::start_recording(std::optional<int> device_index) {
    if (core_->is_recording) return;
    const int device = device_index ? *device_index : audio_->default_input_device();
    active_device_index_ = device;

    AudioInputParameters parameters;
    parameters.device_index = device;
    parameters.channels = channels_;
    parameters.format = format_;
    parameters.sample_rate = rate_;
    parameters.frames_per_buffer = static_cast<unsigned long>(chunk_size_);
    // The callback holds the core, not the capture: the stream may deliver a
    // last buffer while the capture is being taken down.
    std::weak_ptr<Core> weak = core_;
    stream_ = audio_->open_input(parameters, [weak](const void* data, std::size_t bytes) {
        if (auto core = weak.lock()) core->queue_input(data, bytes);
    });

    core_->is_recording = true;
    if (!stream_->is_active()) stream_->start();

    const std::uint64_t run = ++core_->generation;
    std::promise<void> ended;
    recording_thread_ = ended.get_future();
    std::thread([core = core_, run, ended = std::move(ended)]() mutable {
        guarded("AudioCapture._process_audio", [&] { core->process_audio(run); });
        ended.set_value();
    }).detach();

    print_line("Started recording from device index: " + std::to_string(device));
}

void AudioCapture::stop_recording() {
    if (!core_->is_recording) return;
    core_->is_recording = false;
    core_->wake.notify_all();
    if (stream_) {
        stream_->stop();
        stream_->close();
        stream_.reset();
    }
    active_device_index_.reset();
    if (recording_thread_.valid()) recording_thread_.wait_for(std::chrono::milliseconds(STOP_WAIT_MS));
    print_line("Stopped recording");
}

}  // namespace stelvane
