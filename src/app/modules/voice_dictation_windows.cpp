/*
 * Runs continuous speech recognition on a worker thread and hands its texts to the owner's
 * callbacks. A start first ends the earlier session and switches the microphone if one was chosen,
 * then waits while the worker picks a language, attaches the handlers and starts the session.
 * Texts arrive on platform threads, are stripped there and posted to the user-interface thread.
 * Core is the state these threads share: its mutex guards the epoch, recognizer, session and
 * tokens. The epoch read by start travels with the start job and each posted text, so a stop makes
 * them stale by raising it.
 */
#include "app/modules/voice_dictation_windows.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "app/modules/voice_debug.h"
#include "app/modules/voice_dictation_error.h"
#include "app/modules/voice_dictation_windows_support.h"
#include "app/modules/voice_locale.h"
#include "app/modules/voice_worker_loop.h"
#include "base/guard.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/speech_runtime.h"

namespace stelvane {

using voice_dictation_windows::_dispatch_to_main;
using voice_dictation_windows::_open_speech_privacy_settings;
using voice_dictation_windows::_oserror_hresult;

// Jobs hold it through a shared_ptr, handlers and posted texts through a weak_ptr. The three
// callbacks are set in the constructor and then only read, which is why they are read without the
// mutex.
struct WindowsVoiceDictation::Core {
    VoiceTextCallback on_partial;
    VoiceTextCallback on_final;
    VoiceTextCallback on_error;

    // Written on the caller's thread and the worker, read on platform threads.
    std::atomic<bool> running{false};

    // Not recursive: code that already holds it must compare the epoch directly instead of calling
    // current().
    std::mutex mutex;
    // Bumped by every stop: a job or a delivery of an earlier epoch is stale and
    // does nothing, so after stop returns nothing of that session reaches a page.
    std::uint64_t epoch = 0;
    std::shared_ptr<SpeechRecognizer> recognizer;
    std::shared_ptr<SpeechContinuousSession> session;
    // A token is present only while its handler still has to be removed; nullopt means there is
    // nothing to detach.
    std::optional<SpeechHandlerToken> hypothesis_token;
    std::optional<SpeechHandlerToken> result_token;

