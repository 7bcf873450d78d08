#pragma once
// The island's stream capture: the start request from the connect window,
// the one exit from live mode, and the capture's states shown in the island.
// Live means a capture is held and a stream id is set. UI thread only.
#include <QObject>
#include <memory>
#include <optional>
#include <string>

#include "backend/stream_capture_link.h"
#include "base/json.h"

namespace stelvane {

class SimpleWebSocketClient;

// What the host needs of the overlay; the controller's stream capture part
// holds the overlay's own.
class StreamCaptureHostView {
public:
    virtual ~StreamCaptureHostView() = default;
    virtual void inject_island_event(const std::string& event, const Json& payload = Json()) = 0;
    virtual SimpleWebSocketClient* ws_client() = 0;
    // Starts the non-blocking connect sequence; never waits for it.
    virtual void start_connect_sequence() = 0;
    // Live state changed: icons and tray texts follow.
    virtual void live_state_changed() = 0;
    // The modal "disconnect from the stream?" question; true only for OK.
    virtual bool confirm_disconnect() = 0;
    // A tray balloon (2 s); false when there is no tray icon to show it on.
    virtual bool show_tray_message(const std::string& title, const std::string& body, bool warning) = 0;
    virtual void set_clipboard_text(const std::string& text) = 0;
};

class StreamCaptureHost final {
public:
    StreamCaptureHost(StreamCaptureHostView& view, QObject* ui_context, StreamCaptureLink::CaptureFactory factory = {});
    ~StreamCaptureHost();
    StreamCaptureHost(const StreamCaptureHost&) = delete;
    StreamCaptureHost& operator=(const StreamCaptureHost&) = delete;

    void handle_stream_start_request(const Json& payload);
    // The single exit from live mode. Whatever capture is held is stopped (off
    // the UI thread) whether or not stop is asked: a dropped capture must not
    // go on recording and uploading.
    void _stop_capture_and_clear_active(const std::string& reason = "", bool stop = true);

    // Asks the streamer, then ends the capture, tells the backend and detaches
    // the stream on the client. Only when live.
    void disconnect_stream();
    // The captured stream's id, else the client's current one.
    void copy_stream_id_to_clipboard();

    bool holds_capture() const { return link_ && link_->holds_capture(); }
    bool is_stream_live() const { return link_ && link_->holds_capture() && active_stream_id_.has_value(); }
    std::optional<std::string> active_stream_id() const { return active_stream_id_; }
    void set_active_stream_id(std::optional<std::string> id) { active_stream_id_ = std::move(id); }

private:
    void refuse(const std::string& console_line, bool online);
    void on_capture_state(const std::string& stream_id, const std::string& state, int attempt);
    void on_capture_error(const std::string& stage);

    StreamCaptureHostView& view_;
    QObject* ui_context_;
    StreamCaptureLink::CaptureFactory factory_;
    std::unique_ptr<StreamCaptureLink> link_;
    std::optional<std::string> active_stream_id_;
    // The current capture told the streamer why it ended already.
    bool problem_told_ = false;
};

}  // namespace stelvane
