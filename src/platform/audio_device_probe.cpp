#include "platform/audio_device_probe.h"

#include <portaudio.h>

#include <mutex>

namespace stelvane {

namespace {

class PortAudioDeviceProbe final : public AudioDeviceProbe {
public:
    void initialize() override { check(Pa_Initialize(), "Pa_Initialize"); }

    int device_count() override {
        const PaDeviceIndex count = Pa_GetDeviceCount();
        if (count < 0) check(count, "Pa_GetDeviceCount");
        return count;
    }

    AudioDeviceInfo device_info(int index) override {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        if (!info) throw AudioDeviceProbeError("no device information for index " + std::to_string(index));
        AudioDeviceInfo out;
        if (info->name) out.name = std::string(info->name);
        out.max_input_channels = info->maxInputChannels;
        out.default_sample_rate = info->defaultSampleRate;
        return out;
    }

    void terminate() override { check(Pa_Terminate(), "Pa_Terminate"); }

private:
    static void check(PaError err, const char* what) {
        if (err != paNoError) throw AudioDeviceProbeError(std::string(what) + ": " + Pa_GetErrorText(err));
    }
};

std::mutex& instance_mutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<AudioDeviceProbe>& instance_slot() {
    static std::shared_ptr<AudioDeviceProbe> slot;
    return slot;
}

}  // namespace

std::unique_ptr<AudioDeviceProbe> make_portaudio_device_probe() {
    return std::make_unique<PortAudioDeviceProbe>();
}

std::shared_ptr<AudioDeviceProbe> audio_device_probe() {
    std::lock_guard<std::mutex> lock(instance_mutex());
    auto& slot = instance_slot();
    if (!slot) slot = make_portaudio_device_probe();
    return slot;
}

void set_audio_device_probe(std::shared_ptr<AudioDeviceProbe> instance) {
    std::lock_guard<std::mutex> lock(instance_mutex());
    instance_slot() = std::move(instance);
}

}  // namespace stelvane
