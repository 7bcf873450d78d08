/*
 * Works out the opacity the island should have and hands it back as a Step, together with any
 * timer to start or stop; nothing here touches a window. A temporary override, set by
 * start_marquee or pulse through set_override, lives in value_, until_ms_ and reason_ and wins
 * over settings and hover. Its expiry is handled inside apply, so the caller has to call apply
 * once timer_ms has run out. Without an override, apply picks full opacity or the idle value.
 */
#include "island/window/island_opacity.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/helpers/settings_keys.h"
#include "app/helpers/settings_values.h"
#include "app/helpers/widget_preferences.h"
#include "base/log.h"
#include "base/py_values.h"
#include "base/text.h"

namespace stelvane {

namespace {

std::int64_t wall_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool truthy_key(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && py_truthy(*it);
}

// Python's int() of a duration: numbers truncated, whole-number text parsed;
// throws on anything else, as the conversion would.
std::int64_t duration_of(const Json& value) {
    // Null and empty text count as 0, which set_override takes as nothing to do.
    if (value.is_null() || (value.is_string() && value.get<std::string>().empty())) return 0;
    const std::optional<std::int64_t> v = value.is_string() ? py_int_text(value.get<std::string>()) : py_int(value);
    if (!v) throw std::invalid_argument("invalid literal for int(): " + py_repr(value));
    return *v;
}

}  // namespace

double idle_opacity_of(const Json& transparency) {
    const Json* stored = find_member(transparency, settings_key::IDLE_OPACITY);
    if (!stored) return DEFAULT_IDLE_OPACITY;
    const std::optional<double> v = py_float(*stored);
    // NaN is tested by itself because clamp would let it through; 1.4 becomes 1.0 and -0.2 becomes
    // 0.0.
    if (!v || std::isnan(*v)) return DEFAULT_IDLE_OPACITY;
    return std::clamp(*v, 0.0, 1.0);
}

IslandOpacity::IslandOpacity(Clock now_ms) : now_ms_(now_ms ? std::move(now_ms) : Clock(wall_clock_ms)) {}

bool IslandOpacity::override_running() const {
    return value_ && now() < until_ms_;
}

IslandOpacity::Step IslandOpacity::apply(const Json& widget_settings, bool mouse_over_content) {
    Step step;
    if (value_) {
        // Set at 1000 for 2500 ms, an override holds at 3499 and is dropped at 3500, where the
        // step also tells the caller to stop its timer.
        if (now() < until_ms_) {
            step.opacity = *value_;
            return step;
        }
        value_.reset();
        until_ms_ = 0;
        reason_.reset();
        step.stop_timer = true;
    }
    const Json& transparency = island_setting_transparency(widget_settings);
    if (!truthy_key(transparency, settings_key::ENABLED)) {
        step.opacity = 1.0;
    } else {
        step.opacity = mouse_over_content ? 1.0 : idle_opacity_of(transparency);
    }
    return step;
}

IslandOpacity::Step IslandOpacity::set_override(double value, const Json& duration_ms, const std::string& reason) {
    Step step;
    // Conversion comes first, so a duration that throws, or one of zero or less, leaves a running
    // override untouched.
    const std::int64_t duration = duration_of(duration_ms);
    if (duration <= 0) return step;
    // One day is 86,400,000 ms, which keeps the later cast to int in range.
    const std::int64_t capped = std::min<std::int64_t>(duration, 24LL * 3600 * 1000);
    value_ = value;
    until_ms_ = now() + capped;
    reason_ = reason;
    step.opacity = value;
    step.timer_ms = static_cast<int>(capped);
    return step;
}

IslandOpacity::Step IslandOpacity::clear_and_restore(const Json& widget_settings, bool mouse_over_content) {
    // With the value gone, apply goes straight to the settings and does not set stop_timer.
    value_.reset();
    until_ms_ = 0;
    reason_.reset();
    return apply(widget_settings, mouse_over_content);
}

IslandOpacity::Step IslandOpacity::start_marquee(const Json& payload_in) {
    const Json payload = payload_in.is_object() ? payload_in : Json::object();
    const Json text_value = payload.value("marqueeText", Json(""));
    const std::string text =
        py_truthy(text_value) ? (text_value.is_string() ? text_value.get<std::string>() : py_str(text_value)) : "";
    const std::string trimmed = py_strip(text);
    // Returns before the payload's width and duration are remembered.
    if (trimmed.empty() || trimmed == "N/A") return {};

    if (payload.contains("marqueeWidth")) {
        const Json& w = payload["marqueeWidth"];
        if (!py_truthy(w)) {
            // keeps the remembered width
        } else if (const auto v = w.is_string() ? py_int_text(w.get<std::string>()) : py_int(w)) {
            marquee_width_px_ = static_cast<int>(std::clamp<std::int64_t>(*v, -1'000'000, 1'000'000));
        }
    }
    if (payload.contains("marqueeDuration")) {
        if (const auto v = py_float(payload["marqueeDuration"])) marquee_duration_seconds_ = *v;
    }

    // A usable payload width comes first, then the remembered one, then 400. A width that cannot
    // be read was ignored above but throws here.
    std::int64_t width = 400;
    if (payload.contains("marqueeWidth") && py_truthy(payload["marqueeWidth"])) {
        const Json& w = payload["marqueeWidth"];
        const auto v = w.is_string() ? py_int_text(w.get<std::string>()) : py_int(w);
        if (!v) throw std::invalid_argument("invalid marqueeWidth: " + py_repr(w));
        width = *v;
    } else if (marquee_width_px_ != 0) {
        width = marquee_width_px_;
    }

    double seconds = 0;
    if (!payload.contains("marqueeDuration")) {
        seconds = marquee_duration_seconds_;
    } else if (const auto v = py_float(payload["marqueeDuration"])) {
        seconds = *v;
    } else {
        seconds = marquee_duration_seconds_ != 0 ? marquee_duration_seconds_ : 5;
    }
    // Zero asks for a derived time: 12 per code point plus the width, divided by 15. For 20 code
    // points and a width of 400 that is 640 / 15, about 42.667 seconds or 42667 ms. A sum of zero
    // or less gives 0 and so no override.
    if (seconds == 0) {
        const double text_px = 12.0 * static_cast<double>(code_point_count(text));
        seconds = text_px + static_cast<double>(width) > 0 ? (text_px + static_cast<double>(width)) / 15.0 : 0;
    }
    if (!std::isfinite(seconds)) return {};
    // The cap equals the one in set_override, so the logged time is the time used.
    const double duration = static_cast<double>(py_round_int(std::min(seconds, 86400.0) * 1000.0));
    if (duration <= 0) return {};
    print_line("[OPACITY] 📺 Override marquee: opacidad 1.0 por " + std::to_string(static_cast<std::int64_t>(duration)) +
               "ms (mensaje: '" + cut_code_points(text, 40) + "...')");
    return set_override(1.0, Json(static_cast<std::int64_t>(duration)), "marquee");
}

IslandOpacity::Step IslandOpacity::pulse(const Json& widget_settings) {
    const Json& transparency = island_setting_transparency(widget_settings);
    if (!truthy_key(transparency, settings_key::ENABLED) ||
        !truthy_key(transparency, settings_key::PULSE_ON_IMPORTANT_EVENTS))
        return {};
    // A running marquee is not cut short by a pulse, while a pulse can be replaced by a marquee or
    // a newer pulse.
    if (reason_ == std::string("marquee") && now() < until_ms_) return {};
    const Json pulse_opacity = transparency.value(settings_key::PULSE_OPACITY, Json(1.0));
    const std::optional<double> value = py_float(pulse_opacity);
    if (!value) throw std::invalid_argument("invalid pulseOpacity: " + py_repr(pulse_opacity));
    const Json duration = transparency.value(settings_key::PULSE_DURATION_MS, Json(2500));
    const std::optional<double> ms =
        duration.is_string() ? py_float_text(duration.get<std::string>()) : py_float(duration);
    if (!ms || !std::isfinite(*ms)) throw std::invalid_argument("invalid pulseDurationMs: " + py_repr(duration));
    // Clamping first keeps the cast to 64 bits in range; a negative result reaches set_override
    // and starts nothing.
    return set_override(*value, Json(static_cast<std::int64_t>(std::trunc(std::clamp(*ms, -1e12, 1e12)))), "pulse");
}

}  // namespace stelvane
