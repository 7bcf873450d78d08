#pragma once
// The system's audio capture endpoints and its default capture device. Windows
// has Core Audio (endpoint ids that begin with "{", a default per device role,
// set through the audio policy configuration); on Linux the PulseAudio server
// (pipewire-pulse included) holds the sources and one default source.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace stelvane {

// Core Audio keeps a default capture device per role; PulseAudio has one
// default for all roles.
enum class AudioDeviceRole { Console, Multimedia, Communications };

struct AudioEndpoint {
    std::string id;             // as the platform gives it (not trimmed)
    std::string friendly_name;  // may be empty
};

class AudioEndpointError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AudioEndpoints {
public:
    virtual ~AudioEndpoints() = default;
    // Active capture endpoints in the platform's order (disabled, unplugged and
    // absent ones left out). Throws AudioEndpointError.
    virtual std::vector<AudioEndpoint> active_capture_endpoints() = 0;
    // The default capture endpoint of a role; nullopt when the platform names
    // none. Throws AudioEndpointError.
    virtual std::optional<std::string> default_capture_endpoint(AudioDeviceRole role) = 0;
    // Makes an endpoint the default of a role. Throws AudioEndpointError.
    virtual void set_default_capture_endpoint(const std::string& id, AudioDeviceRole role) = 0;
};

// The implementation of the platform the program was built for.
std::unique_ptr<AudioEndpoints> make_platform_audio_endpoints();

// The process-wide instance (the platform's unless a test installed another).
// set_audio_endpoints(nullptr) restores the platform's.
std::shared_ptr<AudioEndpoints> audio_endpoints();
void set_audio_endpoints(std::shared_ptr<AudioEndpoints> instance);

}  // namespace stelvane
