#pragma once
// The island overlay's local microphone path: a capture of the chosen
// microphone, the voice-activity processor judging each buffer, speech
// segments cut where the decision flips (measured, logged and dropped), and
// the island page told when the speech state changes. Nothing in the program
// starts it yet; the overlay's clean-up stops a capture that runs.
//
// initialize_audio, start_microphone_selection and restart_audio_capture are
// for the user-interface thread (they show modal windows); on_audio_data runs
// on the capture's recording thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"

namespace stelvane {

class AudioCapture;
class TransparentOverlay;
class VADProcessor;

// What the path needs of the island window.
class LocalMicrophoneWindow {
public:
    virtual ~LocalMicrophoneWindow() = default;
    // Any thread.
    virtual bool page_loaded() const = 0;
    // Any thread: the script runs in the page's main world on the
    // user-interface thread; no result is awaited.
    virtual void run_page_script(const std::string& script) = 0;
    // The modal microphone dialog: the chosen device index, or none.
    virtual std::optional<int> choose_microphone(const Json& devices) = 0;
    // Qt's modal warning box with an OK button.
    virtual void show_warning(const std::string& title, const std::string& message) = 0;
};

class OverlayLocalMicrophone final {
public:
    // The page script run at each change of the speech state, whichever the change.
    static constexpr const char* SPEECH_SCRIPT = "window.emulateEvents.trigger('ExpandedTest')";
    // 0.1 s of 16 kHz 16-bit mono: shorter segments are too short to count.
    static constexpr std::size_t MIN_SEGMENT_BYTES = 3200;

    using CaptureFactory = std::function<std::unique_ptr<AudioCapture>(std::function<void(const std::string&)>)>;
    using ProcessorFactory = std::function<std::unique_ptr<VADProcessor>()>;

    // Empty factories give the PortAudio capture and the WebRTC processor, at their defaults.
    explicit OverlayLocalMicrophone(std::shared_ptr<LocalMicrophoneWindow> window, CaptureFactory capture = {},
                                    ProcessorFactory processor = {});
    ~OverlayLocalMicrophone();  // stops a capture that records
    OverlayLocalMicrophone(const OverlayLocalMicrophone&) = delete;
    OverlayLocalMicrophone& operator=(const OverlayLocalMicrophone&) = delete;

    // Builds the capture and the processor and lists the microphones; a
    // failure or an empty list is shown in a warning box, never thrown.
    void initialize_audio();
    // Stops a recording, lets the user choose and records from the choice.
    // A device that cannot be opened throws.
    void start_microphone_selection();
    void restart_audio_capture();
    // The capture's consumer (recording thread).
    void on_audio_data(const std::string& audio_data);
    void update_speech_status(bool is_speaking);
    // The overlay's clean-up: a capture that records stops.
    void stop_audio_capture();

    AudioCapture* audio_capture() const { return audio_capture_.get(); }
    bool has_vad_processor() const;
    const std::optional<Json>& input_devices() const { return input_devices_; }
    std::optional<bool> last_speech_state() const;
    std::size_t audio_buffer_size() const;

private:
    struct Core;

    std::shared_ptr<Core> core_;
    CaptureFactory capture_factory_;
    ProcessorFactory processor_factory_;
    std::unique_ptr<AudioCapture> audio_capture_;
    std::optional<Json> input_devices_;
};

// The island overlay as the path's window.
std::shared_ptr<LocalMicrophoneWindow> make_overlay_microphone_window(TransparentOverlay& overlay);

}  // namespace stelvane
