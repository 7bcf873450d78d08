/*
 * Runs one dictation session at a time on a backend picked by the platform's system name. Starting
 * claims the session under the lock, builds the backend, publishes it and then starts it.
 * Stopping, failing and destruction take the backend under the lock and stop it with the lock
 * released. Errors thrown while starting and errors the backend reports later meet in one
 * function, which reports a code if the session was still active.
 */
#include "app/modules/voice_dictation.h"

#include <mutex>

#include "app/modules/voice_debug.h"
#include "app/modules/voice_dictation_error.h"
#include "base/guard.h"
#include "base/json.h"
#include "base/log.h"

namespace stelvane {

// Shared, so that an error callback running on another thread keeps it alive while the session
// object is being destroyed.
struct VoiceDictationSession::State {
    VoiceTextCallback on_partial;
    VoiceTextCallback on_final;
    VoiceTextCallback on_error;
    std::shared_ptr<const DictationPlatform> platform;

    // Guards active and impl only; never held while a backend is built, started
    // or stopped, nor while the error callback runs, so a backend may report an
    // error from inside its own start or stop.
    mutable std::mutex mutex;
    bool active = false;  // a session is starting or running
    std::shared_ptr<VoiceDictationBackend> impl;
};

namespace {

using State = VoiceDictationSession::State;

// Ends the session because of an error and reports the code, once.
void fail(const std::shared_ptr<State>& state, const std::string& code) {
    bool was_active = false;
    std::shared_ptr<VoiceDictationBackend> backend;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Read and cleared under one lock: of two errors arriving together, the first sees true
        // and reports, the second sees false and stays silent. Moving the backend out likewise
        // gives it to just one of them.
        was_active = state->active;
        backend = std::move(state->impl);
        state->active = false;
        state->impl.reset();
    }
    if (backend) {
        try {
            backend->stop();
        } catch (...) {
            log_exception("[voice] stop after failure");
        }
    }
    if (!was_active) return;
    voice_dbg("session FAILED code=%s", {code});
    log_warning("[voice] session failed: %s", {code});
    // The state is already clear and the lock free, so the handler can start a new session from
    // here.
    if (state->on_error) state->on_error(code);
}

}  // namespace

VoiceDictationSession::VoiceDictationSession(VoiceTextCallback on_partial, VoiceTextCallback on_final,
                                             VoiceTextCallback on_error,
                                             std::shared_ptr<const DictationPlatform> platform)
    : state_(std::make_shared<State>()) {
    state_->on_partial = std::move(on_partial);
    state_->on_final = std::move(on_final);
    state_->on_error = std::move(on_error);
    state_->platform = platform ? std::move(platform) : default_dictation_platform();
}

VoiceDictationSession::~VoiceDictationSession() {
    std::shared_ptr<VoiceDictationBackend> backend;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        backend = std::move(state_->impl);
        state_->active = false;
    }
    // The active flag is already false, so an error the backend reports from inside this stop does
    // not reach the error callback.
    if (backend) guarded("voice session teardown", [&] { backend->stop(); });
}

bool VoiceDictationSession::is_active() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->active;
}

void VoiceDictationSession::start(const std::string& lang, const std::optional<std::string>& device_id) {
    voice_dbg("session.start lang=%s device=%s",
              {lang, device_id && !device_id->empty() ? *device_id : std::string("(default)")});

    std::shared_ptr<VoiceDictationBackend> stale;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // While another start is still building its backend there is no stale
        // backend yet, and that start keeps its claim.
        if (state_->active && state_->impl) {
            stale = std::move(state_->impl);
            state_->impl.reset();
            // Cleared so that the claim below can succeed, and so that an error from stopping the
            // stale backend is not reported as one of the new session.
            state_->active = false;
        }
    }
    if (stale) {
        try {
            stale->stop();
        } catch (...) {
            log_exception("[voice] stale session cleanup before start");
        }
    }
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Checked again because the lock was released to stop the stale backend, and another start
        // may have claimed the session meanwhile.
        if (state_->active) {
            voice_dbg("session.start skipped — already active");
            return;
        }
        state_->active = true;
    }

    const std::string name = state_->platform->system_name ? state_->platform->system_name() : std::string();
    voice_dbg("session.start platform=%s", {name});
    // The state owns the backend, and a backend that keeps its error callback would own the state
    // through a shared pointer, so neither would ever be freed. A weak one also turns an error
    // arriving after the state is gone into nothing.
    const std::weak_ptr<State> weak = state_;
    try {
        const auto entry = state_->platform->backends.find(name);
        if (entry == state_->platform->backends.end() || !entry->second.make_backend) {
            // No backend exists yet, so this just gives up the claim and reports the code.
            fail(state_, voice_error::UNSUPPORTED_PLATFORM);
            return;
        }
        std::shared_ptr<VoiceDictationBackend> backend =
            entry->second.make_backend(state_->on_partial, state_->on_final, [weak](const std::string& code) {
                if (const auto state = weak.lock()) fail(state, code);
            });
        if (!backend) throw std::runtime_error("no dictation backend was built");
        {
            // Published before it is started, so that an error reported from inside its start
            // finds the backend here and stops it.
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (state_->active) state_->impl = backend;
        }
        backend->start(lang, device_id);
    } catch (const VoiceDictationError& e) {
        voice_dbg("session.start VoiceDictationError code=%s", {e.code()});
        // If the backend already reported an error before throwing, the session is no longer
        // active and this code is not reported: the first one wins.
        fail(state_, e.code());
    } catch (...) {
        log_exception("[voice] start failed");
        voice_dbg("session.start unexpected exception (see log)");
        fail(state_, voice_error::START_FAILED);
    }
}

void VoiceDictationSession::stop() {
    voice_dbg("session.stop");
    std::shared_ptr<VoiceDictationBackend> backend;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!state_->active) {
            voice_dbg("session.stop skipped — not active");
            return;
        }
        // Copied, not moved out: the session counts as active until the backend has stopped, so a
        // start made meanwhile sees it, and an error reported during the stop still reaches the
        // callback.
        backend = state_->impl;
    }
    // Runs on both ways out, so a backend that throws while stopping still leaves the session free
    // for the next start; the exception then goes on to the caller.
    const auto settle = [&] {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->active = false;
        state_->impl.reset();
    };
    try {
        if (backend) backend->stop();
    } catch (...) {
        settle();
        throw;
    }
    settle();
}

std::vector<MicrophoneEntry> list_audio_input_devices(const std::shared_ptr<const DictationPlatform>& platform) {
    try {
        const auto& p = platform ? platform : default_dictation_platform();
        const std::string name = p->system_name ? p->system_name() : std::string();
        const auto entry = p->backends.find(name);
        // An unknown system, or one without a listing function, gives an empty list with no log
        // entry; a listing that throws gives the same list but is logged.
        if (entry == p->backends.end() || !entry->second.list_devices) return {};
        return entry->second.list_devices();
    } catch (...) {
        log_exception("[voice] list_audio_input_devices failed");
        return {};
    }
}

}  // namespace stelvane
