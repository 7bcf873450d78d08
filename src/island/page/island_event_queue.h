#pragma once
// The one road of island events into the island page: gates, a bounded
// first-in first-out queue, and delivery of one script at a time, each chained
// to the previous one's completion. Events may be pushed from any thread; the
// queue and every page call belong to the UI thread.
//
// Two guards keep the road open whatever the page does: a delivery that gets
// no completion within the safety time-out is given up, and a renderer that
// ends gives up the delivery in flight and holds later events until the page
// has loaded again.
#include <QObject>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <utility>

#include "base/json.h"

class QTimer;
class QWebEnginePage;

namespace stelvane {

// What the queue needs of the overlay that owns it.
class IslandQueueHost {
public:
    virtual ~IslandQueueHost() = default;
    // UI thread.
    virtual bool _webview_available() const = 0;
    virtual QWebEnginePage* island_page() const = 0;
    virtual double marquee_speed() const = 0;
    // The window behaviour's hooks before an event is queued. A failure of the
    // first ends the push; a failure of the second is logged and the event queued.
    virtual void reveal_for_visual_event(const std::string& event, const Json& payload) = 0;
    virtual void start_marquee_opacity_override(const Json& payload) = 0;
    // Any thread.
    virtual bool interview_running() const = 0;
    // The first backend state ended the bootstrap.
    virtual void bootstrap_ended_by_backend_state() = 0;
};

class IslandEventQueue final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IslandEventQueue)

public:
    static constexpr int MAX_QUEUED = 50;
    static constexpr int KEPT_ON_OVERFLOW = 25;
    static constexpr int DEFAULT_DELIVERY_TIMEOUT_MS = 10000;

    // Lives on the UI thread; host outlives it.
    IslandEventQueue(IslandQueueHost& host, bool bootstrap_connecting, QObject* parent);
    ~IslandEventQueue() override;

    // Any thread; never fails towards the caller.
    void inject_island_event(const std::string& event, const Json& payload = Json());
    void force_island_idle(const std::string& reason = "");
    void release_island_idle();
    void show_island_backend_reconnect(const std::string& reason = "");

    // The overlay has shut down: nothing is accepted or delivered any more.
    void shut_down() { _overlay_shutdown = true; }
    bool shut_down_already() const { return _overlay_shutdown; }
    bool bootstrap_connecting() const { return _bootstrap_connecting; }
    void set_bootstrap_connecting(bool on) { _bootstrap_connecting = on; }
    bool idle_forced() const { return _island_idle_forced; }

    // UI thread: the page's renderer ended / the page loaded again.
    void on_render_process_terminated();
    void on_page_loaded();
    // UI thread: the last state events the page was given (its connection
    // and its mode) and the newest of its figures, pushed again for a fresh
    // document that announced itself as connecting while the backend client
    // stayed connected.
    void replay_last_state();
    const std::deque<std::pair<std::string, Json>>& last_state() const { return last_state_; }

    // UI thread.
    void set_delivery_timeout_ms(int ms) { delivery_timeout_ms_ = ms; }
    std::size_t queued_count() const { return _inject_queue.size(); }
    bool delivery_in_flight() const { return _inject_processing; }

private:
    void inject_on_ui_thread(const std::string& event, Json payload);
    bool passes_forced_idle(const std::string& event) const;
    void purge();
    void _safe_process_inject_queue();
    void _process_inject_queue();
    void on_complete(std::uint64_t delivery);
    void on_delivery_timeout(std::uint64_t delivery);
    void schedule_consumer(int delay_ms);
    void finish_delivery();
    void remember_state(const std::string& event, const Json& payload);

    IslandQueueHost& host_;
    std::atomic<bool> _bootstrap_connecting;
    std::atomic<bool> _overlay_shutdown{false};
    std::atomic<bool> _island_idle_forced{false};
    const std::set<std::string> _island_idle_allowlist;

    // UI thread only.
    std::deque<std::pair<std::string, Json>> _inject_queue;
    bool _inject_processing = false;
    std::uint64_t delivery_serial_ = 0;  // the delivery in flight; older completions are ignored
    std::string delivery_event_;
    bool renderer_alive_ = true;
    std::deque<std::pair<std::string, Json>> last_state_;
    std::deque<std::pair<std::string, Json>> last_figures_;  // one per figure event, in arrival order
    int delivery_timeout_ms_ = DEFAULT_DELIVERY_TIMEOUT_MS;
    QTimer* delivery_timer_;
};

}  // namespace stelvane
