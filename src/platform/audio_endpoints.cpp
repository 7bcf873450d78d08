#include "platform/audio_endpoints.h"

#include <mutex>

#include "platform/pulse_audio_endpoints.h"
#include "platform/service_slot.h"

namespace stelvane {

std::unique_ptr<AudioEndpoints> make_platform_audio_endpoints() {
    // Core Audio's endpoint calls are not written here (no Windows build); the
    // Linux build talks to the PulseAudio server.
    return std::make_unique<PulseAudioEndpoints>();
}

std::shared_ptr<AudioEndpoints> audio_endpoints() {
    return service_slot<AudioEndpoints>().get_or_make(make_platform_audio_endpoints);
}

void set_audio_endpoints(std::shared_ptr<AudioEndpoints> instance) {
    service_slot<AudioEndpoints>().replace(std::move(instance));
}

}  // namespace stelvane
