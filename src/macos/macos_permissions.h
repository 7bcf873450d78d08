#pragma once
// Microphone access and speech-recognition authorisation before a macOS
// dictation starts. Runs on the user-interface thread: an undecided status
// shows the system prompt, and the answer is awaited by turning the main run
// loop in short slices (never Qt's event processing, which the caller is
// already inside of).
#include <atomic>
#include <functional>
#include <memory>

#include "macos/mac_permission_api.h"

namespace stelvane {

inline constexpr const char* SPEECH_PRIVACY_PANE_URL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_SpeechRecognition";
inline constexpr double PERMISSION_WAIT_SECONDS = 30.0;
inline constexpr double RUN_LOOP_SLICE_SECONDS = 0.05;

// One request's answer: set once by its completion handler (any thread).
struct PendingPermission {
    std::atomic<bool> ready{false};
    std::atomic<bool> ok{false};
};

struct MacPrivacyChecks {
    std::function<bool()> is_privacy_bundle_ready;
    std::function<bool()> is_developer_signed;
};

class MacPermissions final {
public:
    // checks default to the app-bundle helpers.
    explicit MacPermissions(std::shared_ptr<MacPermissionApi> api, MacPrivacyChecks checks = {});

    // True when access is granted; false when refused before or at the
    // prompt, or when no answer came in time.
    bool request_microphone_access();
    // Returns when speech recognition may be used; otherwise throws
    // VoiceDictationError with "bundle_required", "not-allowed",
    // "signing_required" or "speech_permission_required".
    void ensure_speech_authorization();
    // Never throws.
    void open_speech_recognition_settings();
    // Returns once ready is set or timeout seconds have passed, whichever is
    // first; ready is tested before the clock.
    void pump_events_until(const PendingPermission& ready, double timeout = PERMISSION_WAIT_SECONDS);

private:
    std::shared_ptr<MacPermissionApi> api_;
    MacPrivacyChecks checks_;
};

}  // namespace stelvane
