#pragma once
// Which dictation backend serves the running system. The facade asks for the
// system's name (as Python's platform.system() spells it: "Windows", "Darwin",
// "Linux") and finds the backend and the microphone list registered for it; a
// system with none registered has no dictation.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/modules/voice_audio_windows.h"
#include "app/modules/voice_dictation_backend.h"

namespace stelvane {

using VoiceBackendFactory = std::function<std::unique_ptr<VoiceDictationBackend>(
    VoiceTextCallback on_partial, VoiceTextCallback on_final, VoiceTextCallback on_error)>;
using MicrophoneLister = std::function<std::vector<MicrophoneEntry>()>;

struct DictationBackendEntry {
    VoiceBackendFactory make_backend;
    MicrophoneLister list_devices;
};

struct DictationPlatform {
    std::function<std::string()> system_name;
    std::map<std::string, DictationBackendEntry> backends;
};

std::string platform_system_name();

// Adds the backend of a system from a higher layer (macOS registers its own
// at start-up). Takes effect only before the default platform is first built.
void register_dictation_backend(const std::string& system, DictationBackendEntry entry);

// Windows: the recogniser backend over the platform layer's speech runtime and
// capture endpoints. Linux: the microphone list only (no system recogniser), so
// a start reports unsupported_platform. macOS registers its own backend from
// the macOS layer.
std::shared_ptr<const DictationPlatform> default_dictation_platform();

}  // namespace stelvane