    // On a new backend the epoch is 0; the stop inside the first start makes it 1, and that
    // session works with 1. The next stop makes it 2, so current(1) is false from then on. The
    // lock is gone when this returns, so a step that must be atomic with the check needs its own
    // locked comparison.
    bool current(std::uint64_t e) {
        std::lock_guard<std::mutex> lock(mutex);
        return epoch == e;
    }
};

namespace {

using Core = WindowsVoiceDictation::Core;

// Thrown inside a job whose session was stopped meanwhile; nobody waits for it.
struct StaleJob {};

// Limits only what is written to the logs; the callbacks receive the whole stripped text.
constexpr std::size_t TEXT_CUT = 120;

// An error that carries no HRESULT never counts as a privacy refusal.
bool is_privacy_code(const std::optional<std::int32_t>& code) {
    return code && SPEECH_PRIVACY_HRESULTS.count(*code) > 0;
}

void throw_if_stale(Core& core, std::uint64_t epoch) {
    if (!core.current(epoch)) throw StaleJob{};
}

// UI thread (through the relay). Runs the callback only while the session that
// produced the text is still the backend's current one.
void deliver(const std::weak_ptr<Core>& weak, std::uint64_t epoch, VoiceTextCallback Core::*which,
             const std::string& text) {
    const auto core = weak.lock();
    if (!core || !core->current(epoch)) return;
    // The mutex is not held while the callback runs, so a callback that leads to stop, which locks
    // the same mutex, does not deadlock here.
    const VoiceTextCallback callback = (*core).*which;
    if (callback) callback(text);
}

void post_delivery(const std::weak_ptr<Core>& weak, std::uint64_t epoch, VoiceTextCallback Core::*which,
                   std::string text) {
    // The epoch is tested when the posted call runs, not here, so a text already queued when stop
    // is called is still dropped.
    _dispatch_to_main([weak, epoch, which, text = std::move(text)] { deliver(weak, epoch, which, text); });
}

// Platform thread.
void on_hypothesis(const std::weak_ptr<Core>& weak, std::uint64_t epoch, const std::optional<std::string>& raw) {
    try {
        const std::string text = py_strip(raw.value_or(std::string()));
        if (text.empty()) return;
        const std::string cut = cut_code_points(text, TEXT_CUT);
        voice_dbg("win partial: %s", {cut});
        log_debug("[voice] partial: %s", {cut});
        post_delivery(weak, epoch, &Core::on_partial, text);
    } catch (...) {
        log_exception("[voice] hypothesis handler failed");
    }
}

// Platform thread.
void on_result(const std::weak_ptr<Core>& weak, std::uint64_t epoch, const std::optional<SpeechResult>& result) {
    try {
        // A missing result, or one that is blank after stripping, produces no callback at all.
        if (!result) return;
        const std::string text = py_strip(result->text.value_or(std::string()));
        if (text.empty()) return;
        const std::string cut = cut_code_points(text, TEXT_CUT);
        if (result->status == SpeechResultStatus::Success) {
            voice_dbg("win final: %s", {cut});
            log_info("[voice] final: %s", {cut});
            post_delivery(weak, epoch, &Core::on_final, text);
        } else {
            // Text whose status is not Success is still shown, but as a partial, so the page does
            // not take it as final.
            const char* status = speech_result_status_name(result->status);
            voice_dbg("win result status=%s text=%s", {status, cut});
            log_debug("[voice] partial result (%s): %s", {status, cut});
            post_delivery(weak, epoch, &Core::on_partial, text);
        }
    } catch (...) {
        log_exception("[voice] result handler failed");
    }
}

// Platform thread. A session that ends while the user has not stopped it would
// leave the page listening for ever; it is reported as a recognition error, so
// the facade ends the session and the page hears about it.
void on_completed(const std::weak_ptr<Core>& weak, std::uint64_t epoch, SpeechResultStatus status) {
    guarded("voice completed handler", [&] {
        const auto core = weak.lock();
        // A stop raises the epoch before it ends the session, so a completion caused by that stop
        // is not reported as an error.
        if (!core || !core->running || !core->current(epoch)) return;
        const char* name = speech_result_status_name(status);
        voice_dbg("win session completed status=%s", {name});
        log_warning("[voice] continuous session completed: %s", {name});
        post_delivery(weak, epoch, &Core::on_error, voice_error::RECOGNITION_ERROR);
    });
}

// Worker thread (start job), atomically with the staleness check.
void attach_handlers(const std::shared_ptr<Core>& core, std::uint64_t epoch) {
    std::lock_guard<std::mutex> lock(core->mutex);
    if (core->epoch != epoch || !core->recognizer || !core->session) return;
    // The handlers hold Core weakly because Core owns the recognizer and session they are attached
    // to; a strong capture would close an ownership cycle.
    const std::weak_ptr<Core> weak = core;
    core->hypothesis_token = core->recognizer->add_hypothesis_handler(
        [weak, epoch](const std::optional<std::string>& text) { on_hypothesis(weak, epoch, text); });
    core->result_token = core->session->add_result_handler(
        [weak, epoch](const std::optional<SpeechResult>& result) { on_result(weak, epoch, result); });
    // Never removed: it tests the epoch itself.
    core->session->add_completed_handler(
        [weak, epoch](SpeechResultStatus status) { on_completed(weak, epoch, status); });
}

// Worker (stop job) or caller's thread; repeatable.
void detach_handlers(Core& core) {
    std::shared_ptr<SpeechRecognizer> recognizer;
    std::shared_ptr<SpeechContinuousSession> session;
    std::optional<SpeechHandlerToken> hypothesis_token;
    std::optional<SpeechHandlerToken> result_token;
    {
        std::lock_guard<std::mutex> lock(core.mutex);
        recognizer = core.recognizer;
        session = core.session;
        // Taking the tokens out under the lock means each handler is removed at most once, even
        // when the stop job and the caller both detach. The removals below run unlocked, as a
        // completed handler may need the mutex meanwhile.
        hypothesis_token = std::exchange(core.hypothesis_token, std::nullopt);
        result_token = std::exchange(core.result_token, std::nullopt);
    }
    if (recognizer && hypothesis_token) {
        try {
            recognizer->remove_hypothesis_handler(*hypothesis_token);
        } catch (...) {
        }
    }
    if (session && result_token) {
        try {
            session->remove_result_handler(*result_token);
        } catch (...) {
        }
    }
}

// Does not return normally: the exception leaves the start job, so no further language is tried
// after a privacy refusal.
void privacy_refusal(SpeechRuntime& runtime, const std::exception_ptr& cause) {
    _open_speech_privacy_settings(runtime);
    throw VoiceDictationError(voice_error::SPEECH_PERMISSION_REQUIRED, {}, cause);
}

// The start job, on the worker.
void async_start(const std::shared_ptr<Core>& core, const std::shared_ptr<SpeechRuntime>& runtime_ptr,
                 const std::string& lang, std::uint64_t epoch) {
    SpeechRuntime& runtime = *runtime_ptr;
    runtime.load_speech_types();

    std::exception_ptr last_error;
    std::shared_ptr<SpeechRecognizer> recognizer;
    // Candidates are tried in order and the first whose constraints compile wins. If the first
    // fails and the second compiles, the second is used and the first error is forgotten; if all
    // fail, the last error becomes the cause of not_supported.
    for (const LanguageCandidate& candidate : _language_candidates(lang)) {
        throw_if_stale(*core, epoch);
        try {
            auto attempt = runtime.create_recognizer(candidate);
            const SpeechResultStatus status = attempt->compile_constraints();
            // Compiling can outlast the caller's wait, so a stop may have come in the meantime.
            throw_if_stale(*core, epoch);
            if (status != SpeechResultStatus::Success) {
                last_error = std::make_exception_ptr(SpeechPlatformError(std::string("compile_constraints failed: ") +
                                                                         speech_result_status_name(status)));
                continue;
            }
            const std::optional<std::string> in_use = attempt->current_language_tag();
            log_info("[voice] recognizer lang=%s (requested=%s)",
                     {in_use ? *in_use : (candidate ? *candidate : std::string("system")), lang});
            recognizer = std::move(attempt);
            break;
        } catch (const StaleJob&) {
            // Must precede the general handler, which would otherwise record the stop as a failure
            // of this language.
            throw;
        } catch (...) {
            last_error = std::current_exception();
            if (is_privacy_code(_oserror_hresult(last_error))) privacy_refusal(runtime, last_error);
        }
    }
    if (!recognizer) throw VoiceDictationError(voice_error::NOT_SUPPORTED, {}, last_error);

    std::shared_ptr<SpeechContinuousSession> session = recognizer->continuous_session();
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        // Checking the epoch and storing the objects under one lock leaves no gap: a stop either
        // finds them in Core or has already made this job stale.
        if (core->epoch != epoch) throw StaleJob{};
        core->recognizer = recognizer;
        core->session = session;
    }
    // Attached before the session starts, so the first texts are not missed.
    attach_handlers(core, epoch);

