/*
 * These helpers sit between the dictation backend and the platform's speech and audio layers.
 * Listing microphones asks Windows first and turns to PortAudio only when that gives an empty
 * list. Launch and PortAudio failures end in the log, while the error-code helper reads a number
 * out of a captured exception.
 */
#include "app/modules/voice_dictation_windows_support.h"

#include "app/modules/voice_main_thread.h"
#include "base/log.h"
#include "platform/audio_device_probe.h"
#include "platform/speech_runtime.h"

namespace stelvane::voice_dictation_windows {

std::vector<MicrophoneEntry> list_audio_input_devices() {
    std::vector<MicrophoneEntry> endpoints = list_windows_input_devices();
    if (!endpoints.empty()) return endpoints;
    return _list_portaudio_input_devices();
}

std::vector<MicrophoneEntry> _list_portaudio_input_devices() {
    std::vector<MicrophoneEntry> out;
    std::shared_ptr<AudioDeviceProbe> probe;
    bool initialized = false;
    try {
        probe = audio_device_probe();
        probe->initialize();
        // Set only once initialize() has returned, so the terminate() below is paired with a
        // successful start.
        initialized = true;
        const int count = probe->device_count();
        for (int index = 0; index < count; ++index) {
            const AudioDeviceInfo info = probe->device_info(index);
            if (info.max_input_channels <= 0) continue;
            const std::string name = info.name ? *info.name : "Entrada " + std::to_string(index);
            out.push_back({name, name});
        }
    } catch (...) {
        log_exception("[voice] portaudio fallback listing of input devices failed");
        // Entries gathered before the failure go too: if index 3 of 5 throws, the caller gets an
        // empty list, not the first few.
        out.clear();
    }
    // Closing has its own try block, so a failure here is logged and the list already built is
    // still returned.
    if (initialized) {
        try {
            probe->terminate();
        } catch (...) {
            log_exception("[voice] portaudio fallback listing of input devices failed");
        }
    }
    return out;
}

std::optional<std::int32_t> _oserror_hresult(const std::exception_ptr& failure) {
    if (!failure) return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const SpeechPlatformError& e) {
        return e.code();
    } catch (...) {
        return std::nullopt;
    }
}

void _open_speech_privacy_settings(SpeechRuntime& runtime) {
    try {
        (void)runtime.launch_uri(SPEECH_PRIVACY_SETTINGS_URI);
    } catch (...) {
        log_debug("[voice] open speech privacy settings failed: %s", {current_exception_text()});
    }
}

void _dispatch_to_main(std::function<void()> fn) {
    dispatch_to_main(std::move(fn));
}

}  // namespace stelvane::voice_dictation_windows
