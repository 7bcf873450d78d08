#pragma once
// The island's opacity rule and its temporary override. With transparency
// enabled the window sits at the idle opacity unless the pointer is over the
// pill; a marquee card lifts it to 1.0 for as long as it scrolls, and an
// important event to the pulse opacity for a moment. The strongest wins: a
// running override, then transparency off (1.0), then hover (1.0), then idle.
// Times are wall-clock milliseconds from an injectable clock.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"

namespace stelvane {

inline constexpr double DEFAULT_IDLE_OPACITY = 0.35;

// The idle opacity read leniently and kept within [0, 1]; the default when
// unreadable, so a bad value pushed by the backend can never leave the island
// invisible.
double idle_opacity_of(const Json& transparency);

class IslandOpacity final {
public:
    using Clock = std::function<std::int64_t()>;
    // What the window should do; `timer_ms` restarts the override timer,
    // `stop_timer` stops it.
    struct Step {
        std::optional<double> opacity;
        std::optional<int> timer_ms;
        bool stop_timer = false;
    };

    explicit IslandOpacity(Clock now_ms = {});

    Step apply(const Json& widget_settings, bool mouse_over_content);
    Step set_override(double value, const Json& duration_ms, const std::string& reason);
    Step clear_and_restore(const Json& widget_settings, bool mouse_over_content);
    // An activate-marquee payload (durations already scaled by the card speed).
    Step start_marquee(const Json& payload);
    Step pulse(const Json& widget_settings);

    bool override_running() const;
    const std::optional<double>& override_value() const { return value_; }
    const std::optional<std::string>& override_reason() const { return reason_; }
    std::int64_t override_until_ms() const { return until_ms_; }
    int marquee_width_px() const { return marquee_width_px_; }
    double marquee_duration_seconds() const { return marquee_duration_seconds_; }

private:
    std::int64_t now() const { return now_ms_(); }

    Clock now_ms_;
    std::int64_t until_ms_ = 0;
    std::optional<double> value_;
    std::optional<std::string> reason_;
    int marquee_width_px_ = 400;
    double marquee_duration_seconds_ = 5;
};

}  // namespace stelvane