    try {
        session->start();
    } catch (const SpeechPlatformError& e) {
        const std::exception_ptr cause = std::current_exception();
        if (is_privacy_code(e.code())) privacy_refusal(runtime, cause);
        throw VoiceDictationError(voice_error::START_FAILED, {}, cause);
    }
    bool stale = false;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        // The flag is set under the same lock as the epoch check, so a stop that has already
        // raised the epoch cannot be followed by running turning true.
        if (core->epoch == epoch) {
            core->running = true;
        } else {
            stale = true;
        }
    }
    if (stale) {
        // Stopped while starting: the recognition that just began is nobody's.
        try {
            session->stop();
        } catch (...) {
        }
        throw StaleJob{};
    }
    log_info("[voice] WinRT continuous recognition started");
}

// The stop job, on the worker. The handlers go before the session is stopped,
// so text recognised while stopping is not delivered.
void async_stop(const std::shared_ptr<Core>& core) {
    std::shared_ptr<SpeechContinuousSession> session;
    std::shared_ptr<SpeechRecognizer> recognizer;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        session = core->session;
        recognizer = core->recognizer;
    }
    // Cleared before the session is stopped, so its completion is not taken for an unexpected end.
    core->running = false;
    detach_handlers(*core);
    if (session) {
        try {
            session->stop();
        } catch (...) {
            // A failure is only logged, so the recognizer is still stopped and both references are
            // still dropped.
            log_exception("[voice] continuous session stop failed");
        }
    }
    if (recognizer) {
        try {
            recognizer->stop_recognition();
        } catch (...) {
            log_debug("[voice] stop_recognition_async\n" + current_exception_text());
        }
    }
    std::lock_guard<std::mutex> lock(core->mutex);
    core->recognizer.reset();
    core->session.reset();
}

}  // namespace

