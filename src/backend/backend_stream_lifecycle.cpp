/*
 * Turns status answers and stream events into changes of one shared value, the current stream id
 * in the handler state. Where that id is swapped, the old value returned tells whether listeners
 * must hear of a change and whether per-stream data starts afresh. A second id marks a stream
 * whose activation is still awaited, and it keeps a status without a stream from taking the island
 * offline. The capture flag ties two paths together: a remote end clears it, and the step after a
 * reconnect reads it.
 */
#include "backend/backend_stream_lifecycle.h"

#include <cctype>
#include <cmath>
#include <stdexcept>

#include "app/helpers/localization.h"
#include "backend/backend_client_core.h"
#include "backend/event_fields.h"
#include "backend/simple_websocket_client.h"
#include "base/log.h"
#include "base/py_values.h"
#include "base/text.h"

namespace stelvane {

namespace {

// Maps empty text to no value, so an empty id and an absent one compare alike against the optional
// current stream id.
std::optional<std::string> optional_text(const Json& value) {
    std::string text = event_text(value);
    if (text.empty()) return std::nullopt;
    return text;
}

std::string text_or(const Json& value, const char* fallback) {
    std::string text = event_text(value);
    return text.empty() ? std::string(fallback) : text;
}

}  // namespace

BackendStreamLifecycle::BackendStreamLifecycle(BackendClientCore& core) : core_(core) {}

void BackendStreamLifecycle::island(const char* event) {
    core_.handoff().inject_island_event(event);
}

// No stream travels as JSON null. The lambda holds its own copy of the value, because the hand-off
// may run it after the caller's string is gone.
void BackendStreamLifecycle::announce(const std::optional<std::string>& stream_id) {
    const Json value = stream_id ? Json(*stream_id) : Json();
    core_.handoff().deliver([value](SimpleWebSocketClient& c) { emit c.stream_id_changed(value); });
}

void BackendStreamLifecycle::clear_current_stream() {
    // The exchange returns the old id, so a second call in a row finds none and announces nothing.
    if (core_.handler_state().exchange_current_stream_id(std::nullopt)) announce(std::nullopt);
}

void BackendStreamLifecycle::request_figures_and_dashboard(const std::string& stream_id) {
    core_.engagement().request_engagement_for_stream(stream_id);
    core_.engagement().request_viewers_for_stream(stream_id);
    core_.dashboard().push_island_dashboard_in_background(true);
}

// Shortens the log for a repeated event, but never stops its handling. Only the last key is
// remembered: the sequence A, A, B, A logs the second A as a duplicate and the last one in full
// again.
void BackendStreamLifecycle::trace(const std::string& key, const std::string& headline, const Json& data) {
    auto& state = core_.handler_state();
    if (state.last_logged_event() == key) {
        print_line("[WS_RECEIVED] (duplicado) " + headline);
        return;
    }
    print_line("[WS_RECEIVED] " + headline);
    print_line("[WS_RECEIVED] Data: " + py_str(data));
    state.set_last_logged_event(key);
}

void BackendStreamLifecycle::mark_stream_activation_pending(const std::optional<std::string>& stream_id) {
    // An empty id counts as none, so passing either one removes an earlier mark instead of storing
    // a blank id.
    const bool given = stream_id && !stream_id->empty();
    core_.handler_state().set_pending_stream_activation_stream_id(given ? stream_id : std::nullopt);
    if (given) log_info("[WS_CLIENT] Activación pendiente para stream: %s", {Json(*stream_id)});
}

// Does nothing when no activation is pending, so handlers call it without checking first. The
// reason only changes the log line.
void BackendStreamLifecycle::clear_stream_activation_pending(const std::string& reason) {
    const auto pending = core_.handler_state().pending_stream_activation_stream_id();
    if (!pending) return;
    if (reason.empty())
        log_info("[WS_CLIENT] Activación pendiente resuelta: %s", {Json(*pending)});
    else
        log_info("[WS_CLIENT] Activación pendiente resuelta (%s): %s", {Json(reason), Json(*pending)});
    core_.handler_state().set_pending_stream_activation_stream_id(std::nullopt);
}

// The branches run from the strongest obstacle down: no connection, no Twitch user, an active
// stream, a pending activation, no stream. An answer that is not an object changes nothing.
void BackendStreamLifecycle::_on_status(const Json& data) {
    log_info("[WS_RECEIVED] status:response Data: %s", {data});
    if (!data.is_object()) return;
    auto& state = core_.handler_state();
    if (!py_truthy(event_field(data, "connected"))) {
        log_warning("[WS_CLIENT] Usuario desconectado");
        clear_stream_activation_pending("status_disconnected");
        island("set-offline");
        island("set-compact-idle");
        return clear_current_stream();
    }
    if (!py_truthy(event_field(data, "twitchUserId"))) {
        log_warning("[WS_CLIENT] Usuario conectado pero sin Twitch ID");
        clear_stream_activation_pending("status_without_twitch_user");
        island("set-offline");
        island("set-compact-idle");
        return clear_current_stream();
    }
    const Json& active_stream = event_field(data, "activeStream");
    const auto active_id = optional_text(event_field(data, "activeStreamId"));
    // Both the id and the stream object are needed; an id on its own is treated further down as no
    // active stream.
    if (active_id && py_truthy(active_stream)) {
        // The stream is live, but the client was detached from it by hand. The island shows online
        // yet idle, and the current id is dropped so the status does not attach the client again.
        if (state.manual_stream_detached()) {
            log_info("[WS_CLIENT] Stream activo ignorado (manual_stream_detached=True)");
            clear_stream_activation_pending("manual_stream_detached");
            island("set-online");
            island("set-compact-idle");
            return clear_current_stream();
        }
        log_info("[WS_CLIENT] Stream activo detectado: %s Estado: %s Iniciado: %s",
                 {Json(*active_id), Json(text_or(event_field(active_stream, "status"), "N/A")),
                  Json(text_or(event_field(active_stream, "startedAt"), "N/A"))});
        clear_stream_activation_pending("status_active_stream");
        island("set-online");
        island("set-compact");
        // A status may repeat the same stream. With "a" stored and "a" received, nothing is
        // announced and the chat is kept; with "b" or nothing stored, both steps run. The session
        // restore, history and figures below are requested in either case.
        const auto previous = state.exchange_current_stream_id(*active_id);
        if (previous != active_id) {
            announce(active_id);
            core_.conversation()._reset_conversation_chat_for_stream(active_id);
        }
        log_info("[WS_CLIENT] Stream ID actualizado: %s", {Json(*active_id)});
        core_.conversation()._restore_conversation_session_id(active_id);
        core_.conversation().request_conversation_history();
        return request_figures_and_dashboard(*active_id);
    }
    // Tested only after the active-stream branch, so a status that does carry the stream resolves
    // the pending mark, while one without it returns before the dashboard is cleared and the
    // island goes offline.
    if (const auto pending = state.pending_stream_activation_stream_id()) {
        // The stream start put the island into its loading state; the backend
        // simply has not seen the stream yet.
        log_info("[WS_CLIENT] Status sin stream activo mientras se inicializa %s - se mantiene loader",
                 {Json(*pending)});
        return;
    }
    log_info("[WS_CLIENT] No hay stream activo");
    core_.dashboard()._clear_island_dashboard();
    island("set-offline");
    island("set-compact-idle");
    // The dashboard and island are reset above even when no stream was current; the chat, session
    // id and announcement change only when one was. The state is emptied before the announcement
    // goes out.
    if (state.current_stream_id()) {
        core_.conversation()._reset_conversation_chat_for_stream(std::string());
        state.set_current_stream_id(std::nullopt);
        state.set_conversation_session_id(std::nullopt);
        announce(std::nullopt);
    }
}

// Exceptions end here in the log, and steps already taken are not rolled back. The new id is
// therefore stored before anything is announced or requested for it.
void BackendStreamLifecycle::_on_stream_active(const Json& data) {
    try {
        const std::string stream_id = event_text(event_field(data, "streamId"));
        // The key joins id and start time, so a restart of the same stream is logged in full. Id
        // "42" without a start time gives "stream_active_42_unknown".
        trace("stream_active_" + stream_id + "_" + text_or(event_field(data, "startedAt"), "unknown"),
              "🟢 stream:active " + stream_id, data);
        auto& state = core_.handler_state();
        // A detached client or an event without an id leaves everything as it was, including a
        // pending activation.
        if (state.manual_stream_detached() || stream_id.empty()) return;
        const auto previous = state.exchange_current_stream_id(stream_id);
        clear_stream_activation_pending("stream_active");
        // A repeated event for the stream already current must not discard the engagement figures
        // gathered so far, so the reset and the announcement need a real change.
        if (previous != stream_id) {
            core_.engagement()._reset_engagement_tracking("stream_changed_to_" + stream_id);
            announce(stream_id);
        }
        island("set-online");
        // Until the wizard has been completed, the interview takes the place of the compact view:
        // this path returns without requesting figures or the dashboard.
        if (!py_truthy(state._wizard_completed_at())) {
            core_.interview()._start_interview_wizard("auto", stream_id);
            return;
        }
        island("set-compact");
        request_figures_and_dashboard(stream_id);
    } catch (...) {
        log_exception("[WS_RECEIVED] Error procesando stream:active: %s", {Json(current_exception_message())});
    }
}

void BackendStreamLifecycle::_on_stream_inactive(const Json& data) {
    try {
        trace("stream_inactive_" + text_or(event_field(data, "timestamp"), "unknown"), "🔴 stream:inactive", data);
        clear_stream_activation_pending("stream_inactive");
        auto& state = core_.handler_state();
        // The event's own stream id is not compared, so it ends whichever stream is current. With
        // none current, the tracking reset and the announcement are skipped, while the dashboard
        // and island are still reset.
        if (state.exchange_current_stream_id(std::nullopt)) {
            core_.engagement()._reset_engagement_tracking("stream_inactive");
            announce(std::nullopt);
        }
        core_.dashboard()._clear_island_dashboard();
        island("set-offline");
        island("set-compact-idle");
    } catch (...) {
        log_exception("[WS_RECEIVED] Error procesando stream:inactive: %s", {Json(current_exception_message())});
    }
}

void BackendStreamLifecycle::_on_stream_error(const Json& data) {
    try {
        const Json stream_id = event_field_or(data, "streamId", "unknown");
        log_error("[WS_RECEIVED] STREAM:ERROR streamId=%s message=%s details=%s",
                  {stream_id, event_field_or(data, "message", "Error detectando stream"),
                   event_field_or(data, "error", Json::object())});
        const std::string id = event_text(stream_id);
        const auto current = core_.handler_state().current_stream_id();
        // A non-empty id must equal the current one: an error for "b" while "a" is current, or
        // while none is, changes nothing. An empty id applies to whatever is current.
        if (!id.empty() && !(current && *current == id)) return;
        island("set-offline");
        island("set-compact-idle");
        // Announced even when no stream was current: the controller's answer
        // stops whatever local capture might still run.
        core_.handler_state().set_current_stream_id(std::nullopt);
        announce(std::nullopt);
    } catch (...) {
        log_exception("[WS_RECEIVED] Error procesando stream:error: %s", {Json(current_exception_message())});
    }
}

// Acts only on the end of a capture elsewhere, "DISCONNECTED" or "ERROR" in any letter case; other
// states are ignored. The state is read from "state", or from "status" when that is empty. The
// island receives no event from here.
void BackendStreamLifecycle::_on_remote_capture_state(const Json& data) {
    try {
        if (!data.is_object()) return;
        Json raw = event_field(data, "state");
        if (!py_truthy(raw)) raw = event_field(data, "status");
        std::string state_text = event_text(raw);
        // std::toupper is undefined for negative values other than EOF, which a plain char can
        // hold for non-ASCII bytes, hence the cast.
        for (char& c : state_text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (state_text != "DISCONNECTED" && state_text != "ERROR") return;
        auto& state = core_.handler_state();
        const std::string stream_id = event_text(event_field(data, "streamId"));
        const auto current = state.current_stream_id();
        // An event naming another stream must not end the current one; an event without an id
        // applies to any.
        if (!stream_id.empty() && !(current && *current == stream_id)) return;
        clear_stream_activation_pending("remote_" + ascii_lower(state_text));
        // Without this, the next reconnect could report the ended capture as connected again.
        state.set_capture_session_active(false);
        const auto previous = state.exchange_current_stream_id(std::nullopt);
        if (previous) announce(std::nullopt);
        // The log names the event's id, else the stream just cleared, else null.
        const Json shown = !stream_id.empty() ? Json(stream_id) : (previous ? Json(*previous) : Json());
        log_info("[WS_CLIENT] Received remote capture:%s for %s → forcing local non-live", {Json(state_text), shown});
    } catch (...) {
        log_exception("[WS_RECEIVED] Error procesando stream:capture:state: %s", {Json(current_exception_message())});
    }
}

// Tells the backend after a reconnect that the capture is still running. It stays silent when
// offline, when detached by hand, when no capture is active, or when neither id below is known.
void BackendStreamLifecycle::_restore_capture_state_after_connect() {
    if (!core_.sio() || !core_.connection().connected()) return;
    auto& state = core_.handler_state();
    if (state.manual_stream_detached() || !state.capture_session_active()) return;
    auto stream_id = state.current_stream_id();
    // A capture can be running before its stream is confirmed as current, so the pending id serves
    // as the fallback.
    if (!stream_id || stream_id->empty()) stream_id = state.pending_stream_activation_stream_id();
    if (!stream_id || stream_id->empty()) return;
    Json payload = Json::object();
    payload["streamId"] = *stream_id;
    payload["state"] = "CONNECTED";
    payload["attempt"] = 0;
    payload["message"] = tr("stream.capture_restored");
    // Seconds become whole milliseconds, rounded down: 12.3456 gives 12345.
    payload["timestamp"] = static_cast<std::int64_t>(std::floor(core_.now() * 1000.0));
    try {
        log_info("[WS_SENDING] Restaurando stream:capture:state CONNECTED para stream %s", {Json(*stream_id)});
        std::string error;
        // A refused send is turned into an exception so that it shares the log path below; the
        // caller is not told.
        if (!core_.emit_event("stream:capture:state", &payload, &error)) throw std::runtime_error(error);
    } catch (...) {
        log_exception("[WS_SENDING] Error restaurando stream:capture:state: %s", {Json(current_exception_message())});
    }
}

}  // namespace stelvane
