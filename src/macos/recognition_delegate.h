#pragma once
// The recognition task's delegate: hands partial and final transcripts and
// an unsuccessful finish to the user-interface thread. It outlives the
// backend's stop until the task's finish callback, so the last final
// transcript that ending the audio brings still arrives.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "app/modules/voice_dictation_backend.h"
#include "macos/mac_speech_engine.h"

namespace stelvane {

// Runs a call on the user-interface thread (see macos_dispatch_to_main).
using MainDispatch = std::function<void(std::function<void()>)>;

class RecognitionDelegate final : public MacRecognitionDelegate,
                                  public std::enable_shared_from_this<RecognitionDelegate> {
public:
    explicit RecognitionDelegate(MainDispatch dispatch);

    void set_callbacks(VoiceTextCallback on_partial, VoiceTextCallback on_final, VoiceTextCallback on_error);
    void set_user_stopped(bool stopped) { user_stopped_.store(stopped); }
    // Keeps itself and the task until the finish callback (at once released
    // when the task has already finished).
    void retain_until_finished(std::shared_ptr<MacRecognitionTask> task);

    // Framework thread.
    void did_hypothesize(const std::string& formatted) override;
    void did_finish_recognition(const std::optional<std::string>& best_transcription) override;
    void did_finish_successfully(MacRecognitionTask& task, bool successful) override;
    void was_cancelled() override;

private:
    MainDispatch dispatch_;
    std::mutex mutex_;
    VoiceTextCallback on_partial_;
    VoiceTextCallback on_final_;
    VoiceTextCallback on_error_;
    std::atomic<bool> user_stopped_{false};
    bool finished_ = false;
    std::shared_ptr<RecognitionDelegate> self_;
    std::shared_ptr<MacRecognitionTask> task_;
};

// Transcript text for a log line: its first 120 characters.
std::string transcript_for_log(const std::string& text);

}  // namespace stelvane
