#pragma once
// The road of chat widget events into the chat page. Before the page's bridge
// reports ready, events wait in a bounded buffer (the newest 300); afterwards
// they go to a bounded queue (the newest 400) that runs one script at a time,
// each started 12 ms after the previous one completed, so a burst of chat
// never floods the page. Each script carries every event queued when it
// starts (at most 100), handed to the page's receive one after the other in
// one task of the page, so the road keeps up with a raid without more scripts.
//
// Two guards keep the road open whatever the page does: a script whose
// completion never comes back is given up after a safety time-out, and when
// the renderer ends, everything not yet delivered goes back to the buffer
// until the reloaded page reports ready again. User-interface thread only.
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

class QTimer;
class QWebEnginePage;

namespace stelvane {

class ChatWidgetDelivery final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatWidgetDelivery)

public:
    static constexpr std::size_t MAX_BUFFERED_EVENTS = 300;
    // The feed's events the page last showed, given again to a page reloaded after its renderer ended.
    static constexpr std::size_t MAX_SHOWN_EVENTS = 300;
    static constexpr std::size_t MAX_JS_QUEUE = 400;
    static constexpr std::size_t MAX_EVENTS_PER_SCRIPT = 100;
    static constexpr int PACING_MS = 12;
    // Pushed events find room below this many queued: a raid's burst that
    // lands at once waits upstream instead of at the bound, and the rest of
    // the bound is left to the panel's own settings and visibility.
    static constexpr std::size_t ROOM_BELOW = MAX_JS_QUEUE - MAX_EVENTS_PER_SCRIPT;
    static constexpr int DEFAULT_DELIVERY_TIMEOUT_MS = 10000;

    using Event = std::pair<std::string, Json>;

    explicit ChatWidgetDelivery(QObject* parent);
    ~ChatWidgetDelivery() override;

    void set_page(QWebEnginePage* page);

    bool ready() const { return ready_; }
    void mark_ready() { ready_ = true; }
    // Before ready: keeps the newest events for the replay at ready.
    void buffer(std::string event, Json payload);
    // The replay at ready: what a page whose renderer ended had shown, then the buffer.
    std::deque<Event> take_buffered();
    // After ready: queued for injection; dropped before ready or once shut down.
    void dispatch(std::string event, Json payload);
    // Room for pushed events (always before ready: the buffer keeps the newest).
    bool has_room() const { return !ready_ || queue_.size() < ROOM_BELOW; }
    // Called whenever a script took events off the queue.
    void set_room_listener(std::function<void()> listener) { room_listener_ = std::move(listener); }

    // The renderer ended: the script in flight is given up, and its events and
    // what was still queued wait in the buffer (without settings and
    // visibility, which the next ready sends afresh), behind the newest of
    // the events the page had shown (its feed's last 300 and its header's
    // state), so the reloaded page shows what the panel held.
    void on_renderer_terminated();
    void shut_down();

    // ---- State and seams for tests.
    const std::deque<Event>& buffered() const { return pending_; }
    std::size_t queued_count() const { return queue_.size(); }
    bool in_flight() const { return in_flight_; }
    void set_delivery_timeout_ms(int ms) { delivery_timeout_ms_ = ms; }
    // Called with "submit" or "complete", the first event name of the script
    // and how many events it carries, on the UI thread.
    using Trace = std::function<void(const char* what, const std::string& first_event, std::size_t events)>;
    void set_trace(Trace trace) { trace_ = std::move(trace); }

private:
    void schedule(int delay_ms);
    void process();
    void on_done(std::uint64_t delivery);
    void on_timeout(std::uint64_t delivery);
    void finish();
    void note(const char* what) const;
    std::string first_in_flight() const;
    void remember_shown(Event event);

    QPointer<QWebEnginePage> page_;
    bool ready_ = false;
    bool shut_down_ = false;
    std::deque<Event> pending_;
    std::deque<Event> queue_;
    bool in_flight_ = false;
    std::uint64_t serial_ = 0;            // the delivery in flight; older completions only count as late
    std::deque<Event> in_flight_events_;  // kept for the replay after a renderer's end
    std::deque<Event> shown_;             // the feed's events the page took, newest last
    std::deque<Event> panel_state_;       // the newest of each header event the page took
    std::deque<Event> shown_again_;       // what a page whose renderer ended had shown, for the next ready
    int delivery_timeout_ms_ = DEFAULT_DELIVERY_TIMEOUT_MS;
    QTimer* timeout_timer_;
    Trace trace_;
    std::function<void()> room_listener_;
};

// The JSON text of one event as the injection script carries it: the name and
// the payload (an empty object for none), non-ASCII characters as themselves.
std::string chat_widget_event_json(const std::string& event, const Json& payload);

// The injection script for events already encoded by chat_widget_event_json:
// it only schedules the page's receive calls, so the script completes at once
// and the page handles the events, in order, in a task of its own. A call that
// throws does not keep the next ones from the page.
std::string chat_widget_delivery_script(const std::vector<std::string>& encoded_events);

}  // namespace stelvane
