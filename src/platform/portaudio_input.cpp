/*
 * Records through PortAudio behind the AudioInputBackend interface. Listing devices is left to a
 * probe, while open_input opens the stream and pairs it with a heap StreamContext that PortAudio
 * hands back to on_input on its audio thread. Errors become AudioDeviceProbeError on the calling
 * side; exceptions on the audio thread are swallowed. initialize() has to come before opening, as
 * PortAudio needs its library initialised.
 */
#include <portaudio.h>

#include <string>
#include <utility>

#include "platform/audio_input.h"

namespace stelvane {

namespace {

void check(PaError err, const char* what) {
    if (err != paNoError) throw AudioDeviceProbeError(std::string(what) + ": " + Pa_GetErrorText(err));
}

PaSampleFormat pa_format(AudioSampleFormat format) {
    switch (format) {
        case AudioSampleFormat::Int32:
            return paInt32;
        case AudioSampleFormat::Float32:
            return paFloat32;
        case AudioSampleFormat::Int16:
            break;
    }
    return paInt16;
}

// What the audio thread reads: fixed while the stream exists.
struct StreamContext {
    AudioInputCallback callback;
    std::size_t bytes_per_frame = 0;
};

int on_input(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
             void* user) noexcept {
    const auto* context = static_cast<const StreamContext*>(user);
    // With two Int16 channels bytes_per_frame is 2 * 2 = 4, so 480 frames reach the callback as
    // 1920 bytes. A null input buffer is skipped and the stream goes on.
    if (input && context->callback) {
        try {
            context->callback(input, frames * context->bytes_per_frame);
        } catch (...) {
            // Nothing may leave the audio thread; the buffer is lost.
        }
    }
    return paContinue;
}

class PortAudioInputStream final : public AudioInputStream {
public:
    PortAudioInputStream(PaStream* stream, std::unique_ptr<StreamContext> context)
        : stream_(stream), context_(std::move(context)) {}
    // The body runs before context_ is destroyed, so the stream is closed while its context still
    // exists. The result is ignored because a destructor must not throw.
    ~PortAudioInputStream() override {
        if (stream_) Pa_CloseStream(stream_);
    }

    bool is_active() override {
        if (!stream_) return false;
        // 1 means running, 0 stopped, and a negative number is an error code.
        const PaError active = Pa_IsStreamActive(stream_);
        if (active < 0) check(active, "Pa_IsStreamActive");
        return active == 1;
    }
    void start() override { check(Pa_StartStream(live("Pa_StartStream")), "Pa_StartStream"); }
    // Aborted rather than drained: a capture device that stopped delivering
    // (unplugged, or a source with no data) keeps a draining stop waiting for
    // ever, and the input still buffered is of no use to anyone.
    void stop() override { check(Pa_AbortStream(live("Pa_AbortStream")), "Pa_AbortStream"); }
    void close() override {
        // Cleared first, so a second close() does nothing and, when closing fails, the destructor
        // does not close the same stream again.
        PaStream* stream = std::exchange(stream_, nullptr);
        if (stream) check(Pa_CloseStream(stream), "Pa_CloseStream");
    }

private:
    // Guards start() and stop() after close(), when PortAudio would otherwise be given a null
    // stream.
    PaStream* live(const char* what) const {
        if (!stream_) throw AudioDeviceProbeError(std::string(what) + ": the stream is closed");
        return stream_;
    }

    PaStream* stream_;
    std::unique_ptr<StreamContext> context_;
};

class PortAudioInputBackend final : public AudioInputBackend {
public:
    void initialize() override { probe_->initialize(); }
    int device_count() override { return probe_->device_count(); }
    AudioDeviceInfo device_info(int index) override { return probe_->device_info(index); }
    void terminate() override { probe_->terminate(); }

    int default_input_device() override {
        const PaDeviceIndex index = Pa_GetDefaultInputDevice();
        if (index == paNoDevice) throw AudioDeviceProbeError("No Default Input Device Available");
        return index;
    }

    std::unique_ptr<AudioInputStream> open_input(const AudioInputParameters& parameters,
                                                 AudioInputCallback callback) override {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(parameters.device_index);
        if (!info) throw AudioDeviceProbeError("Invalid device index " + std::to_string(parameters.device_index));
        PaStreamParameters input{};
        input.device = parameters.device_index;
        input.channelCount = parameters.channels;
        input.sampleFormat = pa_format(parameters.format);
        input.suggestedLatency = info->defaultLowInputLatency;
        auto context = std::make_unique<StreamContext>();
        context->callback = std::move(callback);
        context->bytes_per_frame = bytes_per_sample(parameters.format) * static_cast<std::size_t>(parameters.channels);
        PaStream* stream = nullptr;
        // PortAudio keeps the raw context pointer. Moving the unique_ptr into the stream object
        // leaves the StreamContext at the same address; when opening fails, the exception frees it
        // with no stream left to use it.
        check(Pa_OpenStream(&stream, &input, nullptr, parameters.sample_rate, parameters.frames_per_buffer, paNoFlag,
                            &on_input, context.get()),
              "Pa_OpenStream");
        return std::make_unique<PortAudioInputStream>(stream, std::move(context));
    }

private:
    std::unique_ptr<AudioDeviceProbe> probe_ = make_portaudio_device_probe();
};

}  // namespace

// Must agree with pa_format: open_input multiplies this by the channel count, so a wrong width
// would give the callback a wrong byte count.
std::size_t bytes_per_sample(AudioSampleFormat format) {
    return format == AudioSampleFormat::Int16 ? 2 : 4;
}

std::shared_ptr<AudioInputBackend> make_portaudio_input_backend() {
    return std::make_shared<PortAudioInputBackend>();
}

}  // namespace stelvane
