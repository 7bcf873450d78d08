/*
 * Carries island events from the pushing thread to the page, one script run at a time. A push
 * meets the shutdown and bootstrap checks on the calling thread, moves to the UI thread, passes
 * further gates, is remembered for a later replay and is queued. The consumer pops one event,
 * checks again the gates that may have changed while it waited, and starts a delivery whose
 * completion, time-out or failure schedules the next pass. Atomic flags are shared between
 * threads, while the queue and the delivery state belong to the UI thread. A serial ties each
 * callback to its delivery.
 */
#include "island/page/island_event_queue.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <algorithm>

#include "backend/island_gates.h"
#include "base/guard.h"
#include "base/log.h"
#include "base/ui_thread.h"
#include "island/page/island_event_rules.h"
#include "island/page/island_event_script.h"

namespace stelvane {

namespace {

// Without an application object this answers false, so the caller goes on in place instead of
// posting to an event loop.
bool off_ui_thread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() != app->thread();
}

// The sign-in's own events carry its authorize address (state and PKCE
// challenge in the query); their receipt says only how much came.
bool is_sign_in_event(const std::string& event) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test: "sign-in-done" matches, "my-sign-in" does not.
    return event.rfind("sign-in", 0) == 0 || event.rfind("set-sign-in", 0) == 0;
}

std::string receipt_text(const std::string& event, const Json& payload) {
    if (is_sign_in_event(event)) {
        // The replace handler turns invalid UTF-8 into U+FFFD instead of throwing. The receipt is
        // logged before the event is queued, so an exception here would lose the event itself.
        const std::size_t size =
            payload.is_null() ? 0 : payload.dump(-1, ' ', false, Json::error_handler_t::replace).size();
        return "(datos omitidos, " + std::to_string(size) + " bytes)";
    }
    // This event is logged as a count of its groups; a payload without a "groups" array counts as
    // 0.
    if (event == "conversation:commands") {
        const std::size_t groups = payload.is_object() && payload.contains("groups") && payload["groups"].is_array()
                                       ? payload["groups"].size()
                                       : 0;
        return "grupos=" + std::to_string(groups);
    }
    return payload.is_null() ? std::string("None") : payload.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The events that set what the island says about its connection and its
// mode. The "connecting" announcement is not among them: it is what a fresh
// document says before anything is known.
bool is_island_state_event(const std::string& event) {
    static const std::set<std::string> names = {"set-session-closing", "set-reconnect",   "set-connection-error",
                                                "set-offline",         "set-online",      "set-compact",
                                                "set-minimal",         "set-compact-idle"};
    return names.count(event) > 0;
}

// Counted by arrival, whatever the kind: after set-online, set-compact and set-offline, the kept
// pair is set-compact and set-offline.
constexpr std::size_t kKeptStateEvents = 2;

// The figures the island shows while live: the newest of each is kept for a
// new document, until a state that hides them.
bool is_island_figure_event(const std::string& event) {
    return event == "update-stream-params" || event == "update-engagement-params" || event == "update-dashboard-params";
}

// These names are also state events, so remember_state clears the figures and then keeps the event
// itself.
bool hides_figures(const std::string& event) {
    return event == "set-offline" || event == "set-reconnect" || event == "set-session-closing";
}

}  // namespace

IslandEventQueue::IslandEventQueue(IslandQueueHost& host, bool bootstrap_connecting, QObject* parent)
    : QObject(parent),
      host_(host),
      _bootstrap_connecting(bootstrap_connecting),
      _island_idle_allowlist(default_island_idle_allowlist()),
      delivery_timer_(new QTimer(this)) {
    delivery_timer_->setSingleShot(true);
    // The serial is read when the timer fires, not when it starts. That works because
    // finish_delivery stops the timer, so a running timer belongs to the delivery in flight.
    connect(delivery_timer_, &QTimer::timeout, this,
            [this] { guarded("island delivery time-out", [&] { on_delivery_timeout(delivery_serial_); }); });
}

IslandEventQueue::~IslandEventQueue() = default;

