#pragma once
// The older island page buttons raise DOM events on the page's window; a
// listener script injected into the signed-in island turns them into window
// flags, and a poll once a second reads and clears the first raised flag and
// hands it to the overlay (reconnect, preferences, connect window). It also
// relays the onboarding interview's answer and skip events to the bridge.
// Once the page has said through the bridge that it reports every raise, a
// tick with no raise reported sends no script: each script run wakes the
// page's renderer, and that was most of the island's idle CPU.
// UI thread only.
#include <QObject>
#include <QPointer>
#include <QWebEnginePage>
#include <cstdint>
#include <string>

class QTimer;

namespace stelvane {

class TransparentOverlay;

// The listener script, run once per injection (it resets the flags); the
// page's reports through the bridge carry `generation`.
std::string island_page_flag_listener_script(int generation = 0);
// The poll script: returns the result text of the first raised flag (and
// clears it), or null.
std::string island_page_flag_poll_script();

class IslandPageFlagPoll final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IslandPageFlagPoll)

public:
    static constexpr int POLL_INTERVAL_MS = 1000;
    // How far past a whole second the early first tick comes: within the
    // timer's 5 % (50 ms), so the restarted poll lands on the second itself.
    static constexpr int PHASE_MARGIN_MS = 40;

    // The overlay's own (overlay.parts()), built on first use.
    static IslandPageFlagPoll& of(TransparentOverlay& overlay);
    // The overlay's poll when it has one (the welcome island has none).
    static IslandPageFlagPoll* find(TransparentOverlay& overlay);
    explicit IslandPageFlagPoll(TransparentOverlay& overlay);

    // After every load of the signed-in island's page. A reload reuses the one
    // poll timer, so no second poll ever runs beside the first.
    void setup_connection_error_listener();
    void check_reconnect_events();
    // The overlay shut down: the poll ends for good.
    void stop();
    // Its timer runs: it rests while the page reports its flags and none is
    // raised.
    bool polling() const;

    // From the page through the bridge: a flag was raised; the page reports
    // every raise from now on. Notes of another generation are ignored.
    void page_flag_raised(int generation);
    void page_flags_reported(int generation);
    // Poll scripts sent into the page so far.
    std::int64_t polls_sent() const { return polls_sent_; }
    bool page_reports_flags() const { return reported_; }

private:
    void on_poll_result(const std::string& result);
    void share_pointer_wake_ups();
    void forget_page();
    void wake();

    TransparentOverlay& overlay_;
    QTimer* reconnect_timer_ = nullptr;
    QPointer<QWebEnginePage> watched_page_;
    bool stopped_ = false;
    int phase_setups_ = 0;
    // A tick runs the poll script unless the page has said it reports its
    // flags and no raise was reported since the last poll that found none.
    int generation_ = 0;
    bool reported_ = false;
    bool maybe_raised_ = true;
    std::int64_t raised_notes_ = 0;
    std::int64_t polls_sent_ = 0;
};

}  // namespace stelvane
