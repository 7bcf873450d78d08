/*
 * Turns microphone buffers into speech segments and tells the island page when speech starts or
 * stops. The capture hands each buffer to the shared Core, which asks the processor for a
 * decision, compares it with the last one and opens or closes a segment on a change. Core's mutex
 * separates the recording thread from the user-interface thread, and the capture reaches Core only
 * through a weak pointer. initialize_audio has to come before start_microphone_selection, which
 * gives up while there is no device list.
 */
#include "island/controller/overlay_local_microphone.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <cstdio>
#include <mutex>
#include <utility>

#include "app/helpers/localization.h"
#include "app/modules/audio_capture.h"
#include "app/modules/vad_processor.h"
#include "app/ui/microphone_selector.h"
#include "base/log.h"
#include "island/transparent_overlay.h"

namespace stelvane {

namespace {

// Expects a byte count of raw samples: 48000 bytes give "1.50", 4800 give "0.15".
std::string seconds_text(std::size_t bytes) {
    // 16000 samples a second, 2 bytes each, one channel.
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / 32000.0);
    return text;
}

}  // namespace

// Shared with the capture's recording thread, which may still be inside a
// buffer when the path is taken down: then the window is gone and the buffer
// is ignored.
struct OverlayLocalMicrophone::Core {
    // Guards the fields below once the constructor is done. It is not recursive: code that already
    // holds it must call Core's update_speech_status, because the outer class's method of that
    // name locks again and would deadlock.
    mutable std::mutex mutex;
    std::shared_ptr<LocalMicrophoneWindow> window;
    std::unique_ptr<VADProcessor> vad_processor;
    std::string audio_buffer;  // the speech segment being collected
    std::optional<bool> last_speech_state;

    // With the mutex held.
    void update_speech_status(bool is_speaking) {
        if (!window) return;
        if (!window->page_loaded()) {
            print_line("Page not loaded yet, can't update speech status");
            return;
        }
        try {
            window->run_page_script(SPEECH_SCRIPT);
            // Recorded only after the script was handed over. If the page is not loaded or the
            // call throws, the old state stays, so the next buffer with the same decision counts
            // as a change and tries again.
            last_speech_state = is_speaking;
        } catch (...) {
            print_line("Error updating speech status: " + current_exception_message());
        }
    }

    void on_audio_data(const std::string& audio_data) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!vad_processor || !window) return;
        try {
            const bool is_speech = vad_processor->is_speech(audio_data);
            // An empty optional differs from both true and false, so the very first buffer counts
            // as a change even when it is silent; the empty audio_buffer then keeps end_segment
            // from running.
            if (last_speech_state != is_speech) {
                if (is_speech) {
                    print_line("[VAD CAMBIO] \u25b6\ufe0f INICIO DE HABLA DETECTADO");
                    update_speech_status(true);
                    // Cleared before the append below, so the segment begins with the buffer that
                    // triggered the change. The silent buffer that ends a segment is not part of
                    // it.
                    audio_buffer.clear();
                } else {
                    print_line("[VAD CAMBIO] \u23f9\ufe0f FIN DE HABLA DETECTADO");
                    update_speech_status(false);
                    if (!audio_buffer.empty()) end_segment();
                }
            }
            if (is_speech) audio_buffer += audio_data;
        } catch (...) {
            // A throw from the processor costs this one buffer: the state and the collected
            // segment stay as they were, and nothing escapes into the recording thread.
            print_line("Error processing audio: " + current_exception_message());
        }
    }

    // Measured and logged only: the segment goes nowhere else.
    void end_segment() {
        const std::string segment = std::move(audio_buffer);
        // A moved-from string holds an unspecified value, so it is emptied explicitly before the
        // next segment.
        audio_buffer.clear();
        const std::string duration = seconds_text(segment.size());
        if (segment.size() >= MIN_SEGMENT_BYTES) {
            print_line("[VAD_PROCESS] Procesando segmento completo de habla: " + duration + "s");
            print_line("[VAD_PROCESS] \u2713 Audio procesado (" + duration + "s)");
        } else {
            print_line("[VAD_SKIP] Segmento demasiado corto (" + duration + "s < 0.1s), no se procesa");
        }
    }
};

OverlayLocalMicrophone::OverlayLocalMicrophone(std::shared_ptr<LocalMicrophoneWindow> window, CaptureFactory capture,
                                               ProcessorFactory processor)
    : core_(std::make_shared<Core>()), capture_factory_(std::move(capture)), processor_factory_(std::move(processor)) {
    core_->window = std::move(window);
    if (!capture_factory_) {
        capture_factory_ = [](std::function<void(const std::string&)> consumer) {
            return std::make_unique<AudioCapture>(std::move(consumer));
        };
    }
    if (!processor_factory_) processor_factory_ = [] { return std::make_unique<VADProcessor>(); };
}

OverlayLocalMicrophone::~OverlayLocalMicrophone() {
    try {
        // Runs before the mutex is taken: a buffer being handled at this moment needs that mutex
        // to finish.
        stop_audio_capture();
    } catch (...) {
        print_line("Error stopping audio capture: " + current_exception_message());
    }
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->window.reset();
}

