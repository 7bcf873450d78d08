/*
 * Judges a buffer by cutting it into whole frames, asking the detector about each, and turning the
 * share of speech frames into one verdict. That verdict feeds two run counters, which count
 * buffers and not frames, and the speaking state flips once a run is long enough. The state
 * carries over from call to call, so buffers must come in stream order. Members are written after
 * the last detector call, which is why a throwing detector changes nothing.
 */
#include "app/modules/vad_processor.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/modules/webrtc_vad.h"
#include "base/log.h"

namespace stelvane {

namespace {

class WebRtcVad final : public VoiceActivityDetector {
public:
    explicit WebRtcVad(int mode) : handle_(WebRtcVad_Create()) {
        if (!handle_ || WebRtcVad_Init(handle_) != 0) throw std::runtime_error("WebRTC VAD could not be created");
        // Set after the init call, because WebRtcVad_Init puts the handle back into its default
        // mode.
        if (WebRtcVad_set_mode(handle_, mode) != 0) throw std::invalid_argument("invalid VAD mode");
    }
    ~WebRtcVad() override { WebRtcVad_Free(handle_); }
    // The handle is a raw pointer freed in the destructor, so a copy would free it twice.
    WebRtcVad(const WebRtcVad&) = delete;
    WebRtcVad& operator=(const WebRtcVad&) = delete;

    bool is_speech(const std::int16_t* frame, std::size_t samples, int sample_rate) override {
        const int verdict = WebRtcVad_Process(handle_, sample_rate, frame, samples);
        // The library answers -1 for a sample rate or frame length it does not accept; frames must
        // last 10, 20 or 30 ms.
        if (verdict < 0) throw std::runtime_error("Error while processing frame");
        return verdict == 1;
    }

private:
    VadInst* handle_;
};

std::string two_decimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

}  // namespace

std::unique_ptr<VoiceActivityDetector> make_webrtc_vad(int mode) {
    return std::make_unique<WebRtcVad>(mode);
}

// The frame size is counted in samples, not bytes: 16000 Hz at 30 ms gives 480.
VADProcessor::VADProcessor(int sample_rate, int frame_duration_ms, int /*padding_ms*/, int vad_mode,
                           std::unique_ptr<VoiceActivityDetector> detector)
    : sample_rate_(sample_rate),
      frame_duration_ms_(frame_duration_ms),
      vad_(detector ? std::move(detector) : make_webrtc_vad(vad_mode)),
      frame_size_(static_cast<int>(static_cast<double>(sample_rate) * frame_duration_ms / 1000.0)) {
    print_line("VAD simplificado: mode=" + std::to_string(vad_mode) + ", sample_rate=" + std::to_string(sample_rate_) +
               "Hz, frame_duration=" + std::to_string(frame_duration_ms_) + "ms");
    print_line("Umbrales VAD: activación=" + std::to_string(speech_threshold) +
               " frames, desactivación=" + std::to_string(silence_threshold) + " frames");
}

bool VADProcessor::is_speech(std::string_view audio_data) {
    if (audio_data.size() % 2 != 0) throw std::invalid_argument("buffer size must be a multiple of 2 bytes");
    // Copied out so the samples are aligned whatever the buffer's address;
    // the machines this runs on are little-endian, as the samples are.
    std::vector<std::int16_t> samples(audio_data.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), audio_data.data(), audio_data.size());
    // A size of zero or below yields no frames, so the buffer counts as silence and nothing is
    // divided by zero.
    const std::size_t size = frame_size_ > 0 ? static_cast<std::size_t>(frame_size_) : 0;
    // Samples short of a whole frame at the end are not judged or carried over: 1000 samples at a
    // size of 480 give 2 frames and leave 40 out.
    const std::size_t frames = size ? samples.size() / size : 0;
    std::size_t speech_frames = 0;
    for (std::size_t i = 0; i < frames; ++i) speech_frames += vad_->is_speech(&samples[i * size], size, sample_rate_);
    const double ratio = frames ? static_cast<double>(speech_frames) / static_cast<double>(frames) : 0.0;
    last_ratio_ = ratio;

    const bool previous = is_speaking_;
    // The comparison is strict: 1 speech frame in 5 is exactly the threshold and counts as
    // silence, 2 in 5 as speech.
    if (ratio > speech_ratio_threshold) {
        ++consecutive_speech_frames_;
        consecutive_silence_frames_ = 0;
        if (!is_speaking_ && consecutive_speech_frames_ >= speech_threshold) {
            print_line("[VAD_DEBUG] Activando habla: ratio=" + two_decimals(ratio) +
                       ", frames consecutivos=" + std::to_string(consecutive_speech_frames_));
        }
    } else {
        ++consecutive_silence_frames_;
        // One buffer of the other kind restarts a run: after 7 silent buffers a speech buffer sets
        // the silence count to 0, and speaking stays on for at least 8 more.
        consecutive_speech_frames_ = 0;
        if (is_speaking_ && consecutive_silence_frames_ >= silence_threshold) {
            print_line("[VAD_DEBUG] Desactivando habla: ratio=" + two_decimals(ratio) +
                       ", frames silencio=" + std::to_string(consecutive_silence_frames_));
        }
    }
    if (!is_speaking_ && consecutive_speech_frames_ >= speech_threshold) {
        is_speaking_ = true;
    } else if (is_speaking_ && consecutive_silence_frames_ >= silence_threshold) {
        is_speaking_ = false;
    }
    if (is_speaking_ != previous) {
        print_line(is_speaking_ ? "[VAD_STATE] ▶️ HABLA ACTIVADA - ratio=" + two_decimals(ratio)
                                : "[VAD_STATE] ⏹️ HABLA DESACTIVADA - ratio=" + two_decimals(ratio));
    }
    return is_speaking_;
}

}  // namespace stelvane
