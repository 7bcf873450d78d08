#pragma once
// The numeric rules behind the island's engagement bar and arrow: the
// normalised level, the delta against the last value offered to the island,
// the five-minute trend and the arrow label. Pure functions; any thread.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_fwd.h"

namespace stelvane {

using EngagementSamples = std::vector<std::pair<double, double>>;  // (wall-clock seconds, value)

inline constexpr double ENGAGEMENT_TREND_WINDOW_SECONDS = 300.0;
inline constexpr std::size_t ENGAGEMENT_TREND_MIN_SAMPLES = 2;
inline constexpr double ENGAGEMENT_TREND_MIN_SPAN_SECONDS = 30.0;
inline constexpr double ENGAGEMENT_DEADBAND_FLOOR = 0.05;
inline constexpr double ENGAGEMENT_DEADBAND_FACTOR = 0.02;

// float() of a figure: numbers (booleans as 1/0) and numeric text. A value
// that is not finite ("NaN", "Infinity", "1e999") counts as a failed
// conversion: stored, it would turn every later delta into NaN.
std::optional<double> engagement_float(const Json& value);

// Correct decimal rounding to two places (ties of the exact value to even).
double round_engagement(double value);

double _normalize_engagement_value(const Json& engagement_percentage);

struct EngagementUiDelta {
    std::optional<double> previous;
    double current = 0.0;
    double delta = 0.0;
};
// last: the client's last value (null: none).
EngagementUiDelta _build_engagement_ui_delta(const Json& engagement_percentage, const Json& last);

// Adds the sample (now, value) to samples, prunes the front to the window and
// returns "up", "down" or "flat". A value that does not convert adds nothing.
std::string _engagement_trend(EngagementSamples& samples, double now, const Json& value);

// "↑ +1%", "↓ -2%": throws std::domain_error for a delta that is not finite.
std::string format_engagement_trend_label(double delta);
std::string _format_engagement_trend_label(const Json& delta_value);

double _calculate_engagement_delta_from_last(const Json& engagement_percentage, const Json& last);

}  // namespace stelvane