void OverlayLocalMicrophone::initialize_audio() {
    // The window is copied out and the lock released at once. Holding it through a modal box would
    // block the recording thread in on_audio_data until the user answers.
    const auto window = [this] {
        std::lock_guard<std::mutex> lock(core_->mutex);
        return core_->window;
    }();
    if (!window) return;
    try {
        // The consumer may outlive this object inside the capture; with a weak pointer a late
        // buffer finds no Core and is dropped.
        std::weak_ptr<Core> weak = core_;
        audio_capture_ = capture_factory_([weak](const std::string& audio_data) {
            if (auto core = weak.lock()) core->on_audio_data(audio_data);
        });
        auto processor = processor_factory_();
        {
            std::lock_guard<std::mutex> lock(core_->mutex);
            core_->vad_processor = std::move(processor);
        }
        input_devices_ = audio_capture_->get_input_devices();
        if (input_devices_->empty()) window->show_warning(tr("dialog.warning_title"), tr("dialog.no_microphone"));
    } catch (...) {
        const std::string error = current_exception_message();
        print_line("Error initializing audio components: " + error);
        // An empty array marks the list as tried and failed, and start_microphone_selection then
        // returns before it opens the dialog.
        input_devices_ = Json::array();
        window->show_warning(tr("dialog.warning_title"), tr("dialog.audio_init_error", {{"error", error}}));
    }
}

void OverlayLocalMicrophone::start_microphone_selection() {
    // Recording stops before the dialog opens, so cancelling leaves the microphone off rather than
    // going back to the earlier device.
    if (audio_capture_) audio_capture_->stop_recording();
    if (!input_devices_ || input_devices_->empty()) {
        print_line("No microphone devices available");
        return;
    }
    const auto window = [this] {
        std::lock_guard<std::mutex> lock(core_->mutex);
        return core_->window;
    }();
    const std::optional<int> chosen = window ? window->choose_microphone(*input_devices_) : std::nullopt;
    if (chosen && audio_capture_) {
        audio_capture_->start_recording(*chosen);
        // Starts the page and the state from silence. With the state at false, a silent buffer
        // that follows is no change and runs no second script.
        update_speech_status(false);
        print_line("Started recording from device index: " + std::to_string(*chosen));
    } else {
        print_line("No microphone selected, audio capture disabled");
    }
}

void OverlayLocalMicrophone::restart_audio_capture() {
    if (audio_capture_) audio_capture_->stop_recording();
    start_microphone_selection();
}

void OverlayLocalMicrophone::on_audio_data(const std::string& audio_data) {
    core_->on_audio_data(audio_data);
}

void OverlayLocalMicrophone::update_speech_status(bool is_speaking) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->update_speech_status(is_speaking);
}

void OverlayLocalMicrophone::stop_audio_capture() {
    if (audio_capture_) audio_capture_->stop_recording();
}

bool OverlayLocalMicrophone::has_vad_processor() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->vad_processor != nullptr;
}

std::optional<bool> OverlayLocalMicrophone::last_speech_state() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->last_speech_state;
}

std::size_t OverlayLocalMicrophone::audio_buffer_size() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->audio_buffer.size();
}

// ---- The island overlay as the path's window.

namespace {

class OverlayMicrophoneWindow final : public LocalMicrophoneWindow {
public:
    explicit OverlayMicrophoneWindow(TransparentOverlay& overlay) : overlay_(&overlay) {}

    // The recording thread gets here with Core's mutex held, so the lock order is Core's mutex
    // first, then mutex_. Taking them the other way round could deadlock.
    bool page_loaded() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return overlay_ && overlay_->page_loaded();
    }
    void run_page_script(const std::string& script) override {
        QPointer<TransparentOverlay> overlay;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            overlay = overlay_;
        }
        const QString source = QString::fromStdString(script);
        // Queued on the application object, so the caller returns before the script has run. The
        // overlay or its view can disappear in between, which is why both are checked again inside
        // the lambda.
        QMetaObject::invokeMethod(
            qApp,
            [overlay, source] {
                if (!overlay || !overlay->web_view()) return;
                overlay->web_view()->page()->runJavaScript(source, QWebEngineScript::MainWorld);
            },
            Qt::QueuedConnection);
    }
    std::optional<int> choose_microphone(const Json& devices) override {
        return MicrophoneSelector::get_microphone(overlay_.data(), devices);
    }
    void show_warning(const std::string& title, const std::string& message) override {
        QMessageBox::warning(nullptr, QString::fromStdString(title), QString::fromStdString(message));
    }

private:
    mutable std::mutex mutex_;
    QPointer<TransparentOverlay> overlay_;
};

}  // namespace

// The returned window does not own the overlay; its guarded pointer turns null when the overlay is
// destroyed.
std::shared_ptr<LocalMicrophoneWindow> make_overlay_microphone_window(TransparentOverlay& overlay) {
    return std::make_shared<OverlayMicrophoneWindow>(overlay);
}

}  // namespace stelvane
