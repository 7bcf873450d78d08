/*
 * Decides whether the island is shown or slid away and turns that into a vertical offset for the
 * host. Polls, page snapshots and page reports end in update_from_state, which compares the
 * pointer with the island's box, runs the countdown and calls set_hidden; set_hidden picks the
 * target offset and tick_animation moves the island to it. Named events enter through
 * reveal_for_visual_event, which may hold the island down until finish_nba. All times come from
 * the host's monotonic clock, and a deadline or suspension of 0 means none is set.
 */
#include "island/window/island_auto_hide.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "app/helpers/widget_preferences.h"
#include "base/log.h"
#include "base/py_values.h"

namespace stelvane {

namespace {

struct Size {
    int width, height;
};

// Being in this table is what makes a state idle, so a new entry both lets the island hide in that
// state and supplies the box fallback_rect uses when the page gives none.
const std::map<std::string, Size>& idle_geometry() {
    static const std::map<std::string, Size> table = {
        {"compact", {268, 50}}, {"compact-idle", {330, 168}}, {"minimal", {124, 52}}};
    return table;
}

// Events whose resulting state depends on neither the previous state nor the payload. The others
// are handled by name in reveal_for_visual_event.
const std::map<std::string, std::string>& direct_states() {
    static const std::map<std::string, std::string> table = {
        {"set-compact", "compact"},
        {"set-compact-idle", "compact-idle"},
        {"set-minimal", "minimal"},
        {"set-reconnecting", "reconnecting"},
        {"set-reconnect", "reconnect"},
        {"set-connection-error", "connection-error"},
        {"set-session-closing", "session-closing"},
        {"open-interview", "interview"},
        {"interview:next-round", "interview"},
        {"activate-achievement", "achievement"},
        {"set-engagement-expanded", "engagement-expanded"},
        {"set-engagement-positive", "engagement-positive"},
        {"set-engagement-negative", "engagement-negative"},
        {"set-delivery", "delivery"},
        {"set-challenge", "challenge"},
        {"set-multiple-viewers", "multiple-viewers"},
    };
    return table;
}

// Events that bring the island back. The set-compact, set-compact-idle, set-minimal, set-online
// and set-offline events are absent, so they change the remembered state without revealing;
// "conversation:error" is the reverse, revealing without a state of its own.
const std::set<std::string>& visual_events() {
    static const std::set<std::string> events = {
        "set-session-closing",     "activate-achievement",
        "set-connection-error",    "set-challenge",
        "activate-marquee",        "set-multiple-viewers",
        "open-interview",          "set-engagement-expanded",
        "set-engagement-negative", "set-engagement-positive",
        "interview:next-round",    "set-reconnect",
        "set-reconnecting",        "set-delivery",
        "set-viewer-detail",       "conversation:error",
    };
    return events;
}

std::string one_decimal(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

// Missing, unconvertible and non-finite values read as 0.0, so the rounding in update_from_state
// never receives a NaN or an infinity.
double number_member(const Json& rect, const char* key) {
    if (!rect.is_object() || !rect.contains(key)) return 0.0;
    const std::optional<double> v = py_float(rect[key]);
    return v && std::isfinite(*v) ? *v : 0.0;
}

}  // namespace

bool is_auto_hide_idle_state(const std::string& state) {
    return idle_geometry().count(state) > 0;
}

// The two halves fail separately: a missing or throwing store gives a null state, a missing root
// element a null rect. handle_snapshot drops an answer without a rect, while a null state is
// stored as "" and decides nothing.
std::string auto_hide_snapshot_script() {
    return R"JS((function(){var s=null;try{var st=window.__stelvaneIslandStore;if(st&&typeof st.get==='function'){var v=st.get();s=v?v.state:null;}}catch(e){s=null;}
var el=document.querySelector('[data-stelvane-island-root]');var r=null;
if(el){var b=el.getBoundingClientRect();r={left:b.left,top:b.top,width:b.width,height:b.height};}
return {state:s,rect:r};})())JS";
}

bool IslandAutoHide::is_active() const {
    return !host_.welcome_mode() && idle_delay_ms() > 0 && host_.stream_live();
}

