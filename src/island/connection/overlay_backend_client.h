#pragma once
// The signed-in island's backend client: getting a current token, judging its
// expiry, creating the client (never connecting it) and wiring its signals to
// the island; the slots for connection state, stream id, exhausted
// reconnection and the Twitch-connect prompt; the monitor commands and the
// tray's stream-configuration request. UI thread, except get_fresh_jwt.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>

#include "base/json_fwd.h"

namespace stelvane {

class SimpleWebSocketClient;
class IslandConnectionHost;

class OverlayBackendClient final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlayBackendClient)

public:
    static constexpr int CONFIGURE_WATCHDOG_MS = 20000;
    static constexpr double TWITCH_PROMPT_INTERVAL_SEC = 30.0;

    // The overlay's own, as its connection host holds it.
    static OverlayBackendClient& of(IslandConnectionHost& host);
    explicit OverlayBackendClient(IslandConnectionHost& host);

    void initialize_websocket_monitor();
    // Any thread. Renews the stored session once when it is due and hands the
    // new token to the existing client; none when there is no token.
    std::optional<std::string> get_fresh_jwt();
    void start_websocket_monitor();
    void stop_websocket_monitor();
    void _trigger_configure_stream();

    // Slots of the client's signals.
    void _on_ws_connection_state_changed(bool connected);
    void _on_ws_stream_id_changed(const Json& stream_id);
    void _on_websocket_retries_exhausted();
    void prompt_connect_twitch();

    // Seconds since the Unix epoch; tests move it.
    void set_clock(std::function<double()> clock) { clock_ = std::move(clock); }

private:
    void wire(SimpleWebSocketClient& client);
    void schedule_tray_sync();
    double now() const;

    IslandConnectionHost& host_;
    std::function<double()> clock_;
    double _last_connect_twitch_prompt = 0;
    // The running configure request's watchdog, a child of the client it was sent on.
    QPointer<QTimer> configure_watchdog_;
};

}  // namespace stelvane
