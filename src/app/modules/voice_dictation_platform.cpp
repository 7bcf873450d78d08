#include "app/modules/voice_dictation_platform.h"

#include <mutex>

#include "app/modules/voice_dictation_windows.h"
#include "app/modules/voice_dictation_windows_support.h"
#include "platform/system_names.h"

namespace stelvane {

std::string platform_system_name() {
    return operating_system_name();
}

namespace {

std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, DictationBackendEntry>& registry() {
    static std::map<std::string, DictationBackendEntry> entries;
    return entries;
}

}  // namespace

void register_dictation_backend(const std::string& system, DictationBackendEntry entry) {
    std::lock_guard<std::mutex> lock(registry_mutex());
    registry()[system] = std::move(entry);
}

std::shared_ptr<const DictationPlatform> default_dictation_platform() {
    static const std::shared_ptr<const DictationPlatform> platform = [] {
        auto p = std::make_shared<DictationPlatform>();
        p->system_name = platform_system_name;
        const DictationBackendEntry recogniser{
            [](VoiceTextCallback on_partial, VoiceTextCallback on_final, VoiceTextCallback on_error) {
                return std::make_unique<WindowsVoiceDictation>(std::move(on_partial), std::move(on_final),
                                                               std::move(on_error));
            },
            [] { return voice_dictation_windows::list_audio_input_devices(); }};
        p->backends["Windows"] = recogniser;
        // Linux has no system speech recogniser: the microphones are listed (the
        // PulseAudio sources), but a start reports the platform unsupported at
        // once, before any default source is switched (a switch there would
        // move every other program recording from the default source, for a
        // session that cannot run).
        p->backends["Linux"] = {nullptr, recogniser.list_devices};
        std::lock_guard<std::mutex> lock(registry_mutex());
        for (const auto& [system, entry] : registry()) p->backends[system] = entry;
        return p;
    }();
    return platform;
}

}  // namespace stelvane
