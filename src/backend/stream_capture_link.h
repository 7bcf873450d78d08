#pragma once
// The overlay's stream capture: one StreamAudioCapture per stream start, its
// reports forwarded to the backend client, and the way back to the overlay
// when the capture ends by itself.
//
// A failed pass does not end the capture: it stays held (so the streamer can
// still stop it) and goes on with its retries, and the overlay hears of the
// failure and of each retry. Only DISCONNECTED (the retries used up, or the
// tools missing) ends it.
//
// Only the current capture counts: every capture carries the generation of
// its start, and callbacks of one that has been replaced or dropped are
// ignored, so an orphaned capture can neither report under a newer stream nor
// end a newer capture's live state. Whatever is dropped is also stopped, on a
// thread of its own so the UI thread never waits for ffmpeg.
//
// start, drop and the accessors are for the UI thread; the exit handler runs
// on the UI thread (posted to the context object).
#include <QObject>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/modules/stream_audio_capture.h"
#include "backend/backend_client_core.h"
#include "base/json.h"

namespace stelvane {

// A start request that passed the checks.
struct StreamStartRequest {
    std::string stream_id;
    std::string platform;
    std::string channel_login;
};
enum class StreamStartProblem { None, NotAnObject, Incomplete, UnsupportedPlatform, BadChannelLogin };
// Checks the request; the request is filled whenever the three keys are texts.
StreamStartProblem check_stream_start_request(const Json& payload, StreamStartRequest* out);
// The channel's page address: the Twitch root followed by the login.
std::string twitch_channel_url(const std::string& channel_login);

class StreamCaptureLink final {
public:
    using ExitHandler = std::function<void(const std::string& reason)>;
    // Makes the capture of one start; tests give their own environment.
    using CaptureFactory = std::function<std::shared_ptr<StreamAudioCapture>(
        CaptureChunkCallback, CaptureStateCallback, CaptureErrorCallback, int segment_seconds)>;

    StreamCaptureLink(std::shared_ptr<BackendClientCore> backend, QObject* ui_context, ExitHandler on_capture_exit,
                      CaptureFactory factory = {});
    ~StreamCaptureLink();  // drops (and so stops) the held capture
    StreamCaptureLink(const StreamCaptureLink&) = delete;
    StreamCaptureLink& operator=(const StreamCaptureLink&) = delete;

    // Replaces any held capture and starts one for the stream's channel.
    void start(const std::string& stream_id, const std::string& channel_login, int segment_seconds);
    // Lets the held capture go and stops it off this thread; nothing is
    // reported for it afterwards. Safe when nothing is held.
    void drop();
    bool holds_capture() const { return capture_ != nullptr; }
    // Runs on the UI thread for each RECONNECTING and DISCONNECTED of the
    // current capture, and for the CONNECTED of a retry (attempt above 0),
    // before any exit it causes.
    using StateHandler = std::function<void(const std::string& state, int attempt)>;
    void set_state_handler(StateHandler handler) { on_state_ui_ = std::move(handler); }
    // Runs on the UI thread for each failed pass of the current capture.
    using ErrorHandler = std::function<void(const std::string& stage)>;
    void set_error_handler(ErrorHandler handler) { on_error_ui_ = std::move(handler); }
    std::optional<std::string> stream_id() const { return stream_id_; }

private:
    struct Shared {
        std::atomic<std::uint64_t> generation{0};
    };
    std::shared_ptr<BackendClientCore> backend_;
    QPointer<QObject> ui_context_;
    ExitHandler on_exit_;
    StateHandler on_state_ui_;
    ErrorHandler on_error_ui_;
    CaptureFactory factory_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::shared_ptr<StreamAudioCapture> capture_;
    std::optional<std::string> stream_id_;
};

}  // namespace stelvane