std::int64_t IslandAutoHide::idle_delay_ms() const {
    // Kept within a day's worth of milliseconds, so the deadline never overflows.
    const std::int64_t seconds = normalize_auto_hide_delay_seconds(host_.auto_hide_delay_setting());
    // The cap is 86400 * 365 = 31,536,000 seconds, applied before the multiplication; the largest
    // result, 31,536,000,000 ms, needs the 64-bit type.
    return std::min<std::int64_t>(seconds, 86400LL * 365) * 1000;
}

void IslandAutoHide::poll() {
    if (!is_active()) {
        sync_live_state();
        return;
    }
    if (page_reports_) {
        // What the page last said still holds: it says so when it changes.
        if (page_snapshot_.is_object()) {
            // Repeating an unchanged report is still needed, because the clock and the pointer
            // have moved since and the countdown only advances through update_from_state.
            handle_snapshot(page_snapshot_);
        } else {
            const Json fallback = fallback_rect(last_state_);
            if (!fallback.is_null()) update_from_state(*last_state_, fallback);
        }
        return;
    }
    // Runs before the page is asked, so the countdown goes on while an answer is outstanding. A
    // non-null fallback also proves last_state_ holds a value, which makes the dereference valid.
    const Json fallback = fallback_rect(last_state_);
    if (!fallback.is_null()) update_from_state(*last_state_, fallback);
    const std::int64_t now = host_.monotonic_ms();
    // One request is outstanding at a time. After 1000 ms without an answer it is given up and
    // this same poll sends another; the warning is logged once until some answer arrives.
    if (snapshot_pending_) {
        if (now - snapshot_started_ms_ < AUTO_HIDE_SNAPSHOT_TIMEOUT_MS) return;
        snapshot_pending_ = false;
        if (!snapshot_timeout_logged_) {
            snapshot_timeout_logged_ = true;
            log_warning("[AUTO_HIDE] Snapshot WebView sin respuesta; usando fallback nativo");
        }
    }
    if (!host_.page_available()) return;
    // Set before run_snapshot, so a host that answers inside the call can clear the flag without
    // it being set again afterwards.
    snapshot_pending_ = true;
    snapshot_started_ms_ = now;
    host_.run_snapshot();
}

void IslandAutoHide::handle_snapshot(const Json& result) {
    snapshot_pending_ = false;
    snapshot_timeout_logged_ = false;
    try {
        if (!is_active()) {
            sync_live_state();
            return;
        }
        if (!result.is_object()) return;
        const Json& s = result.value("state", Json());
        const std::string state = py_truthy(s) ? (s.is_string() ? s.get<std::string>() : py_str(s)) : "";
        const Json rect = result.value("rect", Json());
        // An answer without a box leaves last_state_ alone, so the fallback keeps working from the
        // last known state.
        if (!rect.is_object()) return;
        last_state_ = state;
        last_rect_ = rect;
        update_from_state(state, rect);
    } catch (...) {
        log_exception("[AUTO_HIDE] Error procesando estado: %s", {Json(current_exception_message())});
    }
}

void IslandAutoHide::page_reported(const Json& snapshot) {
    page_reports_ = true;
    // Without the island's box the report decides nothing; the fallback does, as for an unanswered request.
    page_snapshot_ = snapshot.is_object() && snapshot.value("rect", Json()).is_object() ? snapshot : Json();
    handle_snapshot(snapshot);
}

// Leaves an outstanding request pending: the next one waits for its answer or its timeout.
void IslandAutoHide::page_changed() {
    page_reports_ = false;
    page_snapshot_ = Json();
}

