/*
 * Checks a request to capture a stream's audio, then holds one capture at a time and splits its
 * callbacks two ways: reports go to the backend straight from the calling thread, while the
 * overlay's handlers run through queued calls on the UI thread. A shared counter ties this
 * together: start and drop raise it, and a callback acts only while the number it was made with is
 * still the present one. The callbacks hold the counter and the backend weakly, so a capture that
 * outlives this object finds them gone instead of keeping them alive.
 */
#include "backend/stream_capture_link.h"

#include <regex>
#include <thread>

#include "backend/stream_capture_reports.h"
#include "base/guard.h"
#include "base/log.h"

namespace stelvane {

StreamStartProblem check_stream_start_request(const Json& payload, StreamStartRequest* out) {
    if (!payload.is_object()) return StreamStartProblem::NotAnObject;
    auto text = [&](const char* key) -> std::string {
        const auto it = payload.find(key);
        return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    StreamStartRequest r{text("streamId"), text("platform"), text("channelLogin")};
    // Filled before the checks below, so a refused request still gives the caller its texts, with
    // an empty text for a key that is missing or not a string. A payload that is not an object
    // leaves it untouched.
    if (out) *out = r;
    if (r.stream_id.empty() || r.platform.empty() || r.channel_login.empty()) return StreamStartProblem::Incomplete;
    if (r.platform != "twitch") return StreamStartProblem::UnsupportedPlatform;
    // The login becomes part of the address yt-dlp is given.
    static const std::regex login("^[A-Za-z0-9_]{1,25}$");
    // The whole login has to match: a slash, a space or a 26th character refuses it.
    if (!std::regex_match(r.channel_login, login)) return StreamStartProblem::BadChannelLogin;
    return StreamStartProblem::None;
}

std::string twitch_channel_url(const std::string& channel_login) {
    return "https://www.twitch.tv/" + channel_login;
}

StreamCaptureLink::StreamCaptureLink(std::shared_ptr<BackendClientCore> backend, QObject* ui_context,
                                     ExitHandler on_capture_exit, CaptureFactory factory)
    : backend_(std::move(backend)),
      ui_context_(ui_context),
      on_exit_(std::move(on_capture_exit)),
      factory_(std::move(factory)) {
    if (!factory_)
        factory_ = [](CaptureChunkCallback c, CaptureStateCallback s, CaptureErrorCallback e, int seconds) {
            return std::make_shared<StreamAudioCapture>(std::move(c), std::move(s), std::move(e), seconds);
        };
}

StreamCaptureLink::~StreamCaptureLink() {
    drop();
}

void StreamCaptureLink::drop() {
    ++shared_->generation;  // silences the callbacks of what is held now
    stream_id_.reset();
    // Moving the pointer out empties capture_ at once, so holds_capture() is already false while
    // the stop is still running.
    std::shared_ptr<StreamAudioCapture> capture = std::move(capture_);
    if (!capture) return;
    // ffmpeg may take seconds to end: not on the UI thread.
    std::thread([capture]() mutable {
        guarded("StreamCaptureLink.stop", [&] { capture->stop(); });
        // Gives up this thread's reference here, so that if it is the last one the capture is also
        // destroyed off the UI thread.
        capture.reset();
    }).detach();
}

void StreamCaptureLink::start(const std::string& stream_id, const std::string& channel_login, int segment_seconds) {
    drop();
    // drop has just raised the counter too, so the first start of a new link goes from 0 to 1
    // there and takes 2 as its own number.
    const std::uint64_t generation = ++shared_->generation;
    const std::weak_ptr<Shared> weak_shared = shared_;
    const std::weak_ptr<BackendClientCore> weak_backend = backend_;
    const QPointer<QObject> context = ui_context_;
    const ExitHandler on_exit = on_exit_;
    // The handlers are copied for this capture: one set later takes effect from the next start.
    const auto on_state_ui = on_state_ui_;
    const auto on_error_ui = on_error_ui_;
    // Runs on the capture thread: true while this capture is still the current one.
    auto current = [weak_shared, generation] {
        const auto s = weak_shared.lock();
        return s && s->generation.load() == generation;
    };
    // Runs fn on the UI thread, and only if no newer start came meanwhile.
    auto post = [weak_shared, generation, context](std::function<void()> fn) {
        if (!context) return;
        QMetaObject::invokeMethod(
            context.data(),
            [weak_shared, generation, fn] {
                const auto s = weak_shared.lock();
                // Checked again because the call may have waited in the UI queue while a drop or a
                // new start raised the counter.
                if (!s || s->generation.load() != generation) return;
                guarded("StreamCaptureLink.ui", fn);
            },
            Qt::QueuedConnection);
    };
    auto post_exit = [post, on_exit](std::string reason) {
        if (on_exit) post([on_exit, reason] { on_exit(reason); });
    };
    auto on_chunk = [current, weak_backend, stream_id](const std::string& path, int index, int seconds) {
        if (!current()) return;
        if (const auto b = weak_backend.lock()) emit_stream_audio_chunk(*b, stream_id, path, index, seconds);
    };
    auto on_state = [current, weak_backend, stream_id, post, post_exit, on_state_ui](
                        const std::string& state, int attempt, const std::string& message) {
        if (!current()) return;
        if (const auto b = weak_backend.lock()) emit_stream_capture_state(*b, stream_id, state, attempt, message);
        const bool retry_up = state == "CONNECTED" && attempt > 0;
        // A first CONNECTED (attempt 0) goes to the backend only; CONNECTED with attempt 2 reaches
        // the overlay as well.
        if (on_state_ui && (state == "DISCONNECTED" || state == "RECONNECTING" || retry_up))
            post([on_state_ui, state, attempt] { on_state_ui(state, attempt); });
        if (state == "DISCONNECTED") post_exit("capture_disconnected");
    };
    // The capture retries after this by itself: live mode goes on until its
    // DISCONNECTED, and the capture stays held so that it can be stopped.
    auto on_error = [current, weak_backend, stream_id, post, on_error_ui](const std::string& stage, int attempt,
                                                                          const std::string& text) {
        if (!current()) return;
        if (const auto b = weak_backend.lock()) emit_stream_errorlog(*b, stream_id, stage, attempt, text);
        if (on_error_ui) post([on_error_ui, stage] { on_error_ui(stage); });
    };
    capture_ = factory_(on_chunk, on_state, on_error, segment_seconds);
    stream_id_ = stream_id;
    // The capture is held before it is started, so if this throws, the next start or drop still
    // lets it go.
    capture_->start(twitch_channel_url(channel_login));
}

}  // namespace stelvane
