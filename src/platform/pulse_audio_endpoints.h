#pragma once
// Capture endpoints of the PulseAudio server (also served by pipewire-pulse),
// reached through its command-line client `pactl`, run without a shell.
//
// Endpoint ids are the source names with the prefix "{pulse}": callers tell an
// endpoint id from a device name by its first character "{", as with Core
// Audio's ids. Monitor sources (the sound a sink plays) are not microphones and
// are left out, as are sources whose active port is unplugged. The server has
// one default source, which stands for every device role.
#include <chrono>
#include <string>
#include <vector>

#include "platform/audio_endpoints.h"

namespace stelvane {

inline constexpr const char* PULSE_ENDPOINT_PREFIX = "{pulse}";

class PulseAudioEndpoints final : public AudioEndpoints {
public:
    explicit PulseAudioEndpoints(std::string pactl_program = "pactl",
                                 std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    std::vector<AudioEndpoint> active_capture_endpoints() override;
    std::optional<std::string> default_capture_endpoint(AudioDeviceRole role) override;
    void set_default_capture_endpoint(const std::string& id, AudioDeviceRole role) override;

private:
    // Runs pactl with the arguments; its standard output, or AudioEndpointError.
    std::string run(const std::vector<std::string>& args) const;

    std::string program_;
    std::chrono::milliseconds timeout_;
};

}  // namespace stelvane
