#pragma once
// Speech or silence for a stream of 16-bit mono microphone buffers: each
// buffer is cut into detector frames, the WebRTC voice-activity detector
// judges every frame, a buffer whose share of speech frames is above 0.2 is
// speech, and the verdicts are debounced (speech on after 2 speech buffers in
// a row, off after 8 silent ones). One thread at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace stelvane {

// Judges one frame; throws when it cannot.
class VoiceActivityDetector {
public:
    virtual ~VoiceActivityDetector() = default;
    virtual bool is_speech(const std::int16_t* frame, std::size_t samples, int sample_rate) = 0;
};

// The WebRTC detector in an aggressiveness mode (0 to 3).
std::unique_ptr<VoiceActivityDetector> make_webrtc_vad(int mode);

class VADProcessor final {
public:
    static constexpr int speech_threshold = 2;
    static constexpr int silence_threshold = 8;
    static constexpr double speech_ratio_threshold = 0.2;

    // padding_ms is accepted and has no effect. detector: none gives the WebRTC detector in vad_mode.
    explicit VADProcessor(int sample_rate = 16000, int frame_duration_ms = 30, int padding_ms = 300, int vad_mode = 3,
                          std::unique_ptr<VoiceActivityDetector> detector = nullptr);

    // The debounced state after one buffer of raw little-endian 16-bit
    // samples. Throws std::invalid_argument for an odd byte count, and the
    // detector's failure; either way the state is left as it was.
    bool is_speech(std::string_view audio_data);

    bool is_speaking() const { return is_speaking_; }
    std::int64_t consecutive_speech_frames() const { return consecutive_speech_frames_; }
    std::int64_t consecutive_silence_frames() const { return consecutive_silence_frames_; }
    int frame_size() const { return frame_size_; }
    // The share of speech frames in the last buffer judged.
    double last_ratio() const { return last_ratio_; }

private:
    const int sample_rate_;
    const int frame_duration_ms_;
    std::unique_ptr<VoiceActivityDetector> vad_;
    const int frame_size_;
    bool is_speaking_ = false;
    std::int64_t consecutive_speech_frames_ = 0;
    std::int64_t consecutive_silence_frames_ = 0;
    double last_ratio_ = 0.0;
};

}  // namespace stelvane
