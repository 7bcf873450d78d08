/*
 * Provides the process-wide speech runtime and the printable names of result statuses.
 * speech_runtime() makes the platform's runtime on first use and keeps it in a ServiceSlot, where
 * set_speech_runtime() can replace it. The runtime made here loads without complaint but throws
 * SpeechPlatformError when asked for a recogniser or a launch.
 */
#include "platform/speech_runtime.h"

#include <mutex>

#include "platform/service_slot.h"

namespace stelvane {

namespace {

// Linux has no system speech recogniser: every recogniser request is refused,
// which the dictation backend reports as "no recogniser for the language". No
// settings page exists to open either.
class UnsupportedSpeechRuntime final : public SpeechRuntime {
public:
    // Succeeds without doing anything, so a caller first meets the refusal in create_recognizer.
    void load_speech_types() override {}
    std::shared_ptr<SpeechRecognizer> create_recognizer(const std::optional<std::string>& language_tag) override {
        // No error code is passed, so code() is empty. Without a tag the message says "system".
        throw SpeechPlatformError("speech recognition is not available on this platform (language " +
                                  language_tag.value_or("system") + ")");
    }
    bool launch_uri(const std::string& uri) override {
        throw SpeechPlatformError("no system launcher for " + uri + " on this platform");
    }
};

}  // namespace

const char* speech_result_status_name(SpeechResultStatus status) {
    switch (status) {
        case SpeechResultStatus::Success:
            return "Success";
        case SpeechResultStatus::TopicLanguageNotSupported:
            return "TopicLanguageNotSupported";
        case SpeechResultStatus::GrammarLanguageMismatch:
            return "GrammarLanguageMismatch";
        case SpeechResultStatus::GrammarCompilationFailure:
            return "GrammarCompilationFailure";
        case SpeechResultStatus::AudioQualityFailure:
            return "AudioQualityFailure";
        case SpeechResultStatus::UserCanceled:
            return "UserCanceled";
        case SpeechResultStatus::Unknown:
            return "Unknown";
        case SpeechResultStatus::TimeoutExceeded:
            return "TimeoutExceeded";
        case SpeechResultStatus::PauseLimitExceeded:
            return "PauseLimitExceeded";
        case SpeechResultStatus::NetworkFailure:
            return "NetworkFailure";
        case SpeechResultStatus::MicrophoneUnavailable:
            return "MicrophoneUnavailable";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "Unknown";
}

std::shared_ptr<SpeechRuntime> make_platform_speech_runtime() {
    return std::make_shared<UnsupportedSpeechRuntime>();
}

// The slot holds its lock while the factory runs, so simultaneous first calls share one runtime.
std::shared_ptr<SpeechRuntime> speech_runtime() {
    return service_slot<SpeechRuntime>().get_or_make(make_platform_speech_runtime);
}

// A null instance empties the slot, and the next speech_runtime() makes the platform's again.
// Callers still holding the old runtime keep it alive.
void set_speech_runtime(std::shared_ptr<SpeechRuntime> instance) {
    service_slot<SpeechRuntime>().replace(std::move(instance));
}

}  // namespace stelvane