WindowsVoiceDictation::WindowsVoiceDictation(VoiceTextCallback on_partial, VoiceTextCallback on_final,
                                             VoiceTextCallback on_error)
    : WindowsVoiceDictation(std::move(on_partial), std::move(on_final), std::move(on_error), Options()) {}

WindowsVoiceDictation::WindowsVoiceDictation(VoiceTextCallback on_partial, VoiceTextCallback on_final,
                                             VoiceTextCallback on_error, Options options)
    : options_(std::move(options)), core_(std::make_shared<Core>()) {
    core_->on_partial = std::move(on_partial);
    core_->on_final = std::move(on_final);
    core_->on_error = std::move(on_error);
}

WindowsVoiceDictation::~WindowsVoiceDictation() {
    // The owner stops a backend before dropping it; should it not, nothing of
    // this backend runs on afterwards.
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        // Jobs and handlers may still look at Core after this object is gone; the raised epoch is
        // what tells them to do nothing.
        ++core_->epoch;
    }
    if (_loop) _loop->stop();
    if (_starting_loop) _starting_loop->stop();
}

void WindowsVoiceDictation::start(const std::string& lang, const std::optional<std::string>& device_id) {
    voice_dbg("win start lang=%s device_id=%r", {lang, device_id ? Json(*device_id) : Json(nullptr)});
    // Gives this session a fresh epoch and puts back a microphone switched by the previous one.
    // Without that, the default saved below would be the previous session's choice rather than the
    // user's.
    stop();

    const std::optional<std::string> resolved = _resolve_device_id(device_id.value_or(std::string()));
    if (resolved && !resolved->empty()) {
        voice_dbg("win bind mic resolved_id=%s", {cut_code_points(*resolved, 80)});
        // Must be read before the bind, which replaces the very default being saved.
        _saved_default_input = save_default_input();
        if (!bind_default_input(*resolved)) {
            // The switch did not happen, so the saved value is cleared and a later stop has
            // nothing to restore.
            _saved_default_input = SavedDefaultInput();
            throw VoiceDictationError(voice_error::DEVICE_UNAVAILABLE);
        }
    }

    _ensure_worker();

    // Bound when the start needs it, never at program start.
    const std::shared_ptr<SpeechRuntime> runtime = options_.runtime ? options_.runtime : speech_runtime();
    std::uint64_t epoch = 0;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        epoch = core_->epoch;
    }
    std::exception_ptr failure;
    try {
        // The job captures copies of all it needs, since it may go on running after the wait has
        // timed out and start has returned.
        const auto core = core_;
        _loop->run_and_wait([core, runtime, lang, epoch] { async_start(core, runtime, lang, epoch); },
                            options_.start_timeout_s, "voice start job");
    } catch (const VoiceDictationError&) {
        // The code thrown by the job passes through unchanged. The worker is kept after a failed
        // start; the next stop, including the one that opens the next start, ends it.
        _restore_input_device();
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        _restore_input_device();
        // Catches privacy refusals raised outside the job's own checks, for example while the
        // speech types are loaded. The settings page is opened on the worker, as in the job.
        if (is_privacy_code(_oserror_hresult(failure))) {
            if (_loop) {
                _loop->run_and_wait([runtime] { _open_speech_privacy_settings(*runtime); }, options_.privacy_timeout_s,
                                    "speech privacy settings");
            }
            throw VoiceDictationError(voice_error::SPEECH_PERMISSION_REQUIRED, {}, failure);
        }
        try {
            // Thrown again only so that log_exception has a current exception to describe.
            std::rethrow_exception(failure);
        } catch (...) {
            log_exception("[voice] windows start failed");
        }
        throw VoiceDictationError(voice_error::START_FAILED, {}, failure);
    }
    voice_dbg("win start OK — continuous recognition running");
}

