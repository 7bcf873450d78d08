#pragma once
// What the island's backend connection has to tell the rooms above it: the
// tray's connect entries are stale, the sign-in must replace this island,
// the backend's news for the controller (preferences, an important event, a
// lost session), the stream's capture, console and live icon follow the
// backend's stream, the streamer is invited to connect Twitch or warned on
// the tray, a new client is wanted, and the application is to quit. The
// overlay owns one and connects it; every signal is delivered at once, on the
// UI thread (a caller on another thread posts to the UI thread first).
#include <QObject>
#include <string>

#include "base/json.h"

namespace stelvane {

class IslandConnectionEvents final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IslandConnectionEvents)

public:
    IslandConnectionEvents() = default;

signals:
    void tray_sync_wanted();
    void login_wanted();
    void preferences_updated(const Json& payload);
    void important_event();
    void session_invalidated(const std::string& reason);
    // The capture ends (when one runs) and the active stream is cleared.
    void capture_stop_wanted(const std::string& reason);
    void active_stream_id_changed(const std::string& stream_id);
    void console_auto_open_wanted(const std::string& stream_id);
    void console_auto_open_forgotten();
    void live_icon_sync_wanted();
    void connect_twitch_prompt_wanted();
    void tray_warning(const std::string& title, const std::string& text, int duration_ms);
    // No client exists and one is asked for: it is created (never connected).
    void client_wanted();
    void quit_wanted();
};

}  // namespace stelvane
