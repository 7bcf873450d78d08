#pragma once
// The island dashboard object: the backend's audience and revenue session
// dashboards mapped to what the island page keeps as its dashboard, with the
// metric cursor rule (append the raw metric rows or replace them). Pure and
// tolerant: every missing or malformed field takes a default; only a missing
// session gives no object. Any thread.
#include <cstdint>
#include <optional>

#include "base/json.h"

namespace stelvane {

// The cursor: the rawMetricsSince value this fetch sent, or null for a full snapshot.
std::optional<Json> build_island_dashboard_payload(const Json& audience_data, const Json& revenue_data,
                                                   const Json& metric_series_cursor = Json());

std::int64_t _safe_int(const Json& value, std::int64_t default_value = 0);
double _safe_float(const Json& value, double default_value = 0.0);
double _bucket_minutes(const Json& bucket_name);
std::int64_t _chat_view_pct(std::int64_t chatters, std::int64_t viewers);

}  // namespace stelvane
