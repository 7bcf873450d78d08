#pragma once
// The older island page buttons raise DOM events on the page's window; a
// listener script injected into the signed-in island turns them into window
// flags, and a poll once a second reads and clears the first raised flag and
// hands it to the overlay (reconnect, preferences, connect window). It also
// relays the onboarding interview's answer and skip events to the bridge.
// UI thread only.
#include <QObject>
#include <string>

class QTimer;

namespace stelvane {

class TransparentOverlay;

// The listener script, run once per injection (it resets the flags).
std::string island_page_flag_listener_script();
// The poll script: returns the result text of the first raised flag (and
// clears it), or null.
std::string island_page_flag_poll_script();

class IslandPageFlagPoll final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IslandPageFlagPoll)

public:
    static constexpr int POLL_INTERVAL_MS = 1000;

    // The overlay's own, made on first use as a child of the overlay.
    static IslandPageFlagPoll& of(TransparentOverlay& overlay);
    explicit IslandPageFlagPoll(TransparentOverlay& overlay);

    // After every load of the signed-in island's page. A reload reuses the one
    // poll timer, so no second poll ever runs beside the first.
    void setup_connection_error_listener();
    void check_reconnect_events();
    // The overlay shut down: the poll ends for good.
    void stop();
    bool polling() const;

private:
    void on_poll_result(const std::string& result);

    TransparentOverlay& overlay_;
    QTimer* reconnect_timer_ = nullptr;
    bool stopped_ = false;
};

}  // namespace stelvane