void IslandEventQueue::inject_island_event(const std::string& event, const Json& payload) {
    try {
        if (_overlay_shutdown) return;
        // An off-thread push meets this check twice, once on its own thread and once after the
        // hop, so the verdict follows the flag as it stands at each moment.
        if (_bootstrap_connecting) {
            switch (bootstrap_verdict(event)) {
                case BootstrapVerdict::Drop:
                    return;
                case BootstrapVerdict::EndsBootstrap:
                    // The exchange lets a single caller see true, so two threads pushing backend
                    // states together report the end of the bootstrap once. The hook runs on the
                    // pushing thread, and the event then goes on to be delivered.
                    if (_bootstrap_connecting.exchange(false)) {
                        log_info("[BOOTSTRAP] Estado del backend recibido — saliendo de reconnecting");
                        host_.bootstrap_ended_by_backend_state();
                    }
                    break;
                case BootstrapVerdict::Pass:
                    break;
            }
        }
        if (off_ui_thread()) {
            // The page may be scripted only from the UI thread. The copy keeps a
            // later change of the caller's value away from the page.
            post_to(this, [this, event, copy = Json(payload)] { inject_island_event(event, copy); });
            return;
        }
        inject_on_ui_thread(event, payload);
    } catch (...) {
        log_error("[ISLAND] ❌ Error inyectando evento %s: %s", {Json(event), Json(current_exception_message())});
    }
}

void IslandEventQueue::inject_on_ui_thread(const std::string& event, Json payload) {
    log_info("[ISLAND] 📥 Evento recibido: %s %s", {Json(event), Json(receipt_text(event, payload))});
    // An event refused here or by the next two gates is not remembered either, so
    // replay_last_state will not bring it back.
    if (!host_._webview_available()) {
        log_warning("[ISLAND] ⚠️ WebView no disponible para inyectar evento: %s", {Json(event)});
        return;
    }
    if (!passes_forced_idle(event)) {
        log_info("[ISLAND] ⛔ Ignorado (idle forzado): %s", {Json(event)});
        return;
    }
    if (!_island_inject_allowed_during_interview(event, host_.interview_running())) {
        log_info("[ISLAND] ⏸️ Ignorado durante entrevista: %s", {Json(event)});
        return;
    }
    // Scaled before the hooks run, so the window behaviour and the page work from the same
    // duration.
    payload = scale_card_duration(event, payload, host_.marquee_speed());
    host_.reveal_for_visual_event(event, payload);
    if (event == "activate-marquee") {
        try {
            host_.start_marquee_opacity_override(payload);
        } catch (...) {
            log_warning("[ISLAND] ⚠️ Error en override opacidad: %s", {Json(current_exception_message())});
        }
    }
    // Remembered before queueing, so a state that overflow or a purge later removes from the queue
    // can still be replayed.
    remember_state(event, payload);
    _inject_queue.emplace_back(event, std::move(payload));
    // The oldest events go first. The 51st event brings the size to 51, over the limit of 50, and
    // 26 are dropped to leave the newest 25; cutting to half keeps a steady flood from truncating
    // on each push.
    if (_inject_queue.size() > static_cast<std::size_t>(MAX_QUEUED)) {
        while (_inject_queue.size() > static_cast<std::size_t>(KEPT_ON_OVERFLOW)) _inject_queue.pop_front();
        log_warning("[ISLAND] ⚠️ Cola truncada (demasiados eventos)");
    }
    _safe_process_inject_queue();
}

bool IslandEventQueue::passes_forced_idle(const std::string& event) const {
    return !_island_idle_forced || _island_idle_allowlist.count(event) > 0;
}

void IslandEventQueue::purge() {
    _inject_queue.clear();
    finish_delivery();
}

// Ends the delivery in flight without touching the queue or scheduling a pass, so a caller that
// leaves events waiting must call schedule_consumer itself. delivery_event_ keeps its value for
// the log lines that follow.
void IslandEventQueue::finish_delivery() {
    _inject_processing = false;
    delivery_timer_->stop();
    // A completion still on its way belongs to a delivery given up.
    ++delivery_serial_;
}

