#pragma once
// The recogniser backend: continuous dictation over the system's speech
// runtime, giving partial (interim) and final texts on the user-interface
// thread. Built on the model of Windows.Media.SpeechRecognition; on Linux it
// runs over the platform layer's runtime, which has no recogniser to offer.
//
// start and stop block the caller while a worker thread ("win-voice-dictation")
// does the runtime's work, each wait bounded. A chosen microphone is made the
// system's default capture device for the session and the previous default is
// put back when it ends.
#include <memory>
#include <optional>
#include <string>

#include "app/modules/voice_audio_windows.h"
#include "app/modules/voice_dictation_backend.h"

namespace stelvane {

class SpeechRuntime;
class VoiceWorkerLoop;

inline constexpr double _START_TIMEOUT_S = 20.0;
inline constexpr double _STOP_TIMEOUT_S = 8.0;

class WindowsVoiceDictation final : public VoiceDictationBackend {
public:
    struct Options {
        std::shared_ptr<SpeechRuntime> runtime;  // null: the process-wide runtime, taken at start
        double ready_timeout_s = 5.0;
        double start_timeout_s = _START_TIMEOUT_S;
        double privacy_timeout_s = 5.0;
        double stop_timeout_s = _STOP_TIMEOUT_S;
        std::function<void()> worker_prelude;  // tests: runs on a new worker before it reports ready
    };

    WindowsVoiceDictation(VoiceTextCallback on_partial, VoiceTextCallback on_final, VoiceTextCallback on_error);
    WindowsVoiceDictation(VoiceTextCallback on_partial, VoiceTextCallback on_final, VoiceTextCallback on_error,
                          Options options);
    ~WindowsVoiceDictation() override;
    WindowsVoiceDictation(const WindowsVoiceDictation&) = delete;
    WindowsVoiceDictation& operator=(const WindowsVoiceDictation&) = delete;

    void start(const std::string& lang, const std::optional<std::string>& device_id = std::nullopt) override;
    void stop() override;

    // The capture endpoint to switch to for a device id or device name, or
    // nullopt to keep the current default.
    static std::optional<std::string> _resolve_device_id(const std::string& device_id);

    // Shared with the worker and the platform's handler threads, which may
    // outlive this object.
    struct Core;

private:
    void _restore_input_device();
    void _ensure_worker();

    Options options_;
    std::shared_ptr<Core> core_;
    std::shared_ptr<VoiceWorkerLoop> _loop;           // the running worker's loop
    std::shared_ptr<VoiceWorkerLoop> _starting_loop;  // a worker that has not reported ready
    SavedDefaultInput _saved_default_input;           // set only while this backend has switched the default
};

}  // namespace stelvane
