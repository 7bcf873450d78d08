#pragma once
// The one way dictation code reports a failure to the page: a short error code.
// Backends throw VoiceDictationError from their start; the session facade reads
// only the code and hands it to its owner.
#include <array>
#include <exception>
#include <stdexcept>
#include <string>

namespace stelvane {

namespace voice_error {
inline constexpr const char* UNSUPPORTED_PLATFORM = "unsupported_platform";
inline constexpr const char* START_FAILED = "start_failed";
inline constexpr const char* DEVICE_UNAVAILABLE = "device_unavailable";
inline constexpr const char* SPEECH_PERMISSION_REQUIRED = "speech_permission_required";
inline constexpr const char* NOT_SUPPORTED = "not_supported";
inline constexpr const char* BUNDLE_REQUIRED = "bundle_required";
inline constexpr const char* SIGNING_REQUIRED = "signing_required";
inline constexpr const char* NOT_ALLOWED = "not-allowed";  // the hyphen is what pages expect
inline constexpr const char* RECOGNITION_ERROR = "recognition_error";
inline constexpr const char* NO_AUDIO_INPUT = "no_audio_input";

// Every code a page's onError handler can receive.
inline constexpr std::array<const char*, 10> ALL_CODES = {
    UNSUPPORTED_PLATFORM, START_FAILED,     DEVICE_UNAVAILABLE, SPEECH_PERMISSION_REQUIRED, NOT_SUPPORTED,
    BUNDLE_REQUIRED,      SIGNING_REQUIRED, NOT_ALLOWED,        RECOGNITION_ERROR,          NO_AUDIO_INPUT};
}  // namespace voice_error

class VoiceDictationError : public std::runtime_error {
public:
    // what() is the message when there is one, otherwise the code. The cause, when
    // given, is the failure that led to this error (kept for logs, never read for
    // the code).
    explicit VoiceDictationError(std::string code, std::string message = {}, std::exception_ptr cause = nullptr);

    const std::string& code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    std::exception_ptr cause() const noexcept { return cause_; }

private:
    std::string code_;
    std::string message_;
    std::exception_ptr cause_;
};

}  // namespace stelvane
