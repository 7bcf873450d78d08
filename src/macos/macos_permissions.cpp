/*
 * Decides whether a dictation may use the microphone and speech recognition, prompting where the
 * stored status is still open. Both requests share one path: read the status, settle it at once
 * when it is granted or refused, otherwise send the request and turn the run loop until the
 * handler fills a PendingPermission. The microphone's result is a bool, while speech reports each
 * failure as a VoiceDictationError with its own code.
 */
#include "macos/macos_permissions.h"

#include "app/modules/voice_dictation_error.h"
#include "base/log.h"
#include "macos/macos_bundle.h"

namespace stelvane {

namespace {

// Statuses 1 and 2 are final refusals and 3 is tested by the callers as granted; anything else,
// such as 0, goes on to a request.
bool refused(int status) {
    return status == 1 || status == 2;
}

}  // namespace

MacPermissions::MacPermissions(std::shared_ptr<MacPermissionApi> api, MacPrivacyChecks checks)
    : api_(std::move(api)), checks_(std::move(checks)) {
    // A check left empty falls back to the app-bundle helper, so both can be called later without
    // a null test.
    if (!checks_.is_privacy_bundle_ready) checks_.is_privacy_bundle_ready = [] { return is_privacy_bundle_ready(); };
    if (!checks_.is_developer_signed) checks_.is_developer_signed = [] { return is_developer_signed(); };
}

void MacPermissions::pump_events_until(const PendingPermission& ready, double timeout) {
    const double deadline = api_->now() + timeout;
    // With the defaults, 30 s in slices of 0.05 s is about 600 turns if each slice runs its full
    // length.
    while (true) {
        if (ready.ready.load()) return;
        if (api_->now() >= deadline) return;
        api_->run_main_loop_slice(RUN_LOOP_SLICE_SECONDS);
    }
}

bool MacPermissions::request_microphone_access() {
    const int status = api_->microphone_status();
    if (status == 3) return true;
    if (refused(status)) return false;
    // Shared with the handler, which may run after the wait gave up.
    auto pending = std::make_shared<PendingPermission>();
    api_->request_microphone([pending](bool granted) {
        pending->ok.store(granted);
        pending->ready.store(true);
    });
    pump_events_until(*pending);
    // After a timeout ok still holds its initial false, so silence counts as a refusal.
    return pending->ok.load();
}

void MacPermissions::open_speech_recognition_settings() {
    try {
        api_->open_url(SPEECH_PRIVACY_PANE_URL);
    } catch (...) {
        // A debug record has no traceback appendix: the failure goes on a line of its own.
        log_debug("[voice] open speech settings failed");
        log_debug("%s", {current_exception_text()});
    }
}

void MacPermissions::ensure_speech_authorization() {
    if (!checks_.is_privacy_bundle_ready()) {
        log_error("[voice] main bundle sin claves TCC (reconstruye: bash scripts/setup_macos_app.sh)");
        throw VoiceDictationError(voice_error::BUNDLE_REQUIRED);
    }
    const int status = api_->speech_status();
    if (status == 3) return;
    if (refused(status)) {
        log_warning("[voice] Speech recognition denied/restricted (status=%s)", {status});
        open_speech_recognition_settings();
        throw VoiceDictationError(voice_error::NOT_ALLOWED);
    }
    if (!checks_.is_developer_signed()) {
        // An ad-hoc signature is never registered for speech recognition and
        // the request would abort the process, so it is not made.
        log_error("[voice] Stelvane.app firmado ad-hoc — Speech Recognition no registra la app en TCC");
        throw VoiceDictationError(voice_error::SIGNING_REQUIRED);
    }
    auto pending = std::make_shared<PendingPermission>();
    api_->request_speech([pending](int answered) {
        pending->ok.store(answered == 3);
        pending->ready.store(true);
    });
    pump_events_until(*pending);
    if (pending->ok.load()) return;
    // The status is read again to tell two failures apart: 1 or 2 now means the user refused,
    // anything else that no usable answer came.
    const bool now_refused = refused(api_->speech_status());
    open_speech_recognition_settings();
    throw VoiceDictationError(now_refused ? voice_error::NOT_ALLOWED : voice_error::SPEECH_PERMISSION_REQUIRED);
}

}  // namespace stelvane
