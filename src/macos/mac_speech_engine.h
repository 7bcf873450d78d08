#pragma once
// The AVFoundation and Speech objects the macOS dictation backend drives: an
// audio engine with an input tap, a recogniser for a locale, an audio-buffer
// recognition request and its task, and the capture-device lists. The macOS
// body is mac_speech_engine.mm; tests play the frameworks with fakes.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace stelvane {

struct MacAudioFormat {
    double sample_rate = 0;
    unsigned channels = 0;
};

// One buffer the input tap delivers.
class MacAudioBuffer {
public:
    virtual ~MacAudioBuffer() = default;
    virtual unsigned frame_length() const = 0;
    virtual double sample_rate() const = 0;  // 0 when the buffer has no format
};

class MacRecognitionRequest {
public:
    virtual ~MacRecognitionRequest() = default;
    virtual void set_should_report_partial_results(bool on) = 0;
    virtual bool responds_to_task_hint() = 0;
    virtual void set_task_hint(int hint) = 0;
    // The audio engine's thread.
    virtual void append_audio_buffer(const MacAudioBuffer& buffer) = 0;
    virtual void end_audio() = 0;
};

class MacAudioEngine {
public:
    virtual ~MacAudioEngine() = default;
    virtual void reset() = 0;
    // The input node's output format for bus 0.
    virtual MacAudioFormat input_format() = 0;
    // The block runs on the audio engine's thread, once per buffer.
    virtual void install_tap(int bus, unsigned buffer_size, std::function<void(const MacAudioBuffer&)> block) = 0;
    virtual void remove_tap(int bus) = 0;
    virtual void prepare() = 0;
    // False when the engine did not start; error then holds the error's text,
    // or stays empty when the engine gave no error object.
    virtual bool start(std::optional<std::string>* error) = 0;
    virtual void stop() = 0;
};

// The recognition task as its finish callback may ask it.
class MacRecognitionTask {
public:
    virtual ~MacRecognitionTask() = default;
    virtual bool responds_to_is_cancelled() = 0;
    virtual bool is_cancelled() = 0;
    // The task's error text; nullopt when it has none or cannot tell.
    virtual std::optional<std::string> error() = 0;
};

// The task's delegate callbacks, on a thread the Speech framework picks.
class MacRecognitionDelegate {
public:
    virtual ~MacRecognitionDelegate() = default;
    virtual void did_hypothesize(const std::string& formatted) = 0;
    // nullopt: the framework gave no result.
    virtual void did_finish_recognition(const std::optional<std::string>& best_transcription) = 0;
    virtual void did_finish_successfully(MacRecognitionTask& task, bool successful) = 0;
    virtual void was_cancelled() = 0;
};

class MacSpeechRecognizer {
public:
    virtual ~MacSpeechRecognizer() = default;
    virtual bool is_available() = 0;
    // The task holds its delegate weakly, as the framework may: the caller
    // keeps the delegate alive until the task has finished.
    virtual std::shared_ptr<MacRecognitionTask> start_task(std::shared_ptr<MacRecognitionRequest> request,
                                                           std::weak_ptr<MacRecognitionDelegate> delegate) = 0;
};

struct MacCaptureDevice {
    std::optional<std::string> unique_id;
    std::optional<std::string> localized_name;
};

class MacSpeechPlatform {
public:
    virtual ~MacSpeechPlatform() = default;
    virtual std::unique_ptr<MacAudioEngine> make_engine() = 0;
    // nullptr when there is no recogniser for the locale.
    virtual std::shared_ptr<MacSpeechRecognizer> make_recognizer(const std::string& locale) = 0;
    virtual std::shared_ptr<MacRecognitionRequest> make_request() = 0;
    // AVFoundation's capture classes are reachable.
    virtual bool capture_available() = 0;
    // A discovery session over the built-in microphone (and Continuity
    // Camera where defined) for audio; throws on failure.
    virtual std::vector<MacCaptureDevice> discovery_devices() = 0;
    // Every audio capture device; throws on failure.
    virtual std::vector<MacCaptureDevice> audio_devices() = 0;
};

// The frameworks on macOS; nullptr elsewhere.
std::shared_ptr<MacSpeechPlatform> system_mac_speech_platform();

}  // namespace stelvane
