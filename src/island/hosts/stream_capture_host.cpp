/*
 * Turns a start request into a running capture and brings the island back out of live mode when it
 * ends. A start checks the payload, drops a held capture, prepares the client's stream state and
 * then builds a link, whose callbacks come back here as states, errors and a final reason. Failed
 * starts, user disconnects and ends reported by the link all meet in
 * _stop_capture_and_clear_active. The pending activation id kept on the client tells the state
 * handler whether the stream still waits for its confirmation.
 */
#include "island/hosts/stream_capture_host.h"

#include <QPointer>
#include <QTimer>

#include "app/helpers/localization.h"
#include "app/modules/stream_segment_seconds.h"
#include "backend/simple_websocket_client.h"
#include "backend/stream_capture_reports.h"
#include "base/log.h"

namespace stelvane {

// The view is held by reference and the context by plain pointer, so both must outlive the host.
// The factory is kept because each start builds a new link with it.
StreamCaptureHost::StreamCaptureHost(StreamCaptureHostView& view, QObject* ui_context,
                                     StreamCaptureLink::CaptureFactory factory)
    : view_(view), ui_context_(ui_context), factory_(std::move(factory)) {}

StreamCaptureHost::~StreamCaptureHost() {
    // Goes to the link directly instead of through the common exit, so the host itself makes no
    // call on the view while it is being destroyed.
    if (link_) link_->drop();
}

// Takes back the reconnecting look with which every start request begins. Client state is left
// alone, so a caller that has already set the pending activation must clear it first.
void StreamCaptureHost::refuse(const std::string& console_line, bool online) {
    print_line(console_line);
    view_.inject_island_event(online ? "set-online" : "set-offline");
    view_.inject_island_event("set-compact-idle");
}

void StreamCaptureHost::handle_stream_start_request(const Json& payload) {
    std::optional<std::string> started;
    SimpleWebSocketClient* client = nullptr;
    try {
        // Sent before the checks, so each path that starts no capture has to replace this look,
        // through refuse or in the catch block.
        view_.inject_island_event("set-reconnecting");
        StreamStartRequest request;
        const StreamStartProblem problem = check_stream_start_request(payload, &request);
        if (problem == StreamStartProblem::NotAnObject) return refuse("[STREAM_CAPTURE] ❌ Payload inválido", false);
        if (problem == StreamStartProblem::Incomplete)
            return refuse("[STREAM_CAPTURE] ❌ Payload incompleto para iniciar stream", false);
        // From here on the old capture is gone even if the new request is refused: a bad channel
        // login for stream B still ends the capture of stream A.
        if (link_ && link_->holds_capture()) _stop_capture_and_clear_active("start_new_capture_replace", true);
        client = view_.ws_client();
        if (!client) return refuse("[STREAM_CAPTURE] ❌ WebSocket no disponible", false);

        auto& stream = client->core().handler_state();
        stream.set_manual_stream_detached(false);
        // Marked as pending before the id is exchanged and announced, so a slot called directly by
        // the signal already finds the stream waiting for activation.
        stream.set_pending_stream_activation_stream_id(request.stream_id);
        const auto previous = stream.exchange_current_stream_id(request.stream_id);
        if (previous != std::optional<std::string>(request.stream_id))
            emit client->stream_id_changed(Json(request.stream_id));
        // Never a blocking connect on the UI thread: the sequence runs on its own.
        if (!client->core().connection().connected()) view_.start_connect_sequence();

        // These two problems are refused only after the stream was selected on the client. The
        // current id therefore stays set and a connect sequence may be under way; just the pending
        // activation is withdrawn, and the island goes idle as online.
        if (problem == StreamStartProblem::UnsupportedPlatform || problem == StreamStartProblem::BadChannelLogin) {
            stream.set_pending_stream_activation_stream_id(std::nullopt);
            return refuse(problem == StreamStartProblem::UnsupportedPlatform
                              ? "[STREAM_CAPTURE] ❌ Plataforma no soportada: " + request.platform
                              : "[STREAM_CAPTURE] ❌ channelLogin inválido",
                          true);
        }
        // Set before the link exists; if building or starting it throws, the catch block clears
        // the id again through the common exit.
        active_stream_id_ = request.stream_id;
        link_ = std::make_unique<StreamCaptureLink>(
            client->shared_core(), ui_context_,
            [this](const std::string& reason) { _stop_capture_and_clear_active(reason, false); }, factory_);
        // The handler keeps its own copy because active_stream_id_ may be cleared or name another
        // stream by the time a state arrives.
        const std::string stream_id = request.stream_id;
        // Reset for each capture, and before the handlers are attached, so that this capture can
        // report its own end once.
        problem_told_ = false;
        link_->set_state_handler(
            [this, stream_id](const std::string& state, int attempt) { on_capture_state(stream_id, state, attempt); });
        link_->set_error_handler([this](const std::string& stage) { on_capture_error(stage); });
        // Both handlers are in place by now, so states and errors raised during the start are not
        // missed.
        link_->start(request.stream_id, request.channel_login, stream_segment_seconds_from_environment());
        started = request.stream_id;
        print_line("[STREAM_CAPTURE] ✅ Captura iniciada para stream " + request.stream_id);
        view_.live_state_changed();
        // The new stream's dashboards, past the throttle; fetched off the UI
        // thread so a slow backend never freezes the island.
        client->core().dashboard().push_island_dashboard_in_background(true);
    } catch (...) {
        print_line("[STREAM_CAPTURE] ❌ Error iniciando captura: " + current_exception_message());
        // The client is still null when the payload check or the replacement of the old capture
        // threw; the pending id was not touched then.
        if (client) client->core().handler_state().set_pending_stream_activation_stream_id(std::nullopt);
        view_.inject_island_event("set-online");
        view_.inject_island_event("set-compact-idle");
        _stop_capture_and_clear_active("stream_start_exception", false);
    }
}

void StreamCaptureHost::disconnect_stream() {
    try {
        if (!is_stream_live()) {
            print_line("[STREAM_CAPTURE] No hay stream activo para desconectar");
            return;
        }
        if (!view_.confirm_disconnect()) return;
        // Read after the modal question, as the capture may have ended while it was open; the id
        // is then empty and no report goes out. It is copied before the next call, which clears
        // it.
        const std::string stream_id = active_stream_id_.value_or("");
        _stop_capture_and_clear_active("user_disconnect_stream", true);
        SimpleWebSocketClient* client = view_.ws_client();
        // The report first: it names the stream on the client again, and the
        // detach below is what finally clears it and tells the overlay.
        if (client && !stream_id.empty())
            emit_stream_capture_state(client->core(), stream_id, std::string("DISCONNECTED"), 0,
                                      "Desconectado por el usuario");
        if (client) {
            auto& stream = client->core().handler_state();
            stream.set_manual_stream_detached(true);
            // The exchange returns the previous id, so the signal, with a null value for "no
            // stream", is sent only if one was set.
            if (stream.exchange_current_stream_id(std::nullopt)) emit client->stream_id_changed(Json());
        }
        view_.inject_island_event("set-online");
        view_.inject_island_event("set-compact-idle");
        print_line("[STREAM_CAPTURE] ✅ Stream desconectado");
    } catch (...) {
        log_exception("[STREAM_CAPTURE] Error desconectando stream: %s", {current_exception_message()});
    }
}

void StreamCaptureHost::copy_stream_id_to_clipboard() {
    try {
        std::optional<std::string> id = active_stream_id_;
        // An empty id counts as none here. If there is no client either, the warning balloon below
        // is shown.
        if ((!id || id->empty()))
            if (SimpleWebSocketClient* client = view_.ws_client())
                id = client->core().handler_state().current_stream_id();
        if (id && !id->empty()) {
            view_.set_clipboard_text(*id);
            view_.show_tray_message(tr("notify.stream_id_copied_title"), *id, false);
            print_line("[TRAY] Stream ID copiado al portapapeles: " + *id);
        } else {
            view_.show_tray_message(tr("notify.no_stream_id_title"), tr("notify.no_stream_id_body"), true);
        }
    } catch (...) {
        log_error("[TRAY] Error copiando stream ID: %s", {current_exception_message()});
    }
}

void StreamCaptureHost::on_capture_state(const std::string& stream_id, const std::string& state, int attempt) {
    // Ended for good: say so once, whatever the connection (the island shows it itself).
    if (state == "DISCONNECTED" && !problem_told_) {
        problem_told_ = true;
        view_.inject_island_event("stream-capture:problem", Json{{"code", "capture-ended"}});
    }
    SimpleWebSocketClient* client = view_.ws_client();
    // Without a connection the island's look stays as it is; the problem event above has already
    // gone out.
    if (!client || !client->core().connection().connected()) return;
    const bool pending =
        client->core().handler_state().pending_stream_activation_stream_id() == std::optional<std::string>(stream_id);
    // Examples: CONNECTED with attempt 0 changes nothing; with attempt 2 and nothing pending it
    // brings back the compact live look. DISCONNECTED goes back to waiting while the activation is
    // pending, otherwise to idle.
    if (state == "RECONNECTING") {
        // The capture is still held and retrying: the island says so rather
        // than go on showing a live stream nothing is recorded from.
        view_.inject_island_event("set-reconnecting");
    } else if (state == "CONNECTED") {
        // A retry's pass is up again; before the backend confirmed the stream
        // the island keeps waiting for it.
        if (attempt > 0 && !pending) {
            view_.inject_island_event("set-online");
            view_.inject_island_event("set-compact");
        }
    } else if (pending) {
        view_.inject_island_event("set-reconnecting");
    } else {
        view_.inject_island_event("set-online");
        view_.inject_island_event("set-compact-idle");
    }
}

void StreamCaptureHost::on_capture_error(const std::string& stage) {
    // Missing tools end the capture at once and no retry can mend them.
    if (stage != "dependencies" || problem_told_) return;
    // Shared with the state handler, so a DISCONNECTED that follows does not add "capture-ended"
    // to "tools-missing".
    problem_told_ = true;
    view_.inject_island_event("stream-capture:problem", Json{{"code", "tools-missing"}});
}

void StreamCaptureHost::_stop_capture_and_clear_active(const std::string& reason, bool stop) {
    (void)stop;
    // Nothing escapes from here, which matters because this also runs inside the catch block of a
    // failed start and from the link's callback.
    try {
        // Dropped but not destroyed: the call may come from a callback of this very link, which
        // must still exist when it returns. A later start replaces the object.
        if (link_) link_->drop();
        active_stream_id_.reset();
        if (SimpleWebSocketClient* client = view_.ws_client()) {
            client->core().handler_state().set_capture_session_active(false);
            // The reason becomes part of the tracking label: "user_disconnect_stream" gives
            // "live_state_clear_user_disconnect_stream", an empty one "live_state_clear_unknown".
            client->core().engagement()._reset_engagement_tracking("live_state_clear_" +
                                                                   (reason.empty() ? std::string("unknown") : reason));
        }
        // Comes after the id is cleared, so a view that asks is_stream_live() now gets false.
        view_.live_state_changed();
    } catch (...) {
        log_error("[LIVE] _stop_capture_and_clear_active failed (%s): %s", {reason, current_exception_message()});
    }
}

}  // namespace stelvane
