#pragma once
// Input streams of the audio devices, as PortAudio opens them: the device
// probe's session and device list, the default input device, and streams in
// callback mode whose buffers arrive on the audio library's own thread.
#include <cstddef>
#include <functional>
#include <memory>

#include "platform/audio_device_probe.h"

namespace stelvane {

enum class AudioSampleFormat { Int16, Int32, Float32 };

std::size_t bytes_per_sample(AudioSampleFormat format);

// One buffer of interleaved samples; called on the audio library's thread,
// where it must only copy and return.
using AudioInputCallback = std::function<void(const void* data, std::size_t bytes)>;

class AudioInputStream {
public:
    virtual ~AudioInputStream() = default;
    // Each throws AudioDeviceProbeError on failure.
    virtual bool is_active() = 0;
    virtual void start() = 0;
    // No callback runs once this has returned.
    virtual void stop() = 0;
    virtual void close() = 0;
};

struct AudioInputParameters {
    int device_index = 0;
    int channels = 1;
    AudioSampleFormat format = AudioSampleFormat::Int16;
    double sample_rate = 16000.0;
    unsigned long frames_per_buffer = 1024;
};

class AudioInputBackend : public AudioDeviceProbe {
public:
    // Throws AudioDeviceProbeError when there is no default input device.
    virtual int default_input_device() = 0;
    // Opens an input-only stream in callback mode; throws AudioDeviceProbeError.
    virtual std::unique_ptr<AudioInputStream> open_input(const AudioInputParameters& parameters,
                                                         AudioInputCallback callback) = 0;
};

// PortAudio, as linked into the program.
std::shared_ptr<AudioInputBackend> make_portaudio_input_backend();

}  // namespace stelvane
