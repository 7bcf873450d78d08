/*
 * Takes suggested-action cards from reception to acknowledgement. Reception checks the id and
 * hands a copy to the display queue, which calls back when the card's turn comes. The display then
 * checks the island again, pushes the card's events, acknowledges it and returns an outcome with
 * its display time. Queue callbacks find the client through a shared, mutex-guarded weak
 * reference, which is bound when the first card arrives.
 */
#include "backend/backend_suggested_actions.h"

#include <QTimer>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "backend/backend_client_core.h"
#include "backend/simple_websocket_client.h"
#include "backend/suggested_action_card.h"
#include "base/log.h"
#include "base/py_values.h"

namespace stelvane {

namespace {

// The timer is looked up by its QObject name, so this text must equal the name given to it where
// it is created.
constexpr const char* kWatchdogName = "_category_config_watchdog";

std::string or_na(const std::string& text) {
    return text.empty() ? std::string("N/A") : text;
}

// Rounds to one decimal, so 12.34 gives "12.3"; snprintf cuts off an extremely long number instead
// of writing past the buffer.
std::string one_decimal(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

std::string delay_text(const Json& delay) {
    return py_str(delay);
}

// The client's own time: tests run the display times scaled down.
NBADisplayQueue::Clock scaled_clock(double scale) {
    // The negated test also catches NaN. An empty function means that no scaling is supplied.
    if (scale == 1.0 || !(scale > 0.0)) return {};
    return [scale] {
        // Dividing by the scale makes this clock run faster for scales below 1: at 0.1, two real
        // seconds read as twenty. The timers multiply by the same scale, so a delay of 20 fires
        // after two real seconds and both agree.
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() / scale;
    };
}

NBATimerFactory scaled_timers(double scale) {
    if (scale == 1.0 || !(scale > 0.0)) return {};
    return [scale](double delay, std::function<void()> callback) {
        return _daemon_timer(delay * scale, std::move(callback));
    };
}

}  // namespace

// The callback copies ref_, which the header declares before queue_ and which is therefore built
// first; reordering those members would copy an unbuilt pointer. It does not capture this, so a
// late timer can still run it after this object is gone.
BackendSuggestedActions::BackendSuggestedActions(BackendClientCore& core)
    : core_(core),
      ref_(std::make_shared<ClientRef>()),
      queue_(
          [ref = ref_](const Json& payload) -> NBADisplayOutcome {
              std::shared_ptr<BackendClientCore> client;
              {
                  std::lock_guard<std::mutex> lock(ref->m);
                  // The shared pointer keeps the client alive for the whole display. The mutex
                  // covers only this read, so it is not held while the card is shown.
                  client = ref->client.lock();
              }
              if (!client) return NBADisplayOutcome{0.0, false};
              return client->cards()._display_nba(payload);
          },
          scaled_clock(core.environment().time_scale), scaled_timers(core.environment().time_scale)) {}

void BackendSuggestedActions::_on_nba(const Json& data) {
    try {
        {
            // Cards are displayed for the client that received them, if it still exists then.
            std::lock_guard<std::mutex> lock(ref_->m);
            // expired() is also true for a reference never set, so the first card binds it and
            // later ones leave it alone.
            if (ref_->client.expired()) ref_->client = core_.weak_from_this();
        }
        // Counted before the id check, so ignored events take a number too.
        const int count = core_.connection().count_nba();
        // Anything but an object becomes an empty payload.
        const Json payload = data.is_object() ? data : Json::object();
        const Json& card = nba_card_object(payload);
        const Json delay = nba_delay(payload);
        log_info("[WS_RECEIVED] nba:received #%d Data: %s", {Json(count), payload});
        const std::string id = NBADisplayQueue::card_id(card);
        // "N/A" stands for a missing id; without a real one the card could be neither told from
        // its duplicates nor acknowledged.
        if (id.empty() || id == "N/A") {
            log_info("[WS_RECEIVED] NBA sin ID - se ignora evento completo");
            return;
        }
        Json queued = payload;
        // The id that was found is written at the top level of the copy, replacing any value
        // there, so the queued payload carries the same id that was checked here.
        queued["id"] = id;
        if (payload.contains("nba") && payload.at("nba").is_object()) queued["nba"] = payload.at("nba");
        // A rejected card is only logged; nothing is acknowledged for it.
        if (!queue_.enqueue(queued, delay)) {
            log_info("[NBA_QUEUE] NBA duplicada/ inválida ignorada: %s", {Json(id)});
            return;
        }
        log_info("[NBA_QUEUE] Encolada NBA %s (delay=%ss pending=%d)",
                 {Json(id), Json(delay_text(delay)), Json(queue_.pending_count())});
    } catch (...) {
        log_exception("[WS_RECEIVED] Error procesando nba:received: %s", {Json(current_exception_message())});
    }
}

bool BackendSuggestedActions::island_can_show() const {
    const auto& handoff = core_.handoff();
    return core_.sio() && core_.connection().connected() && !handoff._interview_flow_active() &&
           !handoff._island_block_injections();
}

// QTimer must be stopped from its own thread, so the lookup and the stop are both delivered there.
// findChild returns null when no such timer exists, and then nothing happens.
void BackendSuggestedActions::stop_category_watchdog() {
    // The watchdog is a timer of the UI thread, owned by the client object.
    core_.handoff().deliver([](SimpleWebSocketClient& c) {
        if (auto* watchdog = c.findChild<QTimer*>(kWatchdogName)) watchdog->stop();
    });
}

NBADisplayOutcome BackendSuggestedActions::_display_nba(const Json& payload) {
    try {
        // Tested when the display starts, not at reception, because the connection or the
        // interview may have changed during the delay. It comes before the first push, so a
        // refused card leaves the island untouched.
        if (!island_can_show()) {
            log_info("[NBA_QUEUE] NBA %s no mostrada (isla no disponible); queda para el reenvío",
                     {Json(NBADisplayQueue::card_id(payload))});
            return NBADisplayOutcome{0.0, false};
        }
        const NbaPresentation card = present_nba_card(payload);
        if (card.id.empty() || card.id == "N/A") return NBADisplayOutcome{};
        log_info("[NBA_QUEUE] Mostrando NBA ID=%s título=%s categoría=%s prioridad=%s confianza=%d%%",
                 {Json(card.id), Json(or_na(card.title)), Json(or_na(card.category)), Json(or_na(card.priority)),
                  Json(card.confidence)});
        auto& handoff = core_.handoff();
        handoff.inject_island_event("set-online");
        // Runs before the blank test, so a category card without a message still stops the
        // watchdog and releases the category's AI state.
        if (card.category_index) {
            stop_category_watchdog();
            handoff.inject_island_event("deactivate-ai", Json{{"owner", "category"}});
        }
        if (card.blank) {
            log_warning("[NBA_QUEUE] NBA %s sin mensaje; no se muestra", {Json(card.id)});
            return NBADisplayOutcome{};
        }
        // Pushed in the order the presentation lists them.
        for (const IslandPush& push : card.pushes) handoff.inject_island_event(push.event, push.payload);
        if (card.community_detail)
            log_info("[NBA_QUEUE] Funnel Community visible para %s por %ss",
                     {Json(card.viewer), Json(one_decimal(card.duration))});
        handoff.deliver([](SimpleWebSocketClient& c) { emit c.important_event_signal(); });
        // Emptied before the acknowledgement, so a later click on the marquee finds no id and does
        // not acknowledge an older card.
        core_.handler_state().set_current_marquee_nba_id(Json());
        core_.handler_state().set_current_marquee_stream_id(Json());
        // Follows the pushes, so an exception in them prevents the acknowledgement. A failed send
        // is caught inside the call, and the card still counts as shown for its full duration.
        _acknowledge_nba(card.id, card.stream_id);
        log_info("[NBA_QUEUE] NBA visible y confirmada: %s", {Json(card.id)});
        return NBADisplayOutcome{card.duration, true};
    } catch (...) {
        log_exception("[NBA_QUEUE] Error mostrando NBA: %s", {Json(current_exception_message())});
        return NBADisplayOutcome{};
    }
}

// Sends nothing when offline and keeps its own exceptions, so callers need no handling and get no
// result.
void BackendSuggestedActions::_acknowledge_nba(const std::string& nba_id, const std::string& stream_id) {
    try {
        if (!core_.sio() || !core_.connection().connected()) return;
        Json payload = Json::object();
        payload["nbaId"] = nba_id;
        payload["streamId"] = stream_id;
        payload["timestamp"] = nba_local_timestamp(core_.now());
        log_info("[WS_SENDING] nba:acknowledged Payload: %s NBA: %s", {payload, Json(nba_id)});
        std::string error;
        if (!core_.emit_event("nba:acknowledged", &payload, &error)) throw std::runtime_error(error);
    } catch (...) {
        log_exception("[WS_SENDING] Error enviando nba:acknowledged: %s", {Json(current_exception_message())});
    }
}

void BackendSuggestedActions::acknowledge_current_marquee_nba() {
    auto& state = core_.handler_state();
    // The stored id may be JSON null; anything but a string is read as empty and skips the
    // acknowledgement.
    const std::string id = state._current_marquee_nba_id().is_string()
                               ? state._current_marquee_nba_id().get<std::string>()
                               : std::string();
    if (!id.empty() && id != "N/A") {
        const Json stream = state._current_marquee_stream_id();
        _acknowledge_nba(id, stream.is_string() ? stream.get<std::string>() : std::string("unknown"));
        log_info("[WS_CLIENT] NBA confirmada por click en marquesina: %s", {Json(id)});
    }
    // Cleared on every call, whether or not anything was sent, so a second click does nothing.
    state.set_current_marquee_nba_id(Json());
    state.set_current_marquee_stream_id(Json());
}

}  // namespace stelvane
