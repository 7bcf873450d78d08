/*
 * Requests engagement and viewer figures for a stream and turns the backend's answers into island
 * events. Each reading is compared with the last percentage in the handler state, which gives the
 * change shown in the island, and then replaces it. Three handlers share that percentage, so
 * comparing and storing happen as one step under m_, while the injection follows after the lock is
 * released. Senders and handlers catch their own exceptions and log them, so callers get no
 * failure result.
 */
#include "backend/backend_engagement.h"

#include <stdexcept>

#include "backend/backend_client_core.h"
#include "backend/event_fields.h"
#include "base/log.h"
#include "base/py_json.h"
#include "base/py_values.h"

namespace stelvane {

namespace {

// Developer traces: black on yellow.
void trace(const std::string& line) {
    print_line("\x1b[43m\x1b[30m" + line + "\x1b[0m");
}

std::string number_text(double value) {
    return py_float_repr(value);
}

// Floats take the same path as number_text, so the backend's delta and the island's delta look
// alike in the history line; other values go through py_str.
std::string value_text(const Json& value) {
    if (value.is_number_float()) return py_float_repr(value.get<double>());
    return py_str(value);
}

std::string previous_text(const std::optional<double>& previous) {
    return previous ? number_text(*previous) : std::string("None");
}

// Stops a handler before it reads fields or changes state. The exception is caught in that same
// handler, so a payload such as a list or null ends as one log entry.
void require_object(const Json& data) {
    if (!data.is_object())
        throw std::invalid_argument("'" + std::string(data.type_name()) + "' has no attribute 'get'");
}

}  // namespace

BackendEngagement::BackendEngagement(BackendClientCore& core) : core_(core) {}

// Puts two independent deltas side by side: the one computed here against the last reading, which
// also decides the trend label, and the one the backend sent. A missing previous value or backend
// delta prints None, which keeps it apart from a real zero.
std::string BackendEngagement::engagement_history_line(const std::string& source_event, const std::string& stream_id,
                                                       const std::optional<double>& previous, double current,
                                                       double ui_delta, const Json& backend_delta) {
    const std::string label = format_engagement_trend_label(ui_delta);
    return "\x1b[46m\x1b[30m[ENGAGEMENT_HISTORY]\x1b[0m evento=" + source_event + " stream=" + stream_id +
           " anterior=" + (previous ? number_text(*previous) + "%" : std::string("None")) +
           " nuevo=" + number_text(current) + "% delta_ui=" + number_text(ui_delta) + " trend_ui='" + label +
           "' delta_backend=" + (backend_delta.is_null() ? std::string("None") : value_text(backend_delta));
}

// Makes no connection check of its own; a send that cannot go out shows up as a false from
// emit_event and is logged. The event name becomes part of the log format string, so it must not
// contain a percent sign; the callers here pass fixed names.
void BackendEngagement::send_for_stream(const char* event, const std::string& stream_id, const std::string& headline) {
    try {
        const Json payload = {{"streamId", stream_id}};
        trace("[WS_SENDING] " + headline);
        trace("[WS_SENDING] Payload: " + py_str(payload));
        std::string error;
        if (!core_.emit_event(event, &payload, &error)) throw std::runtime_error(error);
        trace("[WS_SENDING] ✅ Enviado: " + std::string(event) + " para stream: " + stream_id);
    } catch (...) {
        log_exception(std::string("[WS_SENDING] Error enviando ") + event + " para stream %s: %s",
                      {Json(stream_id), Json(current_exception_message())});
    }
}

void BackendEngagement::request_engagement_for_stream(const std::string& stream_id) {
    send_for_stream("request:engagement", stream_id, "📈 request:engagement para stream específico");
}

void BackendEngagement::request_viewers_for_stream(const std::string& stream_id) {
    send_for_stream("request:viewers", stream_id, "👥 request:viewers para stream específico");
}

void BackendEngagement::sync_viewers_for_stream(const std::string& stream_id) {
    send_for_stream("stream:viewers:sync", stream_id, "👥 stream:viewers:sync");
}

// Uses the current stream and, unlike the per-stream senders, tests the connection first. Being
// offline returns without a trace, while a missing stream leaves a line saying the request was
// skipped.
void BackendEngagement::request_engagement() {
    try {
        if (!core_.sio() || !core_.connection().connected()) return;
        const auto stream_id = core_.handler_state().current_stream_id();
        if (!stream_id || stream_id->empty()) {
            trace("[WS_SENDING] ⏭️ request:engagement omitido - no hay stream ID activo");
            return;
        }
        const Json payload = {{"streamId", *stream_id}};
        trace("[WS_SENDING] 📈 request:engagement");
        trace("[WS_SENDING] Payload: " + py_str(payload));
        std::string error;
        if (!core_.emit_event("request:engagement", &payload, &error)) throw std::runtime_error(error);
        trace("[WS_SENDING] ✅ Enviado: request:engagement para stream: " + *stream_id);
    } catch (...) {
        log_exception("[WS_SENDING] Error enviando request:engagement: %s", {Json(current_exception_message())});
    }
}

// Reads the last percentage but does not store the new one. The caller must hold m_ from this call
// until it has stored d.current; locking in here instead would deadlock, as std::mutex is not
// recursive.
EngagementUiDelta BackendEngagement::ui_delta(const Json& value) {
    return _build_engagement_ui_delta(value, core_.handler_state().last_engagement_percentage());
}

void BackendEngagement::_on_engagement_response(const Json& data) {
    try {
        trace("[WS_RECEIVED] 📈 engagement:response");
        trace("[WS_RECEIVED] Data: " + py_str(data));
        require_object(data);
        const Json value = event_field_or(data, "engagementPercentage", 0);
        // The backend's trend is traced but not injected from this event; the island receives just
        // the percentage and the change.
        const Json trend = event_field_or(data, "trend", "stable");
        const std::string stream_id = py_str(event_field_or(data, "streamId", "unknown"));
        EngagementUiDelta d;
        {
            // Covers both the comparison and the store. With 40 stored and readings of 45 and 50
            // arriving, the second must be compared with 45; without the lock both could be
            // measured against 40.
            std::lock_guard<std::mutex> lock(m_);
            d = ui_delta(value);
            trace("[WS_RECEIVED] Stream ID: " + stream_id);
            trace("[WS_RECEIVED] Engagement anterior: " + previous_text(d.previous) +
                  "% | nuevo: " + number_text(d.current) + "% | delta_ui: " + number_text(d.delta));
            trace("[WS_RECEIVED] Tendencia: " + py_str(trend));
            print_line(engagement_history_line("engagement:response", stream_id, d.previous, d.current, d.delta));
            core_.handler_state().set_last_engagement_percentage(d.current);
        }
        // The injection works on the local copy d, so m_ is not held while the handoff runs.
        core_.handoff().inject_island_event("update-engagement-params",
                                            {{"progressPercentage", d.current}, {"engagementChange", d.delta}});
        trace("[WS_RECEIVED] ✅ Engagement inyectado: " + number_text(d.current) +
              "% (delta_ui=" + number_text(d.delta) + ")");
    } catch (...) {
        log_exception("[WS_RECEIVED] Error procesando engagement:response: %s", {Json(current_exception_message())});
    }
}

void BackendEngagement::_on_engagement_update(const Json& data) {
    try {
        trace("[WS_RECEIVED] 📈 engagement:update");
        trace("[WS_RECEIVED] Data: " + py_str(data));
        require_object(data);
        const Json value = event_field_or(data, "engagement", 0);
        // Stays null when the backend sent none, and is passed on unchanged as avgDelta. The
        // change shown as engagementChange is computed here and does not depend on it.
        const Json backend_delta = event_field(data, "delta");
        const std::string stream_id = py_str(event_field_or(data, "streamId", "unknown"));
        EngagementUiDelta d;
        std::string trend;
        {
            std::lock_guard<std::mutex> lock(m_);
            d = ui_delta(value);
            trace("[WS_RECEIVED] Stream ID: " + stream_id);
            trace("[WS_RECEIVED] Engagement anterior: " + previous_text(d.previous) +
                  "% | nuevo: " + number_text(d.current) + "% | delta_ui: " + number_text(d.delta) +
                  " | delta_backend_hist: " + (backend_delta.is_null() ? "None" : value_text(backend_delta)));
            print_line(
                engagement_history_line("engagement:update", stream_id, d.previous, d.current, d.delta, backend_delta));
            const double now = core_.now();
            const Json current = d.current;
            // The trend is worked out inside the callback, on the state's own sample buffer and
            // not on a copy, so the samples carry over to the next update. This is the one handler
            // that feeds that buffer.
            trend = core_.handler_state().update_engagement_trend_buf(
                [&](EngagementSamples& samples) { return _engagement_trend(samples, now, current); });
            core_.handler_state().set_last_engagement_percentage(d.current);
        }
        Json payload = Json::object();
        payload["progressPercentage"] = d.current;
        payload["engagementChange"] = d.delta;
        payload["avgDelta"] = backend_delta;
        payload["trend"] = trend;
        core_.handoff().inject_island_event("update-engagement-params", payload);
        trace("[WS_RECEIVED] ✅ Engagement inyectado: " + number_text(d.current) +
              "% (delta_ui=" + number_text(d.delta) + ")");
    } catch (...) {
        log_exception("[WS_RECEIVED] Error procesando engagement:update: %s", {Json(current_exception_message())});
    }
}

// Only logs: neither the last percentage nor the island is touched, so the reading on display
// stays as it was.
void BackendEngagement::_on_engagement_error(const Json& data) {
    try {
        // Written before the object check, so a payload of the wrong shape is still recorded in
        // full.
        log_error("[WS_RECEIVED] engagement:error Data: %s", {data});
        require_object(data);
        trace("[WS_RECEIVED] Stream ID: " + py_str(event_field_or(data, "streamId", "unknown")));
        trace("[WS_RECEIVED] Mensaje: " + py_str(event_field_or(data, "message", "Error desconocido")));
        trace("[WS_RECEIVED] Detalle: " + py_str(event_field_or(data, "error", "")));
    } catch (...) {
        log_exception("[WS_RECEIVED] Error procesando engagement:error: %s", {Json(current_exception_message())});
    }
}

// Relays the viewer count in every case and adds an engagement reading when the event has one.
// That reading updates the shared percentage but adds no sample to the trend buffer.
void BackendEngagement::_on_update_stream_params(const Json& data) {
    try {
        trace("[WS_RECEIVED] 📊 update-stream-params");
        trace("[WS_RECEIVED] Data: " + py_str(data));
        require_object(data);
        const Json viewers = event_field_or(data, "viewers", 0);
        // A present engagementChange wins even when it is null.
        const Json level =
            data.contains("engagementChange") ? data.at("engagementChange") : event_field(data, "engagement");
        const Json stream_id = event_field_or(data, "streamId", "unknown");
        trace("[WS_RECEIVED] 👥 Viewers: " + py_str(viewers));
        Json payload = Json::object();
        payload["viewers"] = viewers;
        payload["streamId"] = stream_id;
        payload["userId"] = event_field_or(data, "userId", "unknown");
        payload["timestamp"] = event_field(data, "timestamp");
        // Whichever field was chosen is treated as the new percentage, even engagementChange; the
        // outgoing engagementChange is the delta computed from it. With engagementChange null and
        // engagement 55, the level is null, so the stored percentage stays and both engagement
        // keys are left out. With engagementChange absent, 55 is used.
        if (!level.is_null()) {
            std::lock_guard<std::mutex> lock(m_);
            const EngagementUiDelta d = ui_delta(level);
            trace("[WS_RECEIVED] Engagement anterior: " + previous_text(d.previous) +
                  "% | nuevo: " + number_text(d.current) + "% | delta_ui: " + number_text(d.delta));
            core_.handler_state().set_last_engagement_percentage(d.current);
            print_line(
                engagement_history_line("update-stream-params", py_str(stream_id), d.previous, d.current, d.delta));
            payload["progressPercentage"] = d.current;
            payload["engagementChange"] = d.delta;
        }
        core_.handoff().inject_island_event("update-stream-params", payload);
        trace("[WS_RECEIVED] ✅ Stream params actualizados: viewers=" + py_str(viewers));
    } catch (...) {
        log_exception("[WS_RECEIVED] Error procesando update-stream-params: %s", {Json(current_exception_message())});
    }
}

// Clears the percentage and the samples under one lock, so a handler cannot compare with an old
// reading while the buffer is already empty. The percentage becomes null and not 0, because 0
// would count as a real reading and give the next one a false change.
void BackendEngagement::_reset_engagement_tracking(const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(m_);
        core_.handler_state().set_last_engagement_percentage(Json());
        core_.handler_state().set_engagement_trend_buf({});
    }
    log_info("[WS_CLIENT] Reset engagement tracking (%s)", {Json(reason)});
}

}  // namespace stelvane