void IslandEventQueue::force_island_idle(const std::string& reason) {
    try {
        // The flag first: every event that reaches the UI thread after this call
        // meets it, whichever thread pushed it.
        _island_idle_forced = true;
        if (off_ui_thread()) {
            // Until the posted purge runs, the consumer may still pop an older event; its own
            // forced idle check stops that one.
            post_to(this, [this] { purge(); });
        } else {
            purge();
        }
        if (reason.empty()) {
            log_info("[ISLAND] 🧹 Cola purgada por desconexión");
        } else {
            log_info("[ISLAND] 🧹 Cola purgada por desconexión (reason=%s)", {Json(reason)});
        }
    } catch (...) {
        log_warning("[ISLAND] ⚠️ Error forzando idle: %s", {Json(current_exception_message())});
    }
}

// Reopens the gate for later events; what the purge discarded does not come back.
void IslandEventQueue::release_island_idle() {
    _island_idle_forced = false;
}

void IslandEventQueue::show_island_backend_reconnect(const std::string& reason) {
    // Cleared directly, so the host's bootstrap_ended_by_backend_state hook is not called on this
    // path.
    _bootstrap_connecting = false;
    force_island_idle(reason.empty() ? std::string("backend_disconnect") : reason);
    // Pushed after the purge, which would otherwise remove it. It gets through the forced idle set
    // one line earlier because "set-reconnect" is in the allowlist.
    inject_island_event("set-reconnect");
}

void IslandEventQueue::on_render_process_terminated() {
    renderer_alive_ = false;
    // Only the event in flight is given up. Those still queued stay for on_page_loaded, within the
    // usual overflow limit.
    if (_inject_processing) {
        log_warning("[ISLAND] ⚠️ Entrega abandonada, el proceso de render terminó: %s", {Json(delivery_event_)});
        finish_delivery();
    }
}

void IslandEventQueue::on_page_loaded() {
    // An ordinary load, with no renderer end before it, needs no restart because the delivery
    // chain is still running.
    if (renderer_alive_) return;
    renderer_alive_ = true;
    if (!_inject_queue.empty()) schedule_consumer(0);
}

void IslandEventQueue::remember_state(const std::string& event, const Json& payload) {
    if (is_island_figure_event(event)) {
        auto same = std::find_if(last_figures_.begin(), last_figures_.end(),
                                 [&](const std::pair<std::string, Json>& f) { return f.first == event; });
        // Erasing and appending moves a repeated figure to the back, so the deque holds one entry
        // per name, ordered by latest arrival.
        if (same != last_figures_.end()) last_figures_.erase(same);
        last_figures_.emplace_back(event, payload);
        return;
    }
    if (!is_island_state_event(event)) return;
    if (hides_figures(event)) last_figures_.clear();
    last_state_.emplace_back(event, payload);
    while (last_state_.size() > kKeptStateEvents) last_state_.pop_front();
}

void IslandEventQueue::replay_last_state() {
    if (_overlay_shutdown || last_state_.empty()) return;
    // A copy is needed because each push below reaches remember_state, which changes both deques
    // while the loop runs. The figures come last: a replayed set-offline clears last_figures_, and
    // the copied figures then fill it again.
    std::deque<std::pair<std::string, Json>> replay = last_state_;
    replay.insert(replay.end(), last_figures_.begin(), last_figures_.end());
    log_info("[ISLAND] Estado repetido para la página recargada: %s", {Json(last_state_.back().first)});
    for (const auto& [event, payload] : replay) inject_island_event(event, payload);
}

void IslandEventQueue::_safe_process_inject_queue() {
    if (_overlay_shutdown) {
        purge();
        return;
    }
    try {
        _process_inject_queue();
    } catch (...) {
        log_error("[ISLAND] ❌ Error en cola de inyección (recuperado): %s", {Json(current_exception_message())});
        // The failure may have come after the in-flight flag was set; left standing, it would make
        // each later pass return at once.
        finish_delivery();
        if (_overlay_shutdown) {
            _inject_queue.clear();
            return;
        }
        if (!_inject_queue.empty()) schedule_consumer(50);
    }
}

