#pragma once
// The audio devices as PortAudio sees them (every host interface), for the
// fallback list of microphones. A session is opened with initialize() and must
// be closed with terminate().
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace stelvane {

struct AudioDeviceInfo {
    std::optional<std::string> name;
    int max_input_channels = 0;
    double default_sample_rate = 0.0;
};

class AudioDeviceProbeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AudioDeviceProbe {
public:
    virtual ~AudioDeviceProbe() = default;
    // Each throws AudioDeviceProbeError on failure.
    virtual void initialize() = 0;
    virtual int device_count() = 0;
    virtual AudioDeviceInfo device_info(int index) = 0;
    virtual void terminate() = 0;
};

// PortAudio, as linked into the program.
std::unique_ptr<AudioDeviceProbe> make_portaudio_device_probe();

// The process-wide instance (PortAudio unless a test installed another).
std::shared_ptr<AudioDeviceProbe> audio_device_probe();
void set_audio_device_probe(std::shared_ptr<AudioDeviceProbe> instance);

}  // namespace stelvane
