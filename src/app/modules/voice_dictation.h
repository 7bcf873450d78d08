#pragma once
// The dictation session facade: the one object through which the program runs
// the system's speech-to-text. Its owner (the island's dictation host) keeps one
// for the life of the overlay and calls start, stop and is_active on the
// user-interface thread; transcripts and errors come back through the three
// callbacks. Every start failure reaches the owner as exactly one error code.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/modules/voice_audio_windows.h"
#include "app/modules/voice_dictation_backend.h"
#include "app/modules/voice_dictation_platform.h"
#include "app/modules/voice_locale.h"  // default_voice_lang for the page bridges

namespace stelvane {

class VoiceDictationSession final {
public:
    VoiceDictationSession(VoiceTextCallback on_partial, VoiceTextCallback on_final, VoiceTextCallback on_error,
                          std::shared_ptr<const DictationPlatform> platform = default_dictation_platform());
    // Stops a session that still runs (without calling any callback), so the
    // default microphone is put back and no worker is left behind.
    ~VoiceDictationSession();
    VoiceDictationSession(const VoiceDictationSession&) = delete;
    VoiceDictationSession& operator=(const VoiceDictationSession&) = delete;

    bool is_active() const;
    // Never throws for a dictation failure: is_active() right after tells
    // whether recognition runs, and the error callback is called at most once.
    void start(const std::string& lang, const std::optional<std::string>& device_id = std::nullopt);
    // Ends the running session, if any; a failure of the backend's stop reaches
    // the caller, with the session already idle. Calls no callback.
    void stop();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The microphones for the page bridges; empty when the system has none or the
// listing fails (logged). Never throws.
std::vector<MicrophoneEntry> list_audio_input_devices(
    const std::shared_ptr<const DictationPlatform>& platform = default_dictation_platform());

}  // namespace stelvane