void WindowsVoiceDictation::stop() {
    voice_dbg("win stop");
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        ++core_->epoch;
    }
    if (!_loop) {
        // Reached with a switched microphone when start changed the default and the worker then
        // failed to become ready.
        _restore_input_device();
        if (_starting_loop) {
            _starting_loop->stop();
            _starting_loop.reset();
        }
        return;
    }
    // False while a start job is still under way; that job then finds its epoch stale and stops
    // the session itself.
    if (core_->running) {
        try {
            const auto core = core_;
            _loop->run_and_wait([core] { async_stop(core); }, options_.stop_timeout_s, "voice stop job");
        } catch (...) {
            log_exception("[voice] windows stop failed");
        }
    }
    // Repeats on this thread what the stop job does, so Core ends up idle even if the job was
    // skipped, failed or timed out.
    core_->running = false;
    detach_handlers(*core_);
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->recognizer.reset();
        core_->session.reset();
    }
    _restore_input_device();
    // The worker is not waited for: it exits once its loop has stopped, and a
    // job still in progress there finds its epoch stale.
    _loop->stop();
    _loop.reset();
}

std::optional<std::string> WindowsVoiceDictation::_resolve_device_id(const std::string& device_id) {
    const std::string raw = py_strip(device_id);
    if (raw.empty()) return std::nullopt;
    // Taken as an endpoint id without consulting the list, so "  {abc} " gives "{abc}", and a
    // wrong one can only show up when the bind fails. Other text must equal an id or a label
    // exactly; the first match wins, and no match falls back to the default.
    if (raw[0] == '{') return raw;
    for (const MicrophoneEntry& entry : list_windows_input_devices()) {
        if (entry.id == raw || entry.label == raw) return entry.id;
    }
    log_warning("[voice] unknown mic id %r — using system default", {raw});
    return std::nullopt;
}

void WindowsVoiceDictation::_restore_input_device() {
    // Emptied before restoring, so a second call does nothing and cannot overwrite a default
    // chosen since.
    const SavedDefaultInput saved = std::exchange(_saved_default_input, SavedDefaultInput());
    if (!saved.empty()) restore_default_input(saved);
}

void WindowsVoiceDictation::_ensure_worker() {
    if (_loop) return;
    if (_starting_loop) _starting_loop->stop();
    // Kept in the member while waiting: if the wait times out, the next stop can still find this
    // worker and end it.
    _starting_loop = VoiceWorkerLoop::spawn("win-voice-dictation", options_.worker_prelude);
    if (!_starting_loop->wait_ready(options_.ready_timeout_s)) {
        throw VoiceDictationError(voice_error::START_FAILED, "voice worker thread timeout");
    }
    // Moved only once the worker is ready, so a non-null _loop can always be given jobs.
    _loop = std::move(_starting_loop);
}

}  // namespace stelvane
