#pragma once
// Module-level helpers of the recogniser backend: the microphone list with its
// PortAudio fallback, the hand-off of recogniser callbacks to the relay, the
// platform error code of a failure and the speech privacy settings page.
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/modules/voice_audio_windows.h"

namespace stelvane {

class SpeechRuntime;

namespace voice_dictation_windows {

inline constexpr const char* SPEECH_PRIVACY_SETTINGS_URI = "ms-settings:privacy-speech";

// The capture endpoints, or PortAudio's input devices when there are none (or
// the endpoints cannot be read).
std::vector<MicrophoneEntry> list_audio_input_devices();

// PortAudio's input devices, every host interface, not deduplicated; a device
// without a name is "Entrada <index>". All or nothing: empty on any failure,
// and PortAudio is closed again in every case.
std::vector<MicrophoneEntry> _list_portaudio_input_devices();

// The platform error code the failure carries (signed 32-bit, as the platform
// reports it), or nullopt for a failure of another kind or without a code.
std::optional<std::int32_t> _oserror_hresult(const std::exception_ptr& failure);

// Opens the speech privacy page of the system settings and waits for the
// launch; a failure is logged at debug level and otherwise ignored. Runs on the
// backend's worker.
void _open_speech_privacy_settings(SpeechRuntime& runtime);

// Runs fn on the user-interface thread through the relay, looked up at call
// time.
void _dispatch_to_main(std::function<void()> fn);

}  // namespace voice_dictation_windows
}  // namespace stelvane