void IslandEventQueue::_process_inject_queue() {
    // Pushes and timers may call this at any moment; the flag keeps a second script from starting
    // before the first is finished.
    if (_inject_processing || _inject_queue.empty()) return;
    if (!host_._webview_available()) {
        purge();
        return;
    }
    QWebEnginePage* page = host_.island_page();
    if (!page) {
        purge();
        return;
    }
    // A dead renderer runs nothing; the events wait for the next load.
    if (!renderer_alive_) return;
    // The pair is moved into locals before the pop, so both names stay valid once the queue's
    // element is gone. From here the event is out of the queue, and a failed delivery does not put
    // it back.
    auto [event, payload] = std::move(_inject_queue.front());
    _inject_queue.pop_front();
    // Checked again because an interview may have started while the event waited.
    if (!_island_inject_allowed_during_interview(event, host_.interview_running())) {
        log_info("[ISLAND] ⏸️ Drop en cola (entrevista activa): %s", {Json(event)});
        _inject_processing = false;
        // The next event gets its own turn of the event loop, so a long run of dropped events does
        // not hold up the UI thread.
        if (!_inject_queue.empty()) schedule_consumer(0);
        return;
    }
    if (!passes_forced_idle(event)) {
        log_info("[ISLAND] ⛔ Drop en cola (idle forzado): %s", {Json(event)});
        _inject_processing = false;
        if (!_inject_queue.empty()) schedule_consumer(0);
        return;
    }
    _inject_processing = true;
    // Both a start and an end raise the serial. The first delivery is number 1, its end makes the
    // serial 2, and the next is number 3, so a second answer to number 1 matches nothing.
    const std::uint64_t delivery = ++delivery_serial_;
    delivery_event_ = event;
    const QString script = QString::fromStdString(island_delivery_script(event, payload));
    try {
        QPointer<IslandEventQueue> self(this);
        // The page holds this callback past the call, and the queue may be destroyed before it
        // runs; the QPointer is then null and nothing happens.
        page->runJavaScript(script, QWebEngineScript::MainWorld, [self, delivery](const QVariant&) {
            if (self) guarded("island delivery completion", [&] { self->on_complete(delivery); });
        });
        delivery_timer_->start(delivery_timeout_ms_);
    } catch (...) {
        log_error("[ISLAND] ❌ Error ejecutando JavaScript para %s: %s",
                  {Json(event), Json(current_exception_message())});
        finish_delivery();
        schedule_consumer(20);
    }
}

void IslandEventQueue::on_complete(std::uint64_t delivery) {
    // Rejects the answer to a delivery already ended by a time-out, a purge or a dead renderer;
    // acting on it would end the delivery that followed.
    if (delivery != delivery_serial_ || !_inject_processing) return;
    try {
        finish_delivery();
        log_info("[ISLAND] ✅ Evento inyectado: %s", {Json(delivery_event_)});
        schedule_consumer(20);
    } catch (...) {
        log_error("[ISLAND] ❌ Error en callback (recuperado): %s", {Json(current_exception_message())});
        _inject_processing = false;
        schedule_consumer(50);
    }
}

void IslandEventQueue::on_delivery_timeout(std::uint64_t delivery) {
    if (delivery != delivery_serial_ || !_inject_processing) return;
    log_warning("[ISLAND] ⚠️ Sin respuesta del script tras %s ms, se sigue con la cola: %s",
                {Json(delivery_timeout_ms_), Json(delivery_event_)});
    // The event is not retried, since the page may have received it without answering. Raising the
    // serial makes a late answer harmless.
    finish_delivery();
    schedule_consumer(20);
}

// Several passes may be pending at once. The extra ones find a delivery in flight or an empty
// queue and return, so callers need not check first.
void IslandEventQueue::schedule_consumer(int delay_ms) {
    QPointer<IslandEventQueue> self(this);
    QTimer::singleShot(delay_ms, this, [self] {
        if (self) guarded("island queue", [&] { self->_safe_process_inject_queue(); });
    });
}

}  // namespace stelvane
