/*
 * Carries dictation from a page's request to script calls in that page, hands keyboard focus to
 * the composer, and owns the push-to-talk filter. A start records its target page and a token,
 * then defers the real work to the event loop, where a stop that came in between cancels it. One
 * session object is created on first use and reused; its callbacks are queued to the island
 * window's thread and end in _emit_voice_js. The deferred calls check only that the overlay still
 * exists, so this host must not be destroyed while the island window lives and such calls are
 * pending.
 */
#include "island/hosts/island_dictation_host.h"

#include <QMetaObject>
#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QWidget>
#include <utility>

#include "app/modules/voice_debug.h"
#include "app/modules/voice_locale.h"
#include "app/modules/voice_main_thread.h"
#include "base/guard.h"
#include "base/json.h"
#include "base/log.h"
#include "base/py_json.h"
#include "island/hosts/island_push_to_talk.h"
#include "island/page/island_web_page.h"
#include "macos/island_native_config.h"

namespace stelvane {

namespace {

// Lengths are bytes, not characters. With a limit of 160, a text of 160 bytes comes back whole and
// one of 200 is cut to 160, plus the three bytes of the ellipsis when asked for.
std::string preview(const std::string& text, std::size_t limit, bool ellipsis) {
    if (text.size() <= limit) return text;
    return text.substr(0, limit) + (ellipsis ? "\xE2\x80\xA6" : "");
}

Json device_or_none(const std::optional<std::string>& device_id) {
    return device_id ? Json(*device_id) : Json();
}

}  // namespace

// Does nothing when the page has no composer input. The caret is put after the existing text, and
// the try covers elements that have no text selection, for which the focus alone is enough.
const char* const IslandDictationHost::REFOCUS_SCRIPT =
    "(function(){var el=document.querySelector('[data-vt-composer-input]');if(!el)return;"
    "el.focus({preventScroll:true});try{var n=el.value.length;el.setSelectionRange(n,n);}catch(e){}})();";

IslandDictationHost::IslandDictationHost(std::shared_ptr<const DictationPlatform> platform)
    : platform_(std::move(platform)) {}

// Defined here because the header only forward-declares IslandPushToTalk, and the unique_ptr needs
// the complete type to delete it.
IslandDictationHost::~IslandDictationHost() = default;

void IslandDictationHost::install(IslandHostsHost& overlay) {
    // A repeated install keeps the existing filter, so its handlers are not connected twice. After
    // an uninstall the next call builds a new one.
    if (ptt_) return;
    ptt_ = std::make_unique<IslandPushToTalk>(overlay);
    ptt_->install();
}

void IslandDictationHost::uninstall(IslandHostsHost&) {
    // Destroying the filter takes it off every object it watches.
    ptt_.reset();
}

// The handler name is quoted here, but encoded_payload is pasted in as it stands, so the caller
// must pass valid JSON. Handler onFinal with payload "hola" ends in
// window.__stelvaneVoice["onFinal"]("hola"). A page without the object or the function gets a
// console line instead of a script error.
std::string IslandDictationHost::voice_script(const std::string& handler, const std::string& encoded_payload) {
    return "(function() {\n  var h = " + py_dumps(Json(handler)) + ";\n  var p = " + encoded_payload +
           ";\n"
           "  if (!window.__stelvaneVoice) {\n"
           "    console.log(\"[voice] emit blocked: window.__stelvaneVoice missing (\" + h + \")\");\n"
           "    return;\n"
           "  }\n"
           "  if (typeof window.__stelvaneVoice[h] !== \"function\") {\n"
           "    console.log(\"[voice] emit blocked: __stelvaneVoice.\" + h + \" is not a function\");\n"
           "    return;\n"
           "  }\n"
           "  window.__stelvaneVoice[h](p);\n"
           "})();";
}

void IslandDictationHost::start_voice_dictation(IslandHostsHost& overlay, const std::string& language,
                                                const std::optional<std::string>& device_id) {
    start_voice_dictation_for_page(overlay, language, device_id, nullptr);
}

void IslandDictationHost::start_voice_dictation_for_page(IslandHostsHost& overlay, const std::string& language,
                                                         const std::optional<std::string>& device_id,
                                                         QWebEnginePage* target_page) {
    // The flag is needed beside the pointer because a destroyed page also reads as null. Both
    // change at once, before the deferred begin, so late results of an earlier session go to the
    // new target too.
    target_recorded_ = target_page != nullptr;
    target_page_ = target_page;
    // Tokens start at 1, so the initial withdrawn_through_ of 0 withdraws nothing.
    const std::uint64_t token = ++last_start_token_;
    // The web-channel call that asked returns at once; the recogniser's start
    // can hold the user-interface thread for seconds.
    IslandHostsPointer guard(&overlay);
    QTimer::singleShot(0, &overlay.island_window(), [this, guard, token, language, device_id] {
        if (!guard) return;
        guarded("voice begin", [&] { _begin_voice_dictation(*guard, token, language, device_id); });
    });
}

void IslandDictationHost::_begin_voice_dictation(IslandHostsHost& overlay, std::uint64_t token,
                                                 const std::string& language,
                                                 const std::optional<std::string>& device_id) {
    stelvane::voice_dbg("_begin_voice_dictation lang=%s device=%s",
                        {Json(language), Json(device_id ? *device_id : std::string("(default)"))});
    // Starts 1 and 2 may both be waiting when a stop sets withdrawn_through_ to 2: both return
    // here. The next start gets 3 and runs.
    if (token <= withdrawn_through_) {
        // The user let go (or pressed stop) before this start had its turn.
        stelvane::voice_dbg("begin withdrawn: a stop arrived before it ran");
        return;
    }
    // Uses stop_session and not stop_voice_dictation, which would also withdraw a newer start
    // still waiting in the queue. With token 1 running and 2 queued, it would raise
    // withdrawn_through_ to 2 and start 2 would be lost.
    stop_session();
    _pause_exclusive_audio_capture();
    VoiceDictationSession& session = _ensure_voice_dictation(overlay);
    log_info("[voice] start lang=%s device=%s", {Json(language), device_or_none(device_id)});
    session.start(language, device_id);
    stelvane::voice_dbg("session.start done is_active=%s", {Json(session.is_active())});
    // A start can return without an active session, and then no later stop is certain to come, so
    // the pause above is balanced here.
    if (!session.is_active()) {
        stelvane::voice_dbg("session inactive after start \xE2\x80\x94 resuming stream capture");
        _resume_exclusive_audio_capture();
    }
}

void IslandDictationHost::stop_voice_dictation(IslandHostsHost&) {
    // Withdraw first: if stopping the session throws, the queued starts are still cancelled.
    withdrawn_through_ = last_start_token_;
    stop_session();
}

void IslandDictationHost::stop_session() {
    if (!session_ || !session_->is_active()) {
        stelvane::voice_dbg("stop skipped (no active session)");
        _resume_exclusive_audio_capture();
        return;
    }
    stelvane::voice_dbg("stop active session");
    log_info("[voice] stop");
    session_->stop();  // a failure reaches the caller; nothing is resumed then
    _resume_exclusive_audio_capture();
}

// The program has no legacy microphone capture of its own (the stream's
// audio capture is a separate pipeline that never holds the microphone), so
// there is never anything to pause.
void IslandDictationHost::_pause_exclusive_audio_capture() {
    stelvane::voice_dbg("pause: no legacy audio capture to pause");
}

void IslandDictationHost::_resume_exclusive_audio_capture() {}

// Later starts reuse the session, along with the overlay guard captured at its creation. The
// dispatcher is set up before the session exists.
VoiceDictationSession& IslandDictationHost::_ensure_voice_dictation(IslandHostsHost& overlay) {
    if (session_) return *session_;
    ensure_voice_main_dispatcher();
    IslandHostsPointer guard(&overlay);
    // Builds one callback per page handler. The name is held as a bare pointer, so pass string
    // literals only.
    auto deliver = [this, guard](const char* handler) {
        return [this, guard, handler](const std::string& value) {
            if (!guard) return;
            // Never inside the recogniser's or the session's call chain.
            QMetaObject::invokeMethod(
                &guard->island_window(),
                [this, guard, handler, value] {
                    // Checked again because the overlay can go away between the queueing and this
                    // run.
                    if (!guard) return;
                    guarded("voice emit", [&] { _emit_voice_js(*guard, handler, value); });
                },
                Qt::QueuedConnection);
        };
    };
    session_ = std::make_unique<VoiceDictationSession>(deliver("onPartial"), deliver("onFinal"), deliver("onError"),
                                                       platform_);
    return *session_;
}

void IslandDictationHost::_emit_voice_js(IslandHostsHost& overlay, const std::string& handler,
                                         const std::string& payload) {
    try {
        QWebEnginePage* page = nullptr;
        // A recorded page that has gone raises an error, logged below, instead of falling back to
        // the island page, which never asked for this text.
        if (target_recorded_) {
            page = target_page_.data();
            if (!page) throw std::runtime_error("the page that asked for dictation no longer exists");
        } else if (overlay.island_web_page()) {
            page = overlay.island_web_page();
        } else if (overlay.web_view()) {
            page = overlay.web_view()->page();
        }
        if (!page) {
            stelvane::voice_dbg("emit %s SKIPPED \xE2\x80\x94 no web page", {Json(handler)});
            return;
        }
        // JSON encoding keeps quotes and line breaks in a transcript inside the script's string:
        // di "hola" becomes "di \"hola\"".
        const std::string encoded = py_dumps(Json(payload));
        stelvane::voice_dbg("emit %s %s", {Json(handler), Json(preview(encoded, TRACE_PREVIEW, true))});
        log_info("[voice] emit %s %s", {Json(handler), Json(preview(encoded, LOG_PREVIEW, false))});
        // The main world is required: an isolated world has its own globals and would not see the
        // page's __stelvaneVoice.
        page->runJavaScript(QString::fromStdString(voice_script(handler, encoded)), QWebEngineScript::MainWorld);
    } catch (...) {
        const std::string error = current_exception_message();
        stelvane::voice_dbg("emit %s FAILED: %s", {Json(handler), Json(error)});
        log_error("[voice] emit %s failed: %s", {Json(handler), Json(error)});
    }
}

// Acts only on a change: a second enable does not take the focus again, and a disable just clears
// the flag.
void IslandDictationHost::set_composer_keyboard_capture(IslandHostsHost& overlay, bool enabled) {
    if (enabled == composer_capture_active_) return;
    composer_capture_active_ = enabled;
    if (!enabled) return;
    // Focus only: a keyboard grab would keep the keys from the page.
    overlay.island_window().raise();
    overlay.island_window().activateWindow();
    if (IslandNativeConfig* native = overlay.native_config(); native && native->on_macos())
        native->_macos_make_key_window();
    if (QWebEngineView* view = overlay.web_view()) view->setFocus(Qt::MouseFocusReason);
    IslandHostsPointer guard(&overlay);
    // Window activation is not complete when activateWindow returns, so the page's input element
    // is focused in a later turn, after the window and the view.
    QTimer::singleShot(REFOCUS_DELAY_MS, &overlay.island_window(), [this, guard] {
        if (!guard) return;
        guarded("composer refocus", [&] { _refocus_composer_input(*guard); });
    });
}

void IslandDictationHost::_release_composer_keyboard_capture(IslandHostsHost&) {
    // With the flag cleared, the next enable counts as a change and runs the whole focus sequence
    // again.
    composer_capture_active_ = false;
}

void IslandDictationHost::_refocus_composer_input(IslandHostsHost& overlay) {
    if (!overlay._webview_available()) return;
    overlay.web_view()->page()->runJavaScript(QString::fromLatin1(REFOCUS_SCRIPT), QWebEngineScript::MainWorld);
}

void IslandDictationHost::ptt_cancel_from_ui(IslandHostsHost&) {
    if (ptt_) ptt_->_ptt_cancel_from_ui();
}

Json IslandDictationHost::list_audio_input_devices(IslandHostsHost&) {
    return microphone_entries_to_json(stelvane::list_audio_input_devices(platform_));
}

std::string IslandDictationHost::default_voice_lang(IslandHostsHost&) {
    return stelvane::default_voice_lang();
}

std::string IslandDictationHost::get_system_locale(IslandHostsHost&) {
    return stelvane::get_system_locale();
}

void IslandDictationHost::voice_dbg(const std::string& line) {
    // The qualifier matters: without it the call would find this method and recurse without end.
    stelvane::voice_dbg(line);
}

}  // namespace stelvane
