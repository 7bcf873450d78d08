#pragma once
// Test stand-in for PortAudio's device list: scripted devices, a failure at a
// chosen step, and counts of opened and closed sessions.
#include <optional>
#include <vector>

#include "platform/audio_device_probe.h"

namespace stelvane {

class FakeAudioDeviceProbe final : public AudioDeviceProbe {
public:
    void initialize() override {
        ++initialized;
        if (fail_initialize) throw AudioDeviceProbeError("PortAudio not initialized");
    }
    int device_count() override { return static_cast<int>(devices.size()); }
    AudioDeviceInfo device_info(int index) override {
        if (fail_at_index && *fail_at_index == index) throw AudioDeviceProbeError("Invalid device");
        return devices.at(static_cast<std::size_t>(index));
    }
    void terminate() override { ++terminated; }

    std::vector<AudioDeviceInfo> devices;
    bool fail_initialize = false;
    std::optional<int> fail_at_index;
    int initialized = 0;
    int terminated = 0;
};

}  // namespace stelvane
