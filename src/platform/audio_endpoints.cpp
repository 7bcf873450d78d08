#include "platform/audio_endpoints.h"

#include <mutex>

#include "platform/pulse_audio_endpoints.h"

namespace stelvane {

namespace {
std::mutex& instance_mutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<AudioEndpoints>& instance_slot() {
    static std::shared_ptr<AudioEndpoints> slot;
    return slot;
}
}  // namespace

std::unique_ptr<AudioEndpoints> make_platform_audio_endpoints() {
    // Core Audio's endpoint calls are not written here (no Windows build); the
    // Linux build talks to the PulseAudio server.
    return std::make_unique<PulseAudioEndpoints>();
}

std::shared_ptr<AudioEndpoints> audio_endpoints() {
    std::lock_guard<std::mutex> lock(instance_mutex());
    auto& slot = instance_slot();
    if (!slot) slot = make_platform_audio_endpoints();
    return slot;
}

void set_audio_endpoints(std::shared_ptr<AudioEndpoints> instance) {
    std::lock_guard<std::mutex> lock(instance_mutex());
    instance_slot() = std::move(instance);
}

}  // namespace stelvane
