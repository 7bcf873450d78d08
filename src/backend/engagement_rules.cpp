/*
 * Turns loosely typed engagement values into rounded numbers, deltas, trend words and labels.
 * Nearly everything passes through engagement_float first, so an unusable value leads to a neutral
 * result instead of an error. The trend is the one calculation with history: the caller owns the
 * samples, and _engagement_trend adds to them and prunes them.
 */
#include "backend/engagement_rules.h"

#include <cmath>
#include <stdexcept>

#include "base/json.h"
#include "base/py_values.h"

namespace stelvane {

std::optional<double> engagement_float(const Json& value) {
    if (!(value.is_boolean() || value.is_number() || value.is_string())) return std::nullopt;
    auto v = py_float(value);
    // Text can convert to NaN or infinity, which would spoil every later sum.
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

double round_engagement(double value) {
    return py_round(value, 2);
}

double _normalize_engagement_value(const Json& engagement_percentage) {
    auto v = engagement_float(engagement_percentage);
    return v ? round_engagement(*v) : 0.0;
}

EngagementUiDelta _build_engagement_ui_delta(const Json& engagement_percentage, const Json& last) {
    EngagementUiDelta out;
    out.current = _normalize_engagement_value(engagement_percentage);
    if (!last.is_null()) {
        if (auto v = engagement_float(last)) out.previous = round_engagement(*v);
    }
    // Without a usable previous value the current one is its own base, giving a delta of 0.
    const double base = out.previous ? *out.previous : out.current;
    out.delta = round_engagement(out.current - base);
    return out;
}

std::string _engagement_trend(EngagementSamples& samples, double now, const Json& value) {
    auto v = engagement_float(value);
    if (!v) return "flat";
    samples.emplace_back(now, *v);
    const double cutoff = now - ENGAGEMENT_TREND_WINDOW_SECONDS;
    std::size_t drop = 0;
    while (drop < samples.size() && samples[drop].first < cutoff) ++drop;
    // Samples are taken to be in time order, so the outdated ones form a run at the front and are
    // erased together.
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(drop));
    if (samples.size() < ENGAGEMENT_TREND_MIN_SAMPLES) return "flat";
    const double span = samples.back().first - samples.front().first;
    if (span < ENGAGEMENT_TREND_MIN_SPAN_SECONDS) return "flat";
    const double n = static_cast<double>(samples.size());
    double sum_x = 0, sum_y = 0;
    for (const auto& s : samples) {
        sum_x += s.first;
        sum_y += s.second;
    }
    const double mean_x = sum_x / n;
    const double mean_y = sum_y / n;
    double num = 0, den = 0;
    for (const auto& s : samples) {
        num += (s.first - mean_x) * (s.second - mean_y);
        den += (s.first - mean_x) * (s.first - mean_x);
    }
    // All samples share one time, so no slope exists.
    if (den == 0) return "flat";
    // The least-squares slope times the span is the change along the fitted line. Samples (0, 10),
    // (60, 12), (120, 14) give num 240 and den 7200, so 240 / 7200 * 120 = 4.
    const double modeled_change = (num / den) * span;
    // The band grows with the mean, and the floor keeps it from vanishing when engagement is near
    // zero.
    const double deadband = std::max(ENGAGEMENT_DEADBAND_FLOOR, ENGAGEMENT_DEADBAND_FACTOR * mean_y);
    if (modeled_change > deadband) return "up";
    if (modeled_change < -deadband) return "down";
    return "flat";
}

std::string format_engagement_trend_label(double delta) {
    if (!std::isfinite(delta)) throw std::domain_error("cannot convert float " + py_str(Json(delta)) + " to integer");
    const double rounded = round_engagement(delta);
    // The sign is taken after rounding to two decimals: -0.004 shows as "↑ +0%", but -0.3 as "↓
    // -0%".
    const bool rising = rounded >= 0;
    // In the default rounding mode halves go to the even number, so 2.5 shows as 2 and 3.5 as 4.
    const long long magnitude = static_cast<long long>(std::nearbyint(std::fabs(rounded)));
    return std::string(rising ? "↑" : "↓") + " " + (rising ? "+" : "-") + std::to_string(magnitude) + "%";
}

std::string _format_engagement_trend_label(const Json& delta_value) {
    auto v = engagement_float(delta_value);
    return format_engagement_trend_label(v ? *v : 0.0);
}

double _calculate_engagement_delta_from_last(const Json& engagement_percentage, const Json& last) {
    auto current = engagement_float(engagement_percentage);
    if (!current) return 0.0;
    // A null last value means no earlier reading and gives 0; one that is present but unusable
    // gives 0 as well.
    auto previous = last.is_null() ? current : engagement_float(last);
    if (!previous) return 0.0;
    // Rounds once, after subtracting, unlike _build_engagement_ui_delta: 1.006 and 1.004 give 0
    // here but 0.01 there.
    return round_engagement(*current - *previous);
}

}  // namespace stelvane
