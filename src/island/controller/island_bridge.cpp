/*
 * Turns the page's calls into calls on the overlay and its subsystems, and keeps exceptions from
 * travelling back into the web channel. Most slots run their work through relay, which logs a
 * failure under the slot's own line; the ones that log an event name or also write to the
 * dictation's debug log carry their own try block. Slots with a result set a neutral value first
 * and return it when the work throws. applyChannelConfig and interviewEvent send their events
 * through connected_backend_core and emit_or_throw, so a missing connection gives a warning and a
 * refused emit an error line.
 */
#include "island/controller/island_bridge.h"

#include <QVariantMap>
#include <functional>
#include <map>

#include "backend/backend_client_core.h"
#include "backend/simple_websocket_client.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "base/py_json.h"
#include "base/py_values.h"
#include "base/text.h"
#include "island/connection/overlay_backend_emit.h"
#include "island/controller/island_page_flags.h"
#include "island/controller/overlay_sign_in.h"
#include "island/hosts/overlay_chat_host.h"
#include "island/hosts/overlay_dictation_host.h"
#include "island/transparent_overlay.h"

namespace stelvane {

namespace {

// Page JSON: empty or malformed text is an empty object, never an error.
Json parse_page_json(const QString& text) {
    if (text.isEmpty()) return Json::object();
    Json parsed = py_loads(text.toStdString());
    // Valid JSON of another kind, such as [1, 2], comes back unchanged, so a caller that needs an
    // object must check for it.
    return parsed.is_discarded() ? Json::object() : parsed;
}

// Runs the action at once on the calling thread and does not keep it, so the slots' lambdas may
// capture their locals by reference. failure_line needs one %s, which takes the exception's text.
template <class F>
void relay(const char* failure_line, F&& action) {
    try {
        action();
    } catch (...) {
        log_error(failure_line, {Json(current_exception_message())});
    }
}

}  // namespace

// The overlay is also the QObject parent and deletes this bridge with itself, so a plain pointer
// back to it is enough.
IslandBridge::IslandBridge(TransparentOverlay* overlay) : QObject(overlay), _overlay(overlay) {}

void IslandBridge::uiEvent(const QString& name) {
    const std::string n = name.toStdString();
    try {
        TransparentOverlay& o = *_overlay;
        OverlayController& c = *o.subsystems().controller;
        OverlayTray& tray = *o.subsystems().tray;
        using Action = std::function<void()>;
        // The lambdas refer to this bridge and its overlay's objects, so the table is built on
        // each call; a static one would stay tied to the first bridge that used it. Several names
        // may share an action: "connect-twitch" does the same as "open-connect".
        const std::map<std::string, Action> actions = {
            {"open-connect", [&] { c.open_connect(o); }},
            {"connect", [&] { c.open_connect(o); }},
            {"connect-stream", [&] { c.open_connect(o); }},
            {"connect-twitch", [&] { c.open_connect(o); }},
            {"open-preferences", [&] { c.open_preferences(o, "/preferences"); }},
            {"configure", [&] { c.open_preferences(o, "/preferences"); }},
            {"open-app-menu", [&] { tray.show_app_menu_at_last_gear(o); }},
            {"toggle-app-menu", [&] { tray.show_app_menu_at_last_gear(o); }},
            {"disconnect-stream", [&] { c.disconnect_stream(o); }},
            {"show-hide", [&] { c.toggle_window_visibility(o); }},
            {"logout", [&] { c.logout_user(o); }},
            {"quit", [&] { c.quit_application(o); }},
            {"copy-stream-id", [&] { c.copy_stream_id_to_clipboard(o); }},
            {"set-auto-open-dashboard:on", [&] { c.set_auto_open_dashboard(o, true); }},
            {"set-auto-open-dashboard:off", [&] { c.set_auto_open_dashboard(o, false); }},
            {"reconnect", [&] { c.handle_reconnect_request(o); }},
            {"start-auth0-login", [&] { c.open_auth0_login(o); }},
            {"cancel-sign-in", [&] { OverlaySignIn::of(o).cancel(); }},
            {"copy-sign-in-link",
             [&] {
                 // The page is told of a copied link when copy_link reports success; otherwise it
                 // hears nothing.
                 if (OverlaySignIn::of(o).copy_link()) o.inject_island_event("sign-in:link-copied");
             }},
            {"open-interview", [&] { start_interview("gear"); }},
            {"interview:start-gear", [&] { start_interview("gear"); }},
            {"interview:start-connect", [&] { start_interview("connect-dropdown"); }},
        };
        // Names must match in full, suffix included: "set-auto-open-dashboard:on" is a key, while
        // "set-auto-open-dashboard" alone is unknown and ends in the info line.
        const auto found = actions.find(n);
        if (found == actions.end()) {
            log_info("[ISLAND_BRIDGE] unknown uiEvent: %s", {Json(n)});
            return;
        }
        found->second();
    } catch (...) {
        log_error("[ISLAND_BRIDGE] uiEvent %s failed: %s", {Json(n), Json(current_exception_message())});
    }
}

// Called from uiEvent's table, whose catch also covers what is thrown here. entry_point tells the
// backend side where the wizard was opened from: "gear" or "connect-dropdown". A missing
// connection and a wizard that reports false each leave a warning, and the page gets no answer.
void IslandBridge::start_interview(const std::string& entry_point) {
    SimpleWebSocketClient* client = _overlay->ws_client();
    if (!client || !connected_backend_core(*_overlay)) {
        log_warning("[ISLAND_BRIDGE] interview:start: no ws_client or not connected");
        return;
    }
    if (!_overlay->subsystems().backend->_start_interview_wizard(*client, entry_point)) {
        log_warning("[ISLAND_BRIDGE] interview:start failed (entry=%s)", {Json(entry_point)});
    }
}

void IslandBridge::islandHeight(int height) {
    relay("[ISLAND_BRIDGE] islandHeight failed: %s",
          [&] { _overlay->subsystems().window->apply_island_content_height(*_overlay, height); });
}

// A call without a shoulder counts as a shoulder of 0, so both overloads share one path.
void IslandBridge::islandGlassRect(int x, int y, int w, int h, int radius) {
    islandGlassRect(x, y, w, h, radius, 0);
}

void IslandBridge::islandGlassRect(int x, int y, int w, int h, int radius, int shoulder) {
    relay("[ISLAND_BRIDGE] islandGlassRect failed: %s", [&] {
        OverlayVibrancy* vibrancy = _overlay->subsystems().vibrancy.get();
        // Without a vibrancy object there is nothing to place, and the call ends without a log
        // line.
        if (!vibrancy) return;
        // The width alone decides: w = 0 with h = 40 removes the glass, while w = 300 with h = 0
        // is still passed to set_rect.
        if (w <= 0) {
            vibrancy->remove();
        } else {
            vibrancy->set_rect(x, y, w, h, radius, shoulder);
        }
    });
}

void IslandBridge::islandPainted(int document, const QString& report) {
    relay("[ISLAND_BRIDGE] islandPainted failed: %s",
          [&] { _overlay->subsystems().window->island_painted(*_overlay, document, report.toStdString()); });
}

void IslandBridge::acknowledgeMarquee() {
    relay("[ISLAND_BRIDGE] acknowledgeMarquee failed: %s", [&] {
        // Needs a client but does not check its connection; without a client the call does
        // nothing.
        if (SimpleWebSocketClient* client = _overlay->ws_client())
            _overlay->subsystems().backend->acknowledge_current_marquee_nba(*client);
    });
}

// The page supplies the settings and the client's state supplies the stream they apply to. An
// empty payload is parsed as {} and, with no current stream, goes out as {"streamId": ""}.
void IslandBridge::applyChannelConfig(const QString& payload) {
    relay("[ISLAND_BRIDGE] applyChannelConfig failed: %s", [&] {
        Json config = parse_page_json(payload);
        // The assignment by key below needs an object; a payload such as [1] ends here without
        // being sent or logged.
        if (!config.is_object()) return;
        SimpleWebSocketClient* client = _overlay->ws_client();
        const std::optional<std::string> stream =
            client ? client->core().handler_state().current_stream_id() : std::nullopt;
        // Overwrites a streamId sent by the page, so the client's current stream wins.
        config["streamId"] = stream.value_or("");
        BackendClientCore* core = connected_backend_core(*_overlay);
        if (core && core->sio()) {
            // A refused emit throws, so the success line below is skipped and relay logs the
            // reason instead.
            emit_or_throw(*core, "channel:apply-config", config);
            log_info("[ISLAND_BRIDGE] applyChannelConfig emitido (stream=%s)", {Json(stream.value_or(""))});
        } else {
            log_warning("[ISLAND_BRIDGE] applyChannelConfig: ws no conectado");
        }
    });
}

// Takes the menu's position from the page, unlike the menu entries in uiEvent, which carry no
// coordinates and use show_app_menu_at_last_gear.
void IslandBridge::openAppMenu(double x, double y) {
    relay("[ISLAND_BRIDGE] openAppMenu failed: %s",
          [&] { _overlay->subsystems().tray->show_app_menu(*_overlay, x, y); });
}

void IslandBridge::setComposerKeyboardCapture(bool enabled) {
    relay("[ISLAND_BRIDGE] setComposerKeyboardCapture failed: %s",
          [&] { _overlay->subsystems().dictation->set_composer_keyboard_capture(*_overlay, enabled); });
}

bool IslandBridge::sendConversationMessage(const QString& text, const QString& attachment_json) {
    // Stays false if the call throws, so the page sees the same answer for an exception as for a
    // message the overlay reports as not sent; the log tells them apart.
    bool sent = false;
    relay("[ISLAND_BRIDGE] sendConversationMessage failed: %s", [&] {
        sent = _overlay->send_conversation_message_from_ui(text.toStdString(), attachment_json.toStdString());
    });
    return sent;
}

bool IslandBridge::sendConversationApproval(const QString& approval_id, bool approved, bool remember_for_action) {
    bool sent = false;
    relay("[ISLAND_BRIDGE] sendConversationApproval failed: %s", [&] {
        sent = _overlay->send_conversation_approval_from_ui(approval_id.toStdString(), approved, remember_for_action);
    });
    return sent;
}

// Relays two known events, "interview:answer" and "interview:skip". The connection is checked
// first, so without one the payload is not even parsed and the interview flag stays untouched.
void IslandBridge::interviewEvent(const QString& event_name, const QString& payload) {
    const std::string name = event_name.toStdString();
    try {
        BackendClientCore* core = connected_backend_core(*_overlay);
        if (!core) {
            log_warning("[ISLAND_BRIDGE] interviewEvent %s: no ws_client or not connected", {Json(name)});
            return;
        }
        const Json data = parse_page_json(payload);
        if (name == "interview:answer") {
            // The flow is marked active before the answer leaves, so the mark is already in place
            // when the backend reacts to it.
            core->handoff().set_interview_flow_active(true);
            emit_or_throw(*core, "interview:answer", data);
            // The value() lookups below need an object. Data of another kind has been emitted by
            // now; the throw ends the local handling with the error line.
            if (!data.is_object()) throw std::runtime_error("payload is not an object");
            // A missing isLast counts as false, and the text "true" does not match the JSON value
            // true.
            if (data.value("isLast", Json(false)) == Json(true)) {
                // ws_client() needs no null check here: a non-null core came from that same
                // client.
                _overlay->ws_client()->inject_island_event("activate-ai", {{"hold", true}});
            }
            log_info("[ISLAND_BRIDGE] interview:answer relayed survey=%s round=%s isLast=%s selected=%s",
                     {data.value("surveyId", Json()), data.value("roundIdx", Json()), data.value("isLast", Json()),
                      data.value("selected", Json())});
        } else if (name == "interview:skip") {
            // A skip marks the flow active just as an answer does, but its payload is not looked
            // into.
            core->handoff().set_interview_flow_active(true);
            emit_or_throw(*core, "interview:skip", data);
            log_info("[ISLAND_BRIDGE] interviewEvent relayed: %s", {Json(name)});
        } else {
            log_warning("[ISLAND_BRIDGE] interviewEvent unknown: %s", {Json(name)});
        }
    } catch (...) {
        log_error("[ISLAND_BRIDGE] interviewEvent %s failed: %s", {Json(name), Json(current_exception_message())});
    }
}

void IslandBridge::pageFlagRaised(int generation) {
    relay("[ISLAND_BRIDGE] pageFlagRaised failed: %s", [&] {
        // find may return no poll; the note is then dropped without a log line.
        if (IslandPageFlagPoll* poll = IslandPageFlagPoll::find(*_overlay)) poll->page_flag_raised(generation);
    });
}

void IslandBridge::pageFlagsReported(int generation) {
    relay("[ISLAND_BRIDGE] pageFlagsReported failed: %s", [&] {
        if (IslandPageFlagPoll* poll = IslandPageFlagPoll::find(*_overlay)) poll->page_flags_reported(generation);
    });
}

bool IslandBridge::requestConversationCommands() {
    bool sent = false;
    relay("[ISLAND_BRIDGE] requestConversationCommands failed: %s",
          [&] { sent = _overlay->request_conversation_commands_from_ui(); });
    return sent;
}

bool IslandBridge::requestConversationHistory() {
    bool sent = false;
    relay("[ISLAND_BRIDGE] requestConversationHistory failed: %s",
          [&] { sent = _overlay->request_conversation_history_from_ui(); });
    return sent;
}

void IslandBridge::startVoiceDictation(const QString& language, const QString& device_id) {
    // Fetched outside the try block because the catch block writes to its debug log too.
    OverlayDictationHost& dictation = *_overlay->subsystems().dictation;
    try {
        // The raw values are logged with %r before stripping, so blank input can still be told
        // from absent input in the log.
        const Json lang_repr(language.toStdString());
        const Json device_repr(device_id.toStdString());
        dictation.voice_dbg(pformat("bridge startVoiceDictation lang=%r deviceId=%r", {lang_repr, device_repr}));
        log_info("[voice] bridge startVoiceDictation lang=%r deviceId=%r", {lang_repr, device_repr});
        const std::string device_text = py_strip(device_id.toStdString());
        // An empty device id becomes nullopt, logged as "(system default)"; the placeholder text
        // goes to the logs and not to the dictation.
        const std::optional<std::string> device =
            device_text.empty() ? std::nullopt : std::optional<std::string>(device_text);
        const std::string requested = py_strip(language.toStdString());
        // A language that is empty after stripping is replaced: "" takes default_voice_lang, while
        // "es-ES" is used as given.
        const std::string lang = requested.empty() ? dictation.default_voice_lang(*_overlay) : requested;
        dictation.voice_dbg(
            pformat("bridge resolved lang=%s device=%s", {Json(lang), Json(device.value_or("(system default)"))}));
        log_info("[voice] start lang=%s requested=%s device=%s",
                 {Json(lang), Json(requested.empty() ? std::string("(system)") : requested),
                  Json(device.value_or("(system default)"))});
        dictation.start_voice_dictation(*_overlay, lang, device);
    } catch (...) {
        // Read once inside the catch block, where the exception is still current, and used for
        // both logs.
        const std::string error = current_exception_message();
        dictation.voice_dbg(pformat("bridge startVoiceDictation FAILED: %s", {Json(error)}));
        log_error("[ISLAND_BRIDGE] startVoiceDictation failed: %s", {Json(error)});
    }
}

void IslandBridge::stopVoiceDictation() {
    OverlayDictationHost& dictation = *_overlay->subsystems().dictation;
    try {
        dictation.voice_dbg("bridge stopVoiceDictation");
        dictation.stop_voice_dictation(*_overlay);
    } catch (...) {
        const std::string error = current_exception_message();
        dictation.voice_dbg(pformat("bridge stopVoiceDictation FAILED: %s", {Json(error)}));
        log_error("[ISLAND_BRIDGE] stopVoiceDictation failed: %s", {Json(error)});
    }
}

void IslandBridge::notifyPttCancelled() {
    relay("[ISLAND_BRIDGE] notifyPttCancelled failed: %s",
          [&] { _overlay->subsystems().dictation->ptt_cancel_from_ui(*_overlay); });
}

QVariantList IslandBridge::getAudioInputDevices() {
    QVariantList devices;
    relay("[ISLAND_BRIDGE] getAudioInputDevices failed: %s", [&] {
        const Json list = _overlay->subsystems().dictation->list_audio_input_devices(*_overlay);
        // Filled apart from devices and assigned at the end, so an entry that throws midway leaves
        // the page with an empty list, not half of one. An entry without an id or label gets an
        // empty string for it.
        QVariantList built;
        for (const Json& entry : list) {
            QVariantMap item;
            item.insert("id", QString::fromStdString(entry.value("id", std::string())));
            item.insert("label", QString::fromStdString(entry.value("label", std::string())));
            built.append(item);
        }
        devices = built;
    });
    return devices;
}

QString IslandBridge::getSystemVoiceLang() {
    // The answer when the lookup throws; result is replaced in the last step, after the language
    // has been found and logged.
    QString result = QStringLiteral("en-US");
    relay("[ISLAND_BRIDGE] getSystemVoiceLang failed: %s", [&] {
        OverlayDictationHost& dictation = *_overlay->subsystems().dictation;
        // The same default that startVoiceDictation uses for an empty language, so the page can
        // learn what such a request would resolve to.
        const std::string lang = dictation.default_voice_lang(*_overlay);
        log_info("[voice] getSystemVoiceLang system=%s -> %s",
                 {Json(dictation.get_system_locale(*_overlay)), Json(lang)});
        result = QString::fromStdString(lang);
    });
    return result;
}

void IslandBridge::requestViewerProfile(const QString& twitch_user_id) {
    relay("[ISLAND_BRIDGE] requestViewerProfile failed: %s",
          [&] { _overlay->subsystems().chat->request_island_viewer_profile(*_overlay, twitch_user_id.toStdString()); });
}

void IslandBridge::openChatUserCard(const QString& twitch_user_id, const QString& display_name) {
    relay("[ISLAND_BRIDGE] openChatUserCard failed: %s", [&] {
        _overlay->subsystems().chat->open_chat_user_card(*_overlay, twitch_user_id.toStdString(),
                                                         display_name.toStdString());
    });
}

}  // namespace stelvane
