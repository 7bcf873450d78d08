/*
 * Turns a stream start payload into a running capture link and shows the outcome as island events.
 * handle_stream_start_request checks the payload, points the client's shared state at the new
 * stream, asks for a connection when there is none, and then builds and starts the link. The
 * link's callbacks lead back into on_capture_state and _stop_capture_and_clear_active. The host
 * holds its view by reference, so the view must stay alive while the host uses it.
 */
#include "island/stream_capture_host.h"

#include "app/modules/stream_segment_seconds.h"
#include "backend/simple_websocket_client.h"
#include "base/log.h"
#include "island/overlay_subsystems.h"
#include "island/transparent_overlay.h"

namespace stelvane {

namespace {

class OverlayCaptureView final : public StreamCaptureHostView {
public:
    explicit OverlayCaptureView(TransparentOverlay& overlay) : overlay_(overlay) {}
    void inject_island_event(const std::string& event) override { overlay_.inject_island_event(event); }
    SimpleWebSocketClient* ws_client() override { return overlay_.ws_client(); }
    void start_connect_sequence() override {
        // Nothing is started without a controller. The null argument means that no handler is
        // called where the overlay's first connect passes one for its exhausted attempts.
        if (const auto& controller = overlay_.subsystems().controller)
            controller->start_ws_connect_sequence(overlay_, "stream_start", nullptr, false);
    }
    void live_state_changed() override {}

private:
    TransparentOverlay& overlay_;
};

}  // namespace

std::unique_ptr<StreamCaptureHostView> overlay_stream_capture_view(TransparentOverlay& overlay) {
    return std::make_unique<OverlayCaptureView>(overlay);
}

StreamCaptureHost::StreamCaptureHost(StreamCaptureHostView& view, QObject* ui_context,
                                     StreamCaptureLink::CaptureFactory factory)
    : view_(view), ui_context_(ui_context), factory_(std::move(factory)) {}

StreamCaptureHost::~StreamCaptureHost() {
    // The link's callbacks capture this host, so it is dropped while the members they use still
    // exist.
    if (link_) link_->drop();
}

// Ends a refused request by replacing the reconnecting state shown at its start. The caller
// chooses `online`; it is not read from the client.
void StreamCaptureHost::refuse(const std::string& console_line, bool online) {
    print_line(console_line);
    view_.inject_island_event(online ? "set-online" : "set-offline");
    view_.inject_island_event("set-compact-idle");
}

void StreamCaptureHost::handle_stream_start_request(const Json& payload) {
    std::optional<std::string> started;
    // Declared outside the try so that the catch can clear the pending activation; still null when
    // the failure came before the client was fetched.
    SimpleWebSocketClient* client = nullptr;
    try {
        // Shown before any check, so each way out that starts no capture has to put another state
        // in its place.
        view_.inject_island_event("set-reconnecting");
        StreamStartRequest request;
        const StreamStartProblem problem = check_stream_start_request(payload, &request);
        if (problem == StreamStartProblem::NotAnObject) return refuse("[STREAM_CAPTURE] ❌ Payload inválido", false);
        if (problem == StreamStartProblem::Incomplete)
            return refuse("[STREAM_CAPTURE] ❌ Payload incompleto para iniciar stream", false);
        if (link_ && link_->holds_capture()) _stop_capture_and_clear_active("start_new_capture_replace", true);
        client = view_.ws_client();
        if (!client) return refuse("[STREAM_CAPTURE] ❌ WebSocket no disponible", false);

        auto& stream = client->core().handler_state();
        stream.set_manual_stream_detached(false);
        stream.set_pending_stream_activation_stream_id(request.stream_id);
        const auto previous = stream.exchange_current_stream_id(request.stream_id);
        if (previous != std::optional<std::string>(request.stream_id))
            emit client->stream_id_changed(Json(request.stream_id));
        // Never a blocking connect on the UI thread: the sequence runs on its own.
        if (!client->core().connection().connected()) view_.start_connect_sequence();

        // These two problems are answered only here, after the stream id was recorded and a
        // connect perhaps started, so the pending activation is taken back first.
        if (problem == StreamStartProblem::UnsupportedPlatform || problem == StreamStartProblem::BadChannelLogin) {
            stream.set_pending_stream_activation_stream_id(std::nullopt);
            return refuse(problem == StreamStartProblem::UnsupportedPlatform
                              ? "[STREAM_CAPTURE] ❌ Plataforma no soportada: " + request.platform
                              : "[STREAM_CAPTURE] ❌ channelLogin inválido",
                          true);
        }
        active_stream_id_ = request.stream_id;
        link_ = std::make_unique<StreamCaptureLink>(
            client->shared_core(), ui_context_,
            [this](const std::string& reason) { _stop_capture_and_clear_active(reason, false); }, factory_);
        // A copy for the handler, which outlives this call and its request.
        const std::string stream_id = request.stream_id;
        // Set before start(), so a state reported while starting already finds its handler.
        link_->set_state_handler([this, stream_id](const std::string& state) { on_capture_state(stream_id, state); });
        link_->start(request.stream_id, request.channel_login, stream_segment_seconds_from_environment());
        started = request.stream_id;
        print_line("[STREAM_CAPTURE] ✅ Captura iniciada para stream " + request.stream_id);
        view_.live_state_changed();
    } catch (...) {
        print_line("[STREAM_CAPTURE] ❌ Error iniciando captura: " + current_exception_message());
        if (client) client->core().handler_state().set_pending_stream_activation_stream_id(std::nullopt);
        view_.inject_island_event("set-online");
        view_.inject_island_event("set-compact-idle");
        _stop_capture_and_clear_active("stream_start_exception", false);
    }
}

// While this stream is the client's pending activation the island stays reconnecting; otherwise it
// goes online and idle. Without a connected client nothing is shown.
void StreamCaptureHost::on_capture_state(const std::string& stream_id, const std::string& state) {
    SimpleWebSocketClient* client = view_.ws_client();
    if (!client || !client->core().connection().connected()) return;
    if (client->core().handler_state().pending_stream_activation_stream_id() == std::optional<std::string>(stream_id)) {
        view_.inject_island_event("set-reconnecting");
    } else {
        view_.inject_island_event("set-online");
        view_.inject_island_event("set-compact-idle");
    }
    (void)state;
}

void StreamCaptureHost::_stop_capture_and_clear_active(const std::string& reason, bool stop) {
    (void)stop;
    try {
        // Dropped but not destroyed: this method can run from the link's own callback. A repeated
        // call finds the same link and drops it again.
        if (link_) link_->drop();
        active_stream_id_.reset();
        if (SimpleWebSocketClient* client = view_.ws_client())
            client->core().handler_state().set_capture_session_active(false);
        view_.live_state_changed();
    } catch (...) {
        log_error("[LIVE] _stop_capture_and_clear_active failed (%s): %s", {reason, current_exception_message()});
    }
}

}  // namespace stelvane
