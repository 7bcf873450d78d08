#include "app/ui/chat_widget_delivery.h"

#include <QString>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>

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

bool refreshed_at_ready(const std::string& event) {
    return event == "chat:widget:config" || event == "chat:widget:visibility";
}

}  // namespace

std::string chat_widget_delivery_script(const std::string& event, const Json& payload) {
    return "setTimeout(function(){window.diduzUhatWidget&&window.diduzUhatWidget.receive(" +
           unescaped_json(Json(event)) + "," + (payload.is_null() ? std::string("{}") : unescaped_json(payload)) +
           ");},0);";
}

ChatWidgetDelivery::ChatWidgetDelivery(QObject* parent) : QObject(parent), timeout_timer_(new QTimer(this)) {
    timeout_timer_->setSingleShot(true);
    connect(timeout_timer_, &QTimer::timeout, this,
            [this] { guarded("chat widget delivery time-out", [&] { on_timeout(serial_); }); });
}

ChatWidgetDelivery::~ChatWidgetDelivery() = default;

void ChatWidgetDelivery::set_page(QWebEnginePage* page) {
    page_ = page;
}

void ChatWidgetDelivery::buffer(std::string event, Json payload) {
    if (shut_down_) return;
    pending_.emplace_back(std::move(event), std::move(payload));
    while (pending_.size() > MAX_BUFFERED_EVENTS) pending_.pop_front();
}

std::deque<ChatWidgetDelivery::Event> ChatWidgetDelivery::take_buffered() {
    std::deque<Event> taken;
    taken.swap(pending_);
    return taken;
}

void ChatWidgetDelivery::dispatch(std::string event, Json payload) {
    if (!ready_ || shut_down_) return;
    queue_.emplace_back(std::move(event), std::move(payload));
    if (queue_.size() > MAX_JS_QUEUE) {
        while (queue_.size() > MAX_JS_QUEUE) queue_.pop_front();
        log_warning("[CHAT_WIDGET] Cola JS truncada por exceso de eventos");
    }
    if (!in_flight_ && queue_.size() == 1) schedule(0);
}

void ChatWidgetDelivery::schedule(int delay_ms) {
    QPointer<ChatWidgetDelivery> self(this);
    QTimer::singleShot(delay_ms, this, [self] {
        if (self) guarded("chat widget delivery", [&] { self->process(); });
    });
}

void ChatWidgetDelivery::process() {
    if (in_flight_ || queue_.empty() || shut_down_ || !ready_) return;
    Event next = std::move(queue_.front());
    queue_.pop_front();
    try {
        QWebEnginePage* page = page_.data();
        if (!page) throw std::runtime_error("no page");
        const QString script = QString::fromStdString(chat_widget_delivery_script(next.first, next.second));
        in_flight_ = true;
        in_flight_event_ = next.first;
        const std::uint64_t delivery = ++serial_;
        note("submit", next.first);
        QPointer<ChatWidgetDelivery> self(this);
        page->runJavaScript(script, QWebEngineScript::MainWorld, [self, delivery](const QVariant&) {
            if (self) guarded("chat widget delivery completion", [&] { self->on_done(delivery); });
        });
        timeout_timer_->start(delivery_timeout_ms_);
    } catch (...) {
        finish();
        log_exception("[CHAT_WIDGET] Error inyectando %s: %s", {Json(next.first), Json(current_exception_message())});
        if (!queue_.empty()) schedule(0);
    }
}

void ChatWidgetDelivery::finish() {
    in_flight_ = false;
    timeout_timer_->stop();
    ++serial_;
}

void ChatWidgetDelivery::on_done(std::uint64_t delivery) {
    // A completion of a delivery given up (time-out, renderer end) changes nothing.
    if (delivery != serial_ || !in_flight_) return;
    finish();
    note("complete", in_flight_event_);
    if (!shut_down_ && !queue_.empty()) schedule(PACING_MS);
}

void ChatWidgetDelivery::on_timeout(std::uint64_t delivery) {
    if (delivery != serial_ || !in_flight_) return;
    log_warning("[CHAT_WIDGET] Sin respuesta de la página tras %s ms, se sigue con la cola: %s",
                {Json(delivery_timeout_ms_), Json(in_flight_event_)});
    finish();
    if (!shut_down_ && !queue_.empty()) schedule(PACING_MS);
}

void ChatWidgetDelivery::on_renderer_terminated() {
    if (shut_down_) return;
    if (in_flight_) {
        log_warning("[CHAT_WIDGET] Entrega abandonada, el proceso de render terminó: %s", {Json(in_flight_event_)});
        finish();
    }
    ready_ = false;
    // What was queued is older than anything pushed from now on.
    std::deque<Event> waiting;
    for (Event& e : queue_)
        if (!refreshed_at_ready(e.first)) waiting.push_back(std::move(e));
    queue_.clear();
    for (Event& e : pending_) waiting.push_back(std::move(e));
    pending_.swap(waiting);
    while (pending_.size() > MAX_BUFFERED_EVENTS) pending_.pop_front();
}

void ChatWidgetDelivery::shut_down() {
    shut_down_ = true;
    pending_.clear();
    queue_.clear();
    finish();
}

void ChatWidgetDelivery::note(const char* what, const std::string& event) const {
    if (trace_) trace_(what, event);
}

}  // namespace stelvane
