// The chat page's actions: each relay cleans its arguments, calls the one
// callback the host bound for it and turns every failure into a logged false
// (or nothing). Work that must not run inside the page's channel call (the
// consent hand-off, closing the panel) waits for the next turn of the loop.
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <stdexcept>
#include <thread>

#include "app/ui/chat_widget_overlay.h"
#include "base/guard.h"
#include "base/log.h"
#include "base/py_values.h"
#include "base/text.h"

namespace stelvane {

namespace {

// Pushed when the consent callback is unbound or returns false; SESSION_MESSAGE below covers a
// callback that throws.
constexpr const char* BROWSER_MISSING_MESSAGE =
    "No se pudo abrir Twitch. Revisá que haya un navegador predeterminado disponible.";
constexpr const char* SESSION_MESSAGE = "No se pudo abrir Twitch. Verificá tu sesión e intentá nuevamente.";

// A missing callback here is a failure: logged like a raising one.
template <class F>
const F& required(const F& callback) {
    // Every caller runs this inside a try block, so the throw ends as a logged false and does not
    // leave the action.
    if (!callback) throw std::runtime_error("callback no disponible");
    return callback;
}

// Returns the callback's own answer unchanged, and false for anything thrown. The failure line
// needs one %s, which takes the exception's text. An action that tests its callback with &&
// instead of required() gives false for an unbound one without a log entry.
template <class F>
bool relay(const char* failure_line, F&& call) {
    try {
        return call();
    } catch (...) {
        log_exception(failure_line, {Json(current_exception_message())});
        return false;
    }
}

// Follows Python's idea of an empty value: null, false, zero, "", [] and {} all count as no
// profile, while {"id": 1} is a real one. Each type test stands before its read, so a value is
// read only as the type it holds.
bool empty_profile(const Json& p) {
    return p.is_null() || (p.is_boolean() && !p.get<bool>()) || (p.is_number() && !py_truthy(p)) ||
           (p.is_string() && p.get_ref<const std::string&>().empty()) || ((p.is_object() || p.is_array()) && p.empty());
}

}  // namespace

bool ChatWidgetOverlay::send_message(const std::string& raw_target, const std::string& raw_text,
                                     const std::string& reply_parent_message_id, const std::string& attachment_json) {
    // The target is matched without regard to case or outer spaces: " Twitch " becomes "twitch"
    // and takes the channel route. The reply id goes only to the channel callback and the
    // attachment only to the copilot one.
    const std::string target = ascii_lower(py_strip(raw_target));
    const std::string text = py_strip(raw_text);
    const std::string attachment = py_strip(attachment_json);
    // Text made of spaces alone counts as empty, but an attachment is enough to send without text.
    if (text.empty() && attachment.empty()) return false;
    try {
        if (target == "copilot") return required(callbacks_.send_copilot)(text, attachment);
        if (target == "channel" || target == "twitch") {
            return required(callbacks_.send_channel)(text, py_strip(reply_parent_message_id));
        }
        // An unknown target is refused without a log entry, unlike a known target whose callback
        // is unbound.
        return false;
    } catch (...) {
        log_exception("[CHAT_WIDGET] Error enviando a %s: %s", {Json(target), Json(current_exception_message())});
        return false;
    }
}

void ChatWidgetOverlay::start_voice_dictation(const std::string& lang, const std::optional<std::string>& device_id) {
    try {
        // Dictation is optional: with no callback bound nothing happens and nothing is logged.
        if (callbacks_.start_voice_dictation) callbacks_.start_voice_dictation(lang, device_id);
    } catch (...) {
        log_exception("[CHAT_WIDGET] Error iniciando dictado: %s", {Json(current_exception_message())});
    }
}

void ChatWidgetOverlay::stop_voice_dictation() {
    try {
        if (callbacks_.stop_voice_dictation) callbacks_.stop_voice_dictation();
    } catch (...) {
        log_exception("[CHAT_WIDGET] Error deteniendo dictado: %s", {Json(current_exception_message())});
    }
}

std::string ChatWidgetOverlay::get_system_voice_lang() {
    try {
        // The page gets a usable language in every case: an unbound callback, an empty answer and
        // an exception all end as "en-US", and only the exception is logged.
        const std::string lang = callbacks_.get_system_voice_lang ? callbacks_.get_system_voice_lang() : "";
        return lang.empty() ? "en-US" : lang;
    } catch (...) {
        log_exception("[CHAT_WIDGET] Error obteniendo idioma de dictado: %s", {Json(current_exception_message())});
        return "en-US";
    }
}

bool ChatWidgetOverlay::request_commands() {
    return relay("[CHAT_WIDGET] Error solicitando comandos de Copilot: %s",
                 [&] { return required(callbacks_.request_commands)(); });
}

// False can mean an unbound callback, a refusal by the callback or an exception; only the
// exception leaves a log entry. The callback receives the address without outer spaces.
bool ChatWidgetOverlay::open_external_url(const std::string& url) {
    return relay("[CHAT_WIDGET] Error abriendo enlace externo: %s",
                 [&] { return callbacks_.open_external_url && callbacks_.open_external_url(py_strip(url)); });
}

bool ChatWidgetOverlay::send_approval(const std::string& approval_id, bool approved, bool remember) {
    return relay("[CHAT_WIDGET] Error respondiendo aprobación: %s",
                 [&] { return required(callbacks_.send_approval)(approval_id, approved, remember); });
}

bool ChatWidgetOverlay::moderate_message(const std::string& action, const std::string& user_id,
                                         const std::string& message_id, std::int64_t duration_seconds,
                                         const std::string& reason) {
    // The arguments pass through exactly as given, with no trimming and no range check on the
    // duration, so the callback sees what the caller supplied.
    return relay("[CHAT_WIDGET] Error moderando mensaje: %s", [&] {
        return required(callbacks_.moderate_message)(action, user_id, message_id, duration_seconds, reason);
    });
}

bool ChatWidgetOverlay::follow_user(const std::string& user_id) {
    return relay("[CHAT_WIDGET] Error siguiendo usuario: %s",
                 [&] { return callbacks_.follow_user && callbacks_.follow_user(py_strip(user_id)); });
}

bool ChatWidgetOverlay::lookup_user(const std::string& login) {
    return relay("[CHAT_WIDGET] Error buscando usuario: %s",
                 [&] { return callbacks_.lookup_user && callbacks_.lookup_user(py_strip(login)); });
}

bool ChatWidgetOverlay::send_announcement(const std::string& message, const std::string& color) {
    return relay("[CHAT_WIDGET] Error enviando anuncio: %s", [&] {
        // An explicitly empty colour is replaced here, so "" becomes "purple". Any other value,
        // even a single space, reaches the callback as it is.
        return callbacks_.send_announcement &&
               callbacks_.send_announcement(py_strip(message), color.empty() ? std::string("purple") : color);
    });
}

bool ChatWidgetOverlay::update_chat_settings(const Json& settings) {
    return relay("[CHAT_WIDGET] Error actualizando modos del chat: %s",
                 [&] { return callbacks_.update_chat_settings && callbacks_.update_chat_settings(settings); });
}

bool ChatWidgetOverlay::execute_builtin_chat_command(const std::string& action, const std::string& value) {
    return relay("[CHAT_WIDGET] Error ejecutando comando integrado: %s", [&] {
        return callbacks_.execute_builtin_chat_command &&
               callbacks_.execute_builtin_chat_command(py_strip(action), py_strip(value));
    });
}

bool ChatWidgetOverlay::open_streamlink(const std::string& channel) {
    return relay("[CHAT_WIDGET] Error abriendo Streamlink: %s",
                 [&] { return callbacks_.open_streamlink && callbacks_.open_streamlink(py_strip(channel)); });
}

// Has the same outcome as relay(), but keeps its own try block because a failed preview is logged
// through log_error and not log_exception.
bool ChatWidgetOverlay::request_link_preview(const std::string& url, bool include_thumbnail) {
    try {
        return callbacks_.request_link_preview && callbacks_.request_link_preview(py_strip(url), include_thumbnail);
    } catch (...) {
        log_error("[CHAT_WIDGET] Error solicitando vista previa: %s", {Json(current_exception_message())});
        return false;
    }
}

// True means that the hand-off is scheduled, not that the browser opened. A later failure reaches
// the page as the event "twitch:reauth:open:error".
bool ChatWidgetOverlay::request_moderation_authorization() {
    if (!callbacks_.request_moderation_authorization) return false;
    // One hand-off at a time; the one already scheduled will run.
    if (_moderation_authorization_pending) return true;
    // Set before the timer is created and cleared at the end of _open_moderation_authorization, so
    // two requests in the same turn lead to one call of the callback and both return true.
    _moderation_authorization_pending = true;
    QPointer<ChatWidgetOverlay> self(this);
    // A zero delay runs the lambda once control is back in the event loop, after the page's call
    // has returned. With this as the context object, Qt drops the timer if the panel is destroyed
    // first.
    QTimer::singleShot(0, this, [self] {
        if (self) guarded("chat widget consent", [&] { self->_open_moderation_authorization(); });
    });
    return true;
}

void ChatWidgetOverlay::_open_moderation_authorization() {
    try {
        // The callback is tested again because this runs in a later turn than the request that
        // first tested it.
        const bool opened =
            callbacks_.request_moderation_authorization && callbacks_.request_moderation_authorization();
        if (!opened) {
            log_warning("[CHAT_WIDGET] El sistema no pudo abrir la autorización de Twitch");
            push_event("twitch:reauth:open:error", {{"message", BROWSER_MISSING_MESSAGE}});
        }
    } catch (...) {
        log_exception("[CHAT_WIDGET] Error solicitando autorización de moderación: %s",
                      {Json(current_exception_message())});
        push_event("twitch:reauth:open:error", {{"message", SESSION_MESSAGE}});
    }
    // Reached after success, refusal and a caught exception alike; if the flag stayed set, later
    // requests would return true without scheduling anything.
    _moderation_authorization_pending = false;
}

void ChatWidgetOverlay::request_viewer_profile(const std::string& twitch_user_id) {
    const std::string user_id = py_strip(twitch_user_id);
    // A blank id or an unbound fetch ends here with no "viewer:profile:result" event, so the page
    // gets no answer for it.
    if (user_id.empty() || !callbacks_.fetch_viewer_profile) return;
    // The worker owns its copy of the fetch and touches nothing of the panel:
    // the answer is posted to the application object, and reaches the panel
    // only if it still exists when the UI thread runs it.
    QPointer<ChatWidgetOverlay> alive(this);
    // Each request starts its own detached thread, so answers can arrive in another order than the
    // requests. That is why the user id travels with the result.
    std::thread([alive, user_id, fetch = callbacks_.fetch_viewer_profile] {
        Json profile;
        try {
            profile = fetch(user_id);
        } catch (...) {
            log_exception("[CHAT_WIDGET] Error obteniendo perfil de %s: %s",
                          {Json(user_id), Json(current_exception_message())});
            // A failed fetch is delivered as null, which the page sees as notFound, the same as an
            // empty answer.
            profile = Json();
        }
        // With the application object gone there is no event loop to post to, so the answer is
        // dropped.
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        // The queued connection moves the lambda to the application object's thread. The pointer
        // to the panel is tested and used only there, so the panel cannot be destroyed by that
        // same thread between the test and the call.
        QMetaObject::invokeMethod(
            app,
            [alive, user_id, profile] {
                if (alive) guarded("chat widget profile", [&] { alive->_deliver_viewer_profile(user_id, profile); });
            },
            Qt::QueuedConnection);
    }).detach();
}

void ChatWidgetOverlay::_deliver_viewer_profile(const std::string& user_id, const Json& profile) {
    if (_shutting_down) return;
    // The payload carries the id plus exactly one of two keys: for user "42" it is {"userId":
    // "42", "notFound": true} or {"userId": "42", "profile": ...}.
    Json payload = {{"userId", user_id}};
    if (empty_profile(profile)) {
        payload["notFound"] = true;
    } else {
        payload["profile"] = profile;
    }
    push_event("viewer:profile:result", payload);
}

void ChatWidgetOverlay::request_close() {
    if (_shutting_down || !callbacks_.close_widget) return;
    // Tearing down now would destroy the view whose channel call is running.
    QPointer<ChatWidgetOverlay> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) guarded("chat widget close", [&] { self->_invoke_close_widget(); });
    });
}

void ChatWidgetOverlay::_invoke_close_widget() {
    // Shutdown may have begun or the callback may have been unbound since the request was made, so
    // both are tested again.
    if (_shutting_down || !callbacks_.close_widget) return;
    try {
        callbacks_.close_widget();
    } catch (...) {
        log_exception("[CHAT_WIDGET] Error cerrando el widget: %s", {Json(current_exception_message())});
    }
}

}  // namespace stelvane
