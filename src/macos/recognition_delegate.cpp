/*
 * Turns the speech task's callbacks, which may come from any thread, into calls of the owner's
 * three functions on the thread that dispatch_ chooses. Texts are stripped, dropped when blank,
 * logged in shortened form and passed on whole. After a stop the delegate holds itself and the
 * task through retain_until_finished(), and did_finish_successfully() releases both. The mutex
 * guards the callbacks, those two references and finished_.
 */
#include "macos/recognition_delegate.h"

#include "app/modules/voice_dictation_error.h"
#include "base/log.h"
#include "base/text.h"

namespace stelvane {

// Shortens the log line by code points, so a multi-byte character is not split; the callback still
// gets the full text.
std::string transcript_for_log(const std::string& text) {
    return cut_code_points(text, 120);
}

RecognitionDelegate::RecognitionDelegate(MainDispatch dispatch)
    : dispatch_(std::move(dispatch)),
      on_partial_([](const std::string&) {}),
      on_final_([](const std::string&) {}),
      on_error_([](const std::string&) {}) {}

void RecognitionDelegate::set_callbacks(VoiceTextCallback on_partial, VoiceTextCallback on_final,
                                        VoiceTextCallback on_error) {
    std::lock_guard<std::mutex> lock(mutex_);
    on_partial_ = std::move(on_partial);
    on_final_ = std::move(on_final);
    on_error_ = std::move(on_error);
}

void RecognitionDelegate::retain_until_finished(std::shared_ptr<MacRecognitionTask> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The finish is what breaks the self-reference; taken after it, the reference would keep this
    // object alive for good.
    if (finished_) return;
    self_ = shared_from_this();
    task_ = std::move(task);
}

void RecognitionDelegate::did_hypothesize(const std::string& formatted) {
    try {
        const std::string text = py_strip(formatted);
        if (text.empty()) return;
        log_info("[voice] partial: %s", {transcript_for_log(text)});
        VoiceTextCallback cb;
        {
            // The lock covers just the copy. dispatch_ may run the callback at once, and a
            // callback that stops the session comes back to retain_until_finished(), which would
            // deadlock on a held mutex.
            std::lock_guard<std::mutex> lock(mutex_);
            cb = on_partial_;
        }
        dispatch_([cb, text] { cb(text); });
    } catch (...) {
        log_exception("[voice] partial transcript handler failed");
    }
}

void RecognitionDelegate::did_finish_recognition(const std::optional<std::string>& best_transcription) {
    try {
        // No transcription and a blank one are both passed over, so on_final is not called with
        // empty text.
        if (!best_transcription) return;
        const std::string text = py_strip(*best_transcription);
        if (text.empty()) return;
        log_info("[voice] final: %s", {transcript_for_log(text)});
        VoiceTextCallback cb;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cb = on_final_;
        }
        dispatch_([cb, text] { cb(text); });
    } catch (...) {
        log_exception("[voice] final transcript handler failed");
    }
}

void RecognitionDelegate::did_finish_successfully(MacRecognitionTask& task, bool successful) {
    std::shared_ptr<RecognitionDelegate> self;
    std::shared_ptr<MacRecognitionTask> kept;
    VoiceTextCallback on_error;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Flag and references change under one lock: a concurrent retain_until_finished() either
        // comes first and is released here, or sees the flag and keeps nothing.
        finished_ = true;
        self = std::move(self_);
        kept = std::move(task_);
        on_error = on_error_;
    }
    try {
        if (successful) {
            log_info("[voice] task finished successfully");
        } else if (!user_stopped_.load() && !(task.responds_to_is_cancelled() && task.is_cancelled())) {
            const std::optional<std::string> error = task.error();
            log_warning("[voice] task finished unsuccessfully: %s", {error ? Json(*error) : Json(nullptr)});
            dispatch_([on_error] { on_error(voice_error::RECOGNITION_ERROR); });
        }
    } catch (...) {
        log_exception("[voice] task finish handler failed");
    }
    // Nothing may touch this object after the last reference goes, and the
    // framework is still inside its call: the references go on the UI thread.
    if (self || kept) {
        try {
            dispatch_([self = std::move(self), kept = std::move(kept)] {});
        } catch (...) {
        }
    }
}

void RecognitionDelegate::was_cancelled() {
    log_debug("[voice] task cancelled");
}

}  // namespace stelvane
