/*
 * Carries events to the page in batches, with at most one script in flight. An event moves from
 * the queue to the in-flight list and, once its script completes, into the record of what the page
 * has shown, if it is of a kind worth replaying. A serial number ties each completion to its
 * script, so an answer that comes after a time-out or a renderer's end is ignored. When the
 * renderer ends, the in-flight list, the queue and the record are sorted back into waiting lists,
 * which take_buffered hands out for the next ready.
 */
#include "app/ui/chat_widget_delivery.h"

#include <QString>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "base/guard.h"
#include "base/log.h"
#include "base/py_json.h"

namespace stelvane {

namespace {

std::string unescaped_json(const Json& value) {
    PyDumpOptions options;
    options.ensure_ascii = false;
    return py_dumps(value, options);
}

// These two are left out when undelivered events go back to the buffer, since an old copy would
// only repeat what the next ready sends anew.
bool refreshed_at_ready(const std::string& event) {
    return event == "chat:widget:config" || event == "chat:widget:visibility";
}

// What the panel's feed is made of: after a renderer's end the reloaded page
// gets the newest of these again, so the streamer finds the rows they had.
bool builds_the_feed(const std::string& event) {
    static const char* const names[] = {
        "twitch:chat:message",         "twitch:chat:history",    "twitch:chat:notification",
        "twitch:chat:message:deleted", "twitch:chat:cleared",    "twitch:activity",
        "twitch:automod:held",         "twitch:automod:updated", "twitch:whisper:received"};
    return std::find(std::begin(names), std::end(names), event) != std::end(names);
}

// What the panel's header and composer show: only the newest of each counts.
bool sets_panel_state(const std::string& event) {
    static const char* const names[] = {"set-language",       "chat:widget:stream",           "twitch:chat:status",
                                        "twitch:chat:emotes", "twitch:chat:settings:current", "twitch:chat:chatters",
                                        "twitch:chat:count"};
    return std::find(std::begin(names), std::end(names), event) != std::end(names);
}

}  // namespace

std::string chat_widget_event_json(const std::string& event, const Json& payload) {
    // Gives a two-element array that the script reads as e[i][0] and e[i][1]: a clear with a null
    // payload becomes ["twitch:chat:cleared",{}].
    return "[" + unescaped_json(Json(event)) + "," + (payload.is_null() ? std::string("{}") : unescaped_json(payload)) +
           "]";
}

std::string chat_widget_delivery_script(const std::vector<std::string>& encoded_events) {
    // The 200 bytes cover the fixed script text and the added 1 is each event's comma, so the
    // string is built without growing again.
    std::size_t size = 200;
    for (const std::string& e : encoded_events) size += e.size() + 1;
    std::string script;
    script.reserve(size);
    script += "setTimeout(function(){var e=[";
    for (std::size_t i = 0; i < encoded_events.size(); ++i) {
        if (i) script += ',';
        script += encoded_events[i];
    }
    // The receiver is looked up anew for each event, and a page without one skips the event
    // silently. Completion therefore says that the script ran, not that the page handled its
    // events.
    script +=
        "];for(var i=0;i<e.length;i++){try{var w=window.diduzUhatWidget;w&&w.receive(e[i][0],e[i][1]);}"
        "catch(x){}}},0);";
    return script;
}

ChatWidgetDelivery::ChatWidgetDelivery(QObject* parent) : QObject(parent), timeout_timer_(new QTimer(this)) {
    timeout_timer_->setSingleShot(true);
    // The timer stands for whichever delivery is current when it fires; finish() stops it, so a
    // completed delivery leaves no time-out running.
    connect(timeout_timer_, &QTimer::timeout, this,
            [this] { guarded("chat widget delivery time-out", [&] { on_timeout(serial_); }); });
}

ChatWidgetDelivery::~ChatWidgetDelivery() = default;

void ChatWidgetDelivery::set_page(QWebEnginePage* page) {
    // Held as a QPointer, so a destroyed page reads as null in process() and not as a dangling
    // address.
    page_ = page;
}

void ChatWidgetDelivery::buffer(std::string event, Json payload) {
    if (shut_down_) return;
    pending_.emplace_back(std::move(event), std::move(payload));
    while (pending_.size() > MAX_BUFFERED_EVENTS) pending_.pop_front();
}

std::deque<ChatWidgetDelivery::Event> ChatWidgetDelivery::take_buffered() {
    std::deque<Event> taken;
    // The swap empties the replay list as it is taken, so events already shown go out once, ahead
    // of the newer buffered ones.
    taken.swap(shown_again_);
    for (Event& e : pending_) taken.push_back(std::move(e));
    pending_.clear();
    return taken;
}

void ChatWidgetDelivery::dispatch(std::string event, Json payload) {
    if (!ready_ || shut_down_) return;
    queue_.emplace_back(std::move(event), std::move(payload));
    if (queue_.size() > MAX_JS_QUEUE) {
        while (queue_.size() > MAX_JS_QUEUE) queue_.pop_front();
        log_warning("[CHAT_WIDGET] Cola JS truncada por exceso de eventos");
    }
    // A size of one means the queue was empty, so no run is waiting yet. Three events dispatched
    // in one turn schedule a single run, which takes all three. While a script is in flight, its
    // completion or time-out schedules the next run.
    if (!in_flight_ && queue_.size() == 1) schedule(0);
}

void ChatWidgetDelivery::schedule(int delay_ms) {
    QPointer<ChatWidgetDelivery> self(this);
    QTimer::singleShot(delay_ms, this, [self] {
        if (self) guarded("chat widget delivery", [&] { self->process(); });
    });
}

void ChatWidgetDelivery::process() {
    // Scheduled runs can overlap or outlive a change of state; one that finds nothing to do leaves
    // without effect.
    if (in_flight_ || queue_.empty() || shut_down_ || !ready_) return;
    // Everything queued now travels in this script, up to its bound; an event
    // that cannot be encoded is lost alone.
    std::deque<Event> taken;
    std::vector<std::string> encoded;
    encoded.reserve(std::min(queue_.size(), MAX_EVENTS_PER_SCRIPT));
    // With 250 events queued and none added, three scripts carry 100, 100 and 50.
    while (!queue_.empty() && taken.size() < MAX_EVENTS_PER_SCRIPT) {
        Event next = std::move(queue_.front());
        queue_.pop_front();
        try {
            // Encoding comes first, so an event that throws enters neither list and the two stay
            // the same length.
            encoded.push_back(chat_widget_event_json(next.first, next.second));
            taken.push_back(std::move(next));
        } catch (...) {
            log_exception("[CHAT_WIDGET] Error inyectando %s: %s",
                          {Json(next.first), Json(current_exception_message())});
        }
    }
    try {
        if (taken.empty()) throw std::runtime_error("nothing to inject");
        QWebEnginePage* page = page_.data();
        if (!page) throw std::runtime_error("no page");
        const QString script = QString::fromStdString(chat_widget_delivery_script(encoded));
        // The in-flight state and the serial are set before the script is submitted, so its
        // completion finds them in place.
        in_flight_ = true;
        in_flight_events_ = std::move(taken);
        const std::uint64_t delivery = ++serial_;
        note("submit");
        QPointer<ChatWidgetDelivery> self(this);
        page->runJavaScript(script, QWebEngineScript::MainWorld, [self, delivery](const QVariant&) {
            if (self) guarded("chat widget delivery completion", [&] { self->on_done(delivery); });
        });
        timeout_timer_->start(delivery_timeout_ms_);
    } catch (...) {
        finish();
        const std::string error = current_exception_message();
        for (const Event& e : taken)
            log_exception("[CHAT_WIDGET] Error inyectando %s: %s", {Json(e.first), Json(error)});
        in_flight_events_.clear();
        // The remaining events need a run of their own here, because dispatch schedules one only
        // when the queue was empty.
        if (!queue_.empty()) schedule(0);
    }
    // Runs after the batch has left the queue: with 350 queued, a full batch leaves 250, below the
    // limit of 300, so has_room() is true again.
    if (room_listener_) room_listener_();
}

void ChatWidgetDelivery::finish() {
    in_flight_ = false;
    timeout_timer_->stop();
    // Retires the current number: if delivery 5 is given up, the serial becomes 6 and a late
    // completion for 5 no longer matches.
    ++serial_;
}

void ChatWidgetDelivery::on_done(std::uint64_t delivery) {
    // A completion of a delivery given up (time-out, renderer end) changes nothing.
    if (delivery != serial_ || !in_flight_) return;
    finish();
    note("complete");
    // Only a confirmed completion records events as shown, and they are moved out of the list, so
    // note() has to read it first.
    for (Event& e : in_flight_events_) remember_shown(std::move(e));
    in_flight_events_.clear();
    if (!shut_down_ && !queue_.empty()) schedule(PACING_MS);
}

void ChatWidgetDelivery::on_timeout(std::uint64_t delivery) {
    if (delivery != serial_ || !in_flight_) return;
    log_warning("[CHAT_WIDGET] Sin respuesta de la página tras %s ms, se sigue con la cola: %s",
                {Json(delivery_timeout_ms_), Json(first_in_flight())});
    finish();
    // Events of a timed-out script are neither sent again nor recorded as shown.
    in_flight_events_.clear();
    if (!shut_down_ && !queue_.empty()) schedule(PACING_MS);
}

void ChatWidgetDelivery::on_renderer_terminated() {
    if (shut_down_) return;
    // The reloaded page starts empty: the events of the script in flight, run
    // or not, are delivered again with what was queued behind them.
    if (in_flight_) {
        log_warning(
            "[CHAT_WIDGET] Entrega interrumpida, el proceso de render terminó: %s (%s eventos vuelven a la espera)",
            {Json(first_in_flight()), Json(in_flight_events_.size())});
        finish();
    }
    ready_ = false;
    // What was queued is older than anything pushed from now on.
    std::deque<Event> waiting;
    // The order in flight, queued, buffered is oldest to newest, so the trimming below drops the
    // oldest events first.
    for (Event& e : in_flight_events_)
        if (!refreshed_at_ready(e.first)) waiting.push_back(std::move(e));
    in_flight_events_.clear();
    for (Event& e : queue_)
        if (!refreshed_at_ready(e.first)) waiting.push_back(std::move(e));
    queue_.clear();
    for (Event& e : pending_) waiting.push_back(std::move(e));
    while (waiting.size() > MAX_BUFFERED_EVENTS) waiting.pop_front();
    pending_.swap(waiting);
    // The page had shown these already: they go first at the next ready,
    // older than all the rest. A renderer that ends again before that ready
    // leaves them as they were.
    if (!panel_state_.empty() || !shown_.empty()) {
        // Panel state goes ahead of the feed. With seven state names and the feed's bound of 300,
        // the replay holds at most 307 events.
        shown_again_.assign(panel_state_.begin(), panel_state_.end());
        shown_again_.insert(shown_again_.end(), shown_.begin(), shown_.end());
        panel_state_.clear();
        shown_.clear();
        log_info("[CHAT_WIDGET] %s eventos ya mostrados vuelven a la página recargada", {Json(shown_again_.size())});
    }
}

void ChatWidgetDelivery::remember_shown(Event event) {
    if (sets_panel_state(event.first)) {
        auto same = std::find_if(panel_state_.begin(), panel_state_.end(),
                                 [&](const Event& e) { return e.first == event.first; });
        // The older event of the same name is replaced, so after a count of 10 and then 11 only
        // the 11 is replayed.
        if (same != panel_state_.end()) panel_state_.erase(same);
        panel_state_.push_back(std::move(event));
        return;
    }
    if (!builds_the_feed(event.first)) return;
    // A clear empties the feed: what came before it is not shown any more.
    if (event.first == "twitch:chat:cleared") shown_.clear();
    // The clear itself is kept as the first entry, followed by what came after it.
    shown_.push_back(std::move(event));
    while (shown_.size() > MAX_SHOWN_EVENTS) shown_.pop_front();
}

void ChatWidgetDelivery::shut_down() {
    shut_down_ = true;
    room_listener_ = {};
    pending_.clear();
    queue_.clear();
    in_flight_events_.clear();
    shown_.clear();
    panel_state_.clear();
    shown_again_.clear();
    // Also stops the timer and retires the serial, so a completion still on its way changes
    // nothing.
    finish();
}

std::string ChatWidgetDelivery::first_in_flight() const {
    return in_flight_events_.empty() ? std::string() : in_flight_events_.front().first;
}

void ChatWidgetDelivery::note(const char* what) const {
    if (trace_) trace_(what, first_in_flight(), in_flight_events_.size());
}

}  // namespace stelvane