void IslandAutoHide::update_from_state(const std::string& state, const Json& rect) {
    if (!is_active() || state.empty() || !rect.is_object()) return;
    const std::int64_t now = host_.monotonic_ms();
    // Clearing the countdown on every pass of a suspension means the whole idle delay still has to
    // run once it ends.
    if (suspended_until_ms_ > now) {
        clear_countdown();
        set_hidden(false);
        return;
    }
    if (suspended_until_ms_) suspended_until_ms_ = 0;
    if (!is_auto_hide_idle_state(state)) {
        clear_countdown();
        set_hidden(false);
        return;
    }
    last_rect_ = rect;
    const IslandAnchor anchor = host_.anchor();
    if (!anchor.has_screen) return;
    const WindowPoint p = host_.pointer();
    // The page's left is relative to the window, so the anchor's x makes it comparable with the
    // global pointer.
    const double left = static_cast<double>(anchor.x + py_round_int(number_member(rect, "left")));
    const double width = static_cast<double>(std::max<std::int64_t>(1, py_round_int(number_member(rect, "width"))));
    // The anchor is the unhidden position; subtracting the current offset gives where the island
    // really is, even halfway through a slide.
    const double top = anchor.y - current_offset_ + number_member(rect, "top");
    const double height = std::max(1.0, number_member(rect, "height"));
    const bool in_span = left <= p.x && p.x <= left + width;
    if (hidden_) {
        // A hidden island is tested against the monitor's top edge and not its own box. With the
        // edge at 0, a pointer within the island's span and at y from 0 to 9 + 5 = 14 reveals it.
        const int edge = anchor.screen.y;
        if (in_span && edge <= p.y && p.y <= edge + AUTO_HIDE_EAR_PX + 5) {
            clear_countdown();
            set_hidden(false);
        } else {
            // Does nothing while the height is the same. If the idle state grew from 50 to 168
            // pixels, the target goes from 41 to 159 and the island slides further up.
            set_hidden(true);
        }
        return;
    }
    if (in_span && top <= p.y && p.y <= top + height) {
        clear_countdown();
        return;
    }
    // The first pass with the pointer off the island only arms the deadline; later passes compare
    // against it. A delay changed meanwhile takes effect at the next countdown.
    if (hide_deadline_ms_ == 0) {
        hide_deadline_ms_ = now + idle_delay_ms();
        return;
    }
    if (now >= hide_deadline_ms_) {
        clear_countdown();
        set_hidden(true);
    }
}

void IslandAutoHide::set_hidden(bool hidden, bool immediate) {
    // A request to hide while auto-hide is inactive turns into a request to show.
    const bool request = hidden && is_active();
    const double target = request ? offset_for_last_rect() : 0.0;
    // Without this exit, each poll repeating the same decision would restart the slide's clock and
    // the island would keep starting over.
    if (hidden_ == request && std::fabs(target_offset_ - target) < 0.5) return;
    const bool changed = hidden_ != request;
    hidden_ = request;
    target_offset_ = target;
    if (changed) {
        log_info("[AUTO_HIDE] Island %s (state=%s offset=%s)",
                 {Json(request ? "oculta" : "visible"), last_state_ ? Json(*last_state_) : Json(),
                  Json(one_decimal(target))});
    }
    if (immediate) {
        host_.stop_motion();
        current_offset_ = target;
        host_.position_at_offset(current_offset_);
        return;
    }
    // Starting from the current offset, not from an end position, lets a slide be reversed midway
    // without a jump.
    animation_start_offset_ = current_offset_;
    animation_started_ms_ = host_.monotonic_ms();
    host_.start_motion();
}

void IslandAutoHide::tick_animation() {
    try {
        const double elapsed = static_cast<double>(host_.monotonic_ms() - animation_started_ms_);
        const double progress = std::clamp(elapsed / AUTO_HIDE_ANIMATION_MS, 0.0, 1.0);
        // Fast at first, slow at the end: after 90 of 180 ms progress is 0.5 and eased is 1 -
        // 0.125 = 0.875, so a slide from 0 to 41 is already at 35.875.
        const double eased = 1.0 - std::pow(1.0 - progress, 3);
        current_offset_ = animation_start_offset_ + (target_offset_ - animation_start_offset_) * eased;
        host_.position_at_offset(current_offset_);
        if (progress >= 1.0) host_.stop_motion();
    } catch (...) {
        host_.stop_motion();
        log_exception("[AUTO_HIDE] Error animando island: %s", {Json(current_exception_message())});
    }
}

