#pragma once
// What the dictation session facade requires of a platform backend. A backend
// is built for one session with three callbacks (partial text, final text, an
// error code), started once and stopped once; a stopped backend leaves
// nothing running or changed (no recognition, no switched microphone, no
// worker).
#include <functional>
#include <optional>
#include <string>

namespace stelvane {

using VoiceTextCallback = std::function<void(const std::string&)>;

class VoiceDictationBackend {
public:
    virtual ~VoiceDictationBackend() = default;
    // Returns once recognition runs; throws VoiceDictationError with its code
    // (anything else counts as start_failed). device_id nullopt: the system's
    // default microphone.
    virtual void start(const std::string& lang, const std::optional<std::string>& device_id) = 0;
    // Ends recognition and puts back what start changed; callable at any time,
    // before start and more than once.
    virtual void stop() = 0;
};

}  // namespace stelvane
