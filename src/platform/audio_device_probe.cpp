/*
 * Adapts PortAudio's C calls to AudioDeviceProbe, turning error codes and null results into
 * AudioDeviceProbeError. A caller initializes, reads the count, asks for indexes below it, then
 * terminates. The probe object keeps no state, as the session lives in PortAudio; the shared
 * instance is held in a service slot.
 */
#include "platform/audio_device_probe.h"

#include <portaudio.h>

#include <mutex>

#include "platform/audio_library_messages.h"
#include "platform/service_slot.h"

namespace stelvane {

namespace {

class PortAudioDeviceProbe final : public AudioDeviceProbe {
public:
    void initialize() override {
        route_audio_library_messages_to_log();
        check(Pa_Initialize(), "Pa_Initialize");
    }

    int device_count() override {
        const PaDeviceIndex count = Pa_GetDeviceCount();
        // A negative count is a PaError code, so check() throws it; 0 just means no devices.
        if (count < 0) check(count, "Pa_GetDeviceCount");
        return count;
    }

    AudioDeviceInfo device_info(int index) override {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        if (!info) throw AudioDeviceProbeError("no device information for index " + std::to_string(index));
        AudioDeviceInfo out;
        // A null name stays nullopt, which callers can tell from an empty one.
        if (info->name) out.name = std::string(info->name);
        out.max_input_channels = info->maxInputChannels;
        out.default_sample_rate = info->defaultSampleRate;
        return out;
    }

    // PortAudio counts its initializations, so each successful Pa_Initialize needs its own
    // Pa_Terminate.
    void terminate() override { check(Pa_Terminate(), "Pa_Terminate"); }

private:
    static void check(PaError err, const char* what) {
        if (err != paNoError) throw AudioDeviceProbeError(std::string(what) + ": " + Pa_GetErrorText(err));
    }
};

}  // namespace

std::unique_ptr<AudioDeviceProbe> make_portaudio_device_probe() {
    return std::make_unique<PortAudioDeviceProbe>();
}

std::shared_ptr<AudioDeviceProbe> audio_device_probe() {
    return service_slot<AudioDeviceProbe>().get_or_make(make_portaudio_device_probe);
}

void set_audio_device_probe(std::shared_ptr<AudioDeviceProbe> instance) {
    service_slot<AudioDeviceProbe>().replace(std::move(instance));
}

}  // namespace stelvane
