#pragma once
// Dictation on macOS: the microphone through an AVFoundation audio engine
// into a Speech recogniser, reported as partial and final transcripts and
// error codes. A microphone that delivers no audio at all gets its engine
// rebuilt a few times (that moves a Bluetooth headset into its hands-free
// profile) before the session gives up. Started, stopped and watched on the
// user-interface thread; the tap and the recogniser call from their own
// threads and hand over to it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/modules/voice_audio_windows.h"  // MicrophoneEntry
#include "app/modules/voice_dictation_backend.h"
#include "app/modules/voice_dictation_platform.h"
#include "macos/core_audio_devices.h"
#include "macos/mac_scheduler.h"
#include "macos/mac_speech_engine.h"
#include "macos/recognition_delegate.h"

namespace stelvane {

inline constexpr int MAX_ENGINE_ATTEMPTS = 4;
inline constexpr int AUDIO_WATCHDOG_MS = 2500;

struct MacDictationDeps {
    std::shared_ptr<MacSpeechPlatform> platform;
    std::function<bool()> request_microphone_access;
    std::function<void()> ensure_speech_authorization;  // throws VoiceDictationError
    CoreAudioDevicesFactory core_audio;                 // may throw (frameworks missing)
    std::shared_ptr<MacScheduler> scheduler;
    int watchdog_ms = AUDIO_WATCHDOG_MS;
};

// The system's frameworks, permissions, Core Audio and Qt's timers.
MacDictationDeps system_mac_dictation_deps();

// Runs fn on the user-interface thread: at once when the caller is on it or
// no application object exists (an error of fn reaches the caller);
// otherwise posted. Only when posting itself fails does fn run at once on the
// calling thread, so a transcript is never delivered twice.
void macos_dispatch_to_main(MacScheduler& scheduler, std::function<void()> fn);

class MacOSVoiceDictation final : public VoiceDictationBackend {
public:
    MacOSVoiceDictation(VoiceTextCallback on_partial, VoiceTextCallback on_final, VoiceTextCallback on_error,
                        MacDictationDeps deps = system_mac_dictation_deps());
    ~MacOSVoiceDictation() override;

    void start(const std::string& lang, const std::optional<std::string>& device_id) override;
    void stop() override;

    int engine_attempt() const { return engine_attempt_; }
    bool has_engine() const { return engine_ != nullptr; }

private:
    void start_engine_attempt();
    void teardown_engine();
    void schedule_audio_watchdog();
    void cancel_audio_watchdog();
    void on_watchdog_timeout();

    // What the tap shares with the backend, from the audio engine's thread.
    struct TapShared {
        std::atomic<bool> first_buffer_received{false};
        std::atomic<int> attempt{0};
    };

    VoiceTextCallback on_partial_;
    VoiceTextCallback on_final_;
    VoiceTextCallback on_error_;
    MacDictationDeps deps_;
    std::unique_ptr<MacAudioEngine> engine_;
    std::shared_ptr<MacRecognitionRequest> request_;
    std::shared_ptr<MacRecognitionTask> task_;
    std::shared_ptr<MacSpeechRecognizer> recognizer_;
    std::shared_ptr<RecognitionDelegate> delegate_;
    std::unique_ptr<CoreAudioDevices> core_audio_;
    std::optional<std::uint32_t> saved_default_input_;
    std::shared_ptr<TapShared> tap_;
    std::unique_ptr<MacTimer> audio_watchdog_;
    std::string device_id_;
    int engine_attempt_ = 0;
    double current_sample_rate_ = 0.0;
};

// The microphones for the page: Core Audio's list, else AVFoundation's.
// Never throws.
std::vector<MicrophoneEntry> macos_list_audio_input_devices(const MacDictationDeps& deps = system_mac_dictation_deps());

// What the dictation facade runs on "Darwin": this backend over the system's
// frameworks, and the microphone list above.
DictationBackendEntry macos_dictation_backend_entry();

}  // namespace stelvane
