/*
 * Runs one dictation session at a time, from permission checks to the restored default input.
 * start() builds the recogniser, request and delegate, starts the task and then an engine whose
 * tap appends microphone buffers to the request; transcripts come back through the delegate and
 * macos_dispatch_to_main. A watchdog follows each successful engine start and, when no buffer has
 * arrived, replaces the engine alone while request and task carry on. stop() takes everything down
 * in a fixed order and is also the first step of start() and the work of the destructor.
 */
#include "macos/macos_voice_dictation.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "app/modules/voice_dictation_error.h"
#include "base/guard.h"
#include "base/log.h"
#include "base/text.h"
#include "macos/macos_permissions.h"

namespace stelvane {

namespace {

// "%.0f" of the log lines.
std::string whole(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", value);
    return buf;
}

}  // namespace

void macos_dispatch_to_main(MacScheduler& scheduler, std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    // The post gets a copy of fn, so the original is still there if posting throws. The fallback
    // call stands outside the try: an error of fn itself then reaches the caller instead of being
    // logged as a failed hand-off.
    bool posted = false;
    try {
        scheduler.post(fn);
        posted = true;
    } catch (...) {
        log_debug("[voice] hand-off to the user-interface thread failed: %s", {current_exception_message()});
    }
    if (!posted) fn();
}

MacDictationDeps system_mac_dictation_deps() {
    MacDictationDeps deps;
    deps.platform = system_mac_speech_platform();
    std::shared_ptr<MacPermissionApi> api = make_system_permission_api();
    // Without the privacy frameworks the dependencies can still be built; the error comes when a
    // session first asks for access.
    auto permissions = api ? std::make_shared<MacPermissions>(api) : nullptr;
    deps.request_microphone_access = [permissions] {
        if (!permissions) throw std::runtime_error("no macOS privacy frameworks");
        return permissions->request_microphone_access();
    };
    deps.ensure_speech_authorization = [permissions] {
        if (!permissions) throw std::runtime_error("no macOS privacy frameworks");
        permissions->ensure_speech_authorization();
    };
    deps.core_audio = system_core_audio_devices();
    deps.scheduler = qt_mac_scheduler();
    return deps;
}

MacOSVoiceDictation::MacOSVoiceDictation(VoiceTextCallback on_partial, VoiceTextCallback on_final,
                                         VoiceTextCallback on_error, MacDictationDeps deps)
    : on_partial_(std::move(on_partial)),
      on_final_(std::move(on_final)),
      on_error_(std::move(on_error)),
      deps_(std::move(deps)) {}

MacOSVoiceDictation::~MacOSVoiceDictation() {
    guarded("macOS dictation teardown", [this] { stop(); });
}

void MacOSVoiceDictation::start(const std::string& lang, const std::optional<std::string>& device_id) {
    // Ends a running session first, which also puts back a default input that session had
    // switched, before the new one saves its own.
    stop();
    // A fresh object for each session: a late buffer of the previous tap marks the old one and
    // cannot pass for sound in this session.
    tap_ = std::make_shared<TapShared>();
    device_id_ = device_id.value_or(std::string());
    engine_attempt_ = 0;
    current_sample_rate_ = 0.0;
    if (!deps_.platform) throw std::runtime_error("no macOS speech frameworks");
    if (!deps_.request_microphone_access()) throw VoiceDictationError(voice_error::NOT_ALLOWED);
    deps_.ensure_speech_authorization();
    if (!device_id_.empty()) {
        // The engine records from the system's default input: the switch
        // comes before any engine exists.
        core_audio_ = deps_.core_audio();
        // The old default is read before the switch, as it could not be recovered afterwards. If a
        // later step throws, the saved id stays in the member and the next stop() or the
        // destructor restores it.
        saved_default_input_ = core_audio_->get_default_input_device_id();
        if (!core_audio_->bind_audio_engine_input(device_id_)) {
            // The switch failed, so the saved id is dropped and a later stop() leaves the system's
            // default alone.
            saved_default_input_.reset();
            throw VoiceDictationError(voice_error::DEVICE_UNAVAILABLE);
        }
    }
    recognizer_ = deps_.platform->make_recognizer(lang);
    if (!recognizer_ || !recognizer_->is_available()) throw VoiceDictationError(voice_error::NOT_SUPPORTED);
    request_ = deps_.platform->make_request();
    request_->set_should_report_partial_results(true);
    if (request_->responds_to_task_hint()) request_->set_task_hint(1);
    std::shared_ptr<MacScheduler> scheduler = deps_.scheduler;
    // The delegate's dispatch holds the scheduler and not this object, so it still works for a
    // transcript that arrives after the backend is gone.
    delegate_ = std::make_shared<RecognitionDelegate>(
        [scheduler](std::function<void()> fn) { macos_dispatch_to_main(*scheduler, std::move(fn)); });
    delegate_->set_user_stopped(false);
    // The callbacks are in place before the task starts, because results may arrive from another
    // thread as soon as it runs.
    delegate_->set_callbacks(on_partial_, on_final_, on_error_);
    task_ = recognizer_->start_task(request_, delegate_);
    start_engine_attempt();
}

// Shared by start() and the watchdog. Each call counts one attempt, makes a new engine and
// connects it to the existing request, so the recogniser sees one continuous stream across
// rebuilds.
void MacOSVoiceDictation::start_engine_attempt() {
    ++engine_attempt_;
    tap_->attempt.store(engine_attempt_);
    engine_ = deps_.platform->make_engine();
    if (!device_id_.empty()) engine_->reset();
    const MacAudioFormat format = engine_->input_format();
    // A rate of zero or less means the input has no usable format, so the attempt ends before a
    // tap is installed.
    if (format.sample_rate <= 0) {
        throw VoiceDictationError(voice_error::START_FAILED, "invalid audio input format");
    }
    current_sample_rate_ = format.sample_rate;
    // The tap captures these two references instead of this object: a buffer delivered during
    // teardown then finds both still alive.
    std::shared_ptr<TapShared> tap = tap_;
    std::shared_ptr<MacRecognitionRequest> request = request_;
    // Audio engine thread: the flag, one log line and the append, nothing more.
    engine_->install_tap(0, 1024, [tap, request](const MacAudioBuffer& buffer) {
        // exchange returns the previous value, so the first buffer gets false and logs, and the
        // following ones get true and go straight to the append. The same flag tells the watchdog
        // that sound has arrived.
        if (!tap->first_buffer_received.exchange(true)) {
            log_info("[voice] first audio buffer frames=%s sr=%s (intento %d)",
                     {buffer.frame_length(), whole(buffer.sample_rate()), tap->attempt.load()});
        }
        request->append_audio_buffer(buffer);
    });
    engine_->prepare();
    std::optional<std::string> error;
    if (!engine_->start(&error)) {
        const std::string text = error.value_or("unknown");
        log_error("[voice] AVAudioEngine start failed: %s", {text});
        stop();
        // The engine gives its reason as text, so the code is chosen by words: "Permission denied"
        // becomes "permission denied" and gives NOT_ALLOWED, while "unknown" gives START_FAILED
        // with the text attached.
        const std::string lower = unicode_lower(text);
        if (text_contains(lower, "permission") || text_contains(lower, "denied")) {
            throw VoiceDictationError(voice_error::NOT_ALLOWED);
        }
        throw VoiceDictationError(voice_error::START_FAILED, text);
    }
    log_info("[voice] engine started sampleRate=%s channels=%s (intento %d, tap=native)",
             {whole(format.sample_rate), format.channels, engine_attempt_});
    schedule_audio_watchdog();
}

void MacOSVoiceDictation::schedule_audio_watchdog() {
    cancel_audio_watchdog();
    // The timer is this object's and goes with it, so the callback never
    // outlives it.
    audio_watchdog_ = deps_.scheduler->start_timer(deps_.watchdog_ms, [this] { on_watchdog_timeout(); });
}

void MacOSVoiceDictation::cancel_audio_watchdog() {
    // The member is emptied before the cancel, so a repeated call finds nothing to do, and the
    // timer is destroyed here even if cancel throws.
    std::unique_ptr<MacTimer> timer = std::move(audio_watchdog_);
    if (!timer) return;
    try {
        timer->cancel();
    } catch (...) {
    }
}

void MacOSVoiceDictation::on_watchdog_timeout() {
    // Nothing to do once a buffer has arrived or the session has lost its engine.
    if (!tap_ || tap_->first_buffer_received.load() || !engine_) return;
    // Attempts 1, 2 and 3 lead to a rebuild and attempt 4 to the error below. With the default
    // 2500 ms each, a silent microphone is reported after about 10 seconds of waiting.
    if (engine_attempt_ < MAX_ENGINE_ATTEMPTS) {
        log_warning("[voice] sin audio (intento %d, sr=%s) — reconstruyendo engine para forzar perfil de micrófono",
                    {engine_attempt_, whole(current_sample_rate_)});
        teardown_engine();
        try {
            start_engine_attempt();
        } catch (...) {
            // A rebuild that fails ends the session here: stopped, and
            // reported once, so it never counts as running without an engine.
            log_exception("[voice] engine rebuild failed: %s", {current_exception_message()});
            // Copied to a local because the call may destroy this object, and the member function
            // with it, while the callback is still running.
            const VoiceTextCallback on_error = on_error_;
            stop();
            on_error(voice_error::START_FAILED);  // may drop this object
        }
        return;
    }
    log_error("[voice] mic sin audio tras %d intentos (sampleRate=%s device=%s)",
              {engine_attempt_, whole(current_sample_rate_), device_id_.empty() ? std::string("default") : device_id_});
    // The owner's failure handler stops (and may drop) this object.
    const VoiceTextCallback on_error = on_error_;
    on_error(voice_error::NO_AUDIO_INPUT);
}

// Drops the engine between attempts. Unlike stop() it leaves request, task, delegate and the
// switched input alone, since the next engine needs them.
void MacOSVoiceDictation::teardown_engine() {
    cancel_audio_watchdog();
    std::unique_ptr<MacAudioEngine> engine = std::move(engine_);
    if (engine) {
        // The tap goes before the engine stops, and each step has its own try so that a failed
        // removal does not leave the engine running.
        try {
            engine->remove_tap(0);
        } catch (...) {
            log_exception("[voice] removeTap failed (teardown)");
        }
        try {
            engine->stop();
        } catch (...) {
            log_exception("[voice] engine stop failed (teardown)");
        }
    }
}

// May be called at any time and repeatedly: each part is tested before use and emptied afterwards.
void MacOSVoiceDictation::stop() {
    cancel_audio_watchdog();
    if (tap_) tap_->first_buffer_received.store(false);
    // Set before the audio ends, so that a task finishing unsuccessfully because of this stop is
    // not reported as a recognition error.
    if (delegate_) delegate_->set_user_stopped(true);
    std::unique_ptr<MacAudioEngine> engine = std::move(engine_);
    if (engine) {
        try {
            engine->remove_tap(0);
        } catch (...) {
            log_exception("[voice] removeTap failed");
        }
        try {
            engine->stop();
        } catch (...) {
            log_exception("[voice] engine stop failed");
        }
    }
    if (request_) {
        try {
            // By now the tap has been removed and the engine stopped, so the end of the audio
            // follows the last appended buffer.
            request_->end_audio();
        } catch (...) {
            log_exception("[voice] endAudio failed");
        }
    }
    // Ending the audio lets the task finish with what it heard; its last
    // final transcript still needs the delegate, kept until the finish.
    if (delegate_) delegate_->retain_until_finished(task_);
    // These drop the backend's own references; a task that has not finished lives on through the
    // delegate, which now holds both it and itself.
    request_.reset();
    task_.reset();
    recognizer_.reset();
    delegate_.reset();
    // Restored last, when no engine records from the input any more. The member is cleared first,
    // so a second stop() does not overwrite a default the user has chosen since.
    if (saved_default_input_) {
        const std::optional<std::uint32_t> saved = saved_default_input_;
        saved_default_input_.reset();
        if (core_audio_) core_audio_->restore_default_input_device_id(saved);
    }
}

// Tries three sources in turn and moves on when one throws or gives nothing: Core Audio, the
// discovery session, then the plain device list.
std::vector<MicrophoneEntry> macos_list_audio_input_devices(const MacDictationDeps& deps) {
    try {
        if (deps.core_audio) {
            std::vector<MicrophoneEntry> list = deps.core_audio()->list_coreaudio_input_devices();
            if (!list.empty()) return list;
        }
    } catch (...) {
        log_debug("[voice] Core Audio device list failed");
        log_debug("%s", {current_exception_text()});
    }
    std::vector<MicrophoneEntry> out;
    std::set<std::string> seen;
    auto add_device = [&](const MacCaptureDevice& device) {
        const std::string id = device.unique_id.value_or(std::string());
        // The id is what start() later receives, so an entry without one is useless; of two
        // devices with the same id the first is kept.
        if (id.empty() || seen.count(id)) return;
        const std::string name = device.localized_name.value_or(std::string());
        seen.insert(id);
        out.push_back(MicrophoneEntry{id, name.empty() ? "Micrófono" : name});
    };
    if (!deps.platform || !deps.platform->capture_available()) return out;
    try {
        for (const MacCaptureDevice& d : deps.platform->discovery_devices()) add_device(d);
    } catch (...) {
        log_debug("[voice] discovery session fallback");
        log_debug("%s", {current_exception_text()});
    }
    // Tests the list and not the failure: devices added before the discovery session threw are
    // kept, and the second query is skipped.
    if (out.empty()) {
        try {
            for (const MacCaptureDevice& d : deps.platform->audio_devices()) add_device(d);
        } catch (...) {
            log_exception("[voice] macOS list devices failed");
        }
    }
    return out;
}

DictationBackendEntry macos_dictation_backend_entry() {
    return DictationBackendEntry{
        [](VoiceTextCallback on_partial, VoiceTextCallback on_final, VoiceTextCallback on_error) {
            return std::make_unique<MacOSVoiceDictation>(std::move(on_partial), std::move(on_final),
                                                         std::move(on_error));
        },
        [] { return macos_list_audio_input_devices(); }};
}

}  // namespace stelvane
