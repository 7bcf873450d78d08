#pragma once
// The operating system's speech recogniser, in the shape of continuous
// dictation: a recogniser built for a language (or the system's speech
// language), a compiled dictation grammar, and a continuous session that
// reports interim hypotheses, finished results and its own end. On Windows
// this is Windows.Media.SpeechRecognition; Linux has no system recogniser.
//
// Every call that the platform runs asynchronously is a blocking call here,
// made from the dictation backend's worker thread. Handlers run on the
// platform's own threads.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace stelvane {

// A failure reported by the speech platform; carries the platform's error
// code (an HRESULT, as a signed 32-bit value) when it gave one.
class SpeechPlatformError : public std::runtime_error {
public:
    explicit SpeechPlatformError(const std::string& what, std::optional<std::int32_t> code = std::nullopt)
        : std::runtime_error(what), code_(code) {}
    std::optional<std::int32_t> code() const noexcept { return code_; }

private:
    std::optional<std::int32_t> code_;
};

enum class SpeechResultStatus {
    Success,
    TopicLanguageNotSupported,
    GrammarLanguageMismatch,
    GrammarCompilationFailure,
    AudioQualityFailure,
    UserCanceled,
    Unknown,
    TimeoutExceeded,
    PauseLimitExceeded,
    NetworkFailure,
    MicrophoneUnavailable,
};
const char* speech_result_status_name(SpeechResultStatus status);

struct SpeechResult {
    std::optional<std::string> text;
    SpeechResultStatus status = SpeechResultStatus::Success;
};

using SpeechHandlerToken = std::uint64_t;
using HypothesisHandler = std::function<void(const std::optional<std::string>& text)>;  // nullopt: no hypothesis
using ResultHandler = std::function<void(const std::optional<SpeechResult>& result)>;   // nullopt: no result
using CompletedHandler = std::function<void(SpeechResultStatus status)>;

class SpeechContinuousSession {
public:
    virtual ~SpeechContinuousSession() = default;
    virtual SpeechHandlerToken add_result_handler(ResultHandler handler) = 0;
    virtual void remove_result_handler(SpeechHandlerToken token) = 0;  // may throw
    virtual void add_completed_handler(CompletedHandler handler) = 0;
    virtual void start() = 0;  // returns once recognition runs; throws SpeechPlatformError
    virtual void stop() = 0;   // throws on failure
};

class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    // Compiles the predefined dictation grammar; throws SpeechPlatformError.
    virtual SpeechResultStatus compile_constraints() = 0;
    virtual std::optional<std::string> current_language_tag() = 0;
    virtual std::shared_ptr<SpeechContinuousSession> continuous_session() = 0;
    virtual SpeechHandlerToken add_hypothesis_handler(HypothesisHandler handler) = 0;
    virtual void remove_hypothesis_handler(SpeechHandlerToken token) = 0;  // may throw
    virtual void stop_recognition() = 0;                                   // throws on failure
};

class SpeechRuntime {
public:
    virtual ~SpeechRuntime() = default;
    // Binds the platform's speech and language types; throws when it has none.
    virtual void load_speech_types() = 0;
    // A recogniser for a language tag, or for the system's speech language
    // (nullopt). Throws SpeechPlatformError (the language or the recogniser
    // cannot be made).
    virtual std::shared_ptr<SpeechRecognizer> create_recognizer(const std::optional<std::string>& language_tag) = 0;
    // Hands a URI (such as a settings page) to the system's launcher and waits
    // for the launch; the answer is whether it was launched. Throws on failure.
    virtual bool launch_uri(const std::string& uri) = 0;
};

// The runtime of the platform the program was built for.
std::shared_ptr<SpeechRuntime> make_platform_speech_runtime();

// The process-wide instance (the platform's unless a test installed another).
std::shared_ptr<SpeechRuntime> speech_runtime();
void set_speech_runtime(std::shared_ptr<SpeechRuntime> instance);

}  // namespace stelvane