// Leaves the ear on screen: a height of 50 gives 50 - 9 = 41. An unknown height counts as 50, and
// one below 9 gives 0, so the island is never pushed down.
double IslandAutoHide::offset_for_last_rect() const {
    double height = number_member(last_rect_, "height");
    if (height <= 0) height = 50.0;
    return std::max(0.0, height - AUTO_HIDE_EAR_PX);
}

// Centres the idle size in the window: compact in a 600-pixel window gets left = (600 - 268) / 2 =
// 166. Null for an unset or non-idle state.
Json IslandAutoHide::fallback_rect(const std::optional<std::string>& state) const {
    if (!state) return Json();
    const auto it = idle_geometry().find(*state);
    if (it == idle_geometry().end()) return Json();
    return Json{{"left", (host_.window_width() - it->second.width) / 2.0},
                {"top", 0},
                {"width", it->second.width},
                {"height", it->second.height}};
}

void IslandAutoHide::sync_live_state() {
    if (!is_active()) {
        clear_countdown();
        suspended_until_ms_ = 0;
        set_hidden(false);
        return;
    }
    // Seeds an idle state so the fallback box, and with it the countdown, can work before the page
    // has said anything.
    if (!last_state_) last_state_ = "compact";
}

void IslandAutoHide::reveal_for_visual_event(const std::string& event, const Json& payload) {
    const std::optional<std::string> previous = last_state_;
    std::optional<std::string> next;
    if (event == "set-offline") {
        next = "compact-idle";
    } else if (event == "set-online") {
        // Going online replaces only an unset, offline or reconnecting state; something like an
        // interview in progress stays as it is.
        if (!previous || *previous == "compact-idle" || *previous == "reconnecting" || *previous == "reconnect")
            next = "compact";
    } else if (event == "activate-marquee") {
        next = "marquee";
    } else if (event == "set-viewer-detail") {
        next = "viewer-detail";
    } else if (const auto it = direct_states().find(event); it != direct_states().end()) {
        next = it->second;
    }
    if (next) {
        last_state_ = next;
        // Makes earlier card timers stale, even when the new state equals the old one or auto-hide
        // is inactive.
        ++generation_;
    }
    if (!visual_events().count(event) || !is_active()) return;
    clear_countdown();
    if (event == "activate-marquee" || event == "set-viewer-detail") {
        const char* key = event == "activate-marquee" ? "marqueeDuration" : "viewerDetailDuration";
        double seconds = 15.0;
        if (payload.is_object() && payload.contains(key)) {
            const Json& v = payload[key];
            seconds = v.is_number() && std::isfinite(v.get<double>()) ? v.get<double>() : 15.0;
        }
        if (seconds <= 0) seconds = 15.0;
        seconds = std::min(seconds, 86400.0);
        const std::int64_t now = host_.monotonic_ms();
        const auto duration_ms = static_cast<std::int64_t>(seconds * 1000.0);
        suspended_until_ms_ = std::max(suspended_until_ms_, now + duration_ms);
        log_info("[AUTO_HIDE] Suspendido %ss por NBA (%s)", {Json(one_decimal(seconds)), Json(event)});
        // A card that follows another finds "marquee" or "viewer-detail" as the previous state;
        // neither is idle, so it reverts to "compact".
        const std::string revert = previous && is_auto_hide_idle_state(*previous) ? *previous : "compact";
        host_.start_card_timer(static_cast<int>(std::max<std::int64_t>(1, duration_ms)), generation_, revert);
    }
    set_hidden(false);
}

// Does not hide anything itself: it restores an idle state with no deadline, so a later pass has
// to arm the full delay. A timer from before the latest state event is ignored.
void IslandAutoHide::finish_nba(std::int64_t generation, const std::string& revert_state) {
    if (generation != generation_) return;
    suspended_until_ms_ = 0;
    last_state_ = is_auto_hide_idle_state(revert_state) ? revert_state : "compact";
    clear_countdown();
    log_info("[AUTO_HIDE] NBA finalizado; reiniciando demora de reposo");
}

}  // namespace stelvane
