/*
 * Merges the audience and revenue dashboards into one object, giving defaults to missing or
 * mistyped numbers. build_island_dashboard_payload first settles the session and the shared times,
 * then walks the bucketed series and the raw metrics, filling an audience list and a community
 * list side by side in each pass, and assembles the output last. The lookup helpers return
 * references into the inputs or to static values, so both inputs must stay alive and unchanged
 * while the output is built.
 */
#include "app/helpers/island_dashboard_payload.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/py_values.h"
#include "base/text.h"

namespace stelvane {

namespace {

// Lookups hand out references to this null, so it has to outlive them and cannot be a local.
const Json kNone;

// The value of key, or none when absent or when obj is not an object.
const Json& field(const Json& obj, const char* key) {
    if (!obj.is_object()) return kNone;
    auto it = obj.find(key);
    return it == obj.end() ? kNone : *it;
}

// The first present (truthy) value; when none is, the last one as it is.
const Json& first_present(std::initializer_list<const Json*> values) {
    const Json* last = &kNone;
    for (const Json* v : values) {
        // Falsy follows Python's rules, so zero, empty text and empty containers are passed over
        // like null: an empty session object in one dashboard gives way to the other's.
        if (py_truthy(*v)) return *v;
        last = v;
    }
    return *last;
}

const Json& object_or_empty(const Json& value) {
    static const Json empty = Json::object();
    return value.is_object() ? value : empty;
}

const Json& list_or_empty(const Json& value) {
    static const Json empty = Json::array();
    return value.is_array() ? value : empty;
}

bool has_heartbeat(const Json& row) {
    return field(row, "engagementPercentage").is_number();
}

double messages_per_minute(const Json& row, double bucket_minutes) {
    // The presence of the key decides, not its content: a msgsPerMin that cannot be converted does
    // not fall back to chatVolume. Without the key the volume is spread over the bucket, so 30
    // messages in a 5m bucket give 6.0.
    double value = row.contains("msgsPerMin") ? _safe_float(row["msgsPerMin"])
                                              : _safe_float(field(row, "chatVolume")) / bucket_minutes;
    // Written as a negation so that NaN becomes 0 too, along with negative rates.
    if (!(value > 0.0)) value = 0.0;
    return py_round(value, 2);
}

}  // namespace

std::int64_t _safe_int(const Json& value, std::int64_t default_value) {
    if (value.is_null()) return default_value;
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) {
        // is_number_integer also holds for unsigned values, so they are split off here; one above
        // the int64 maximum saturates instead of wrapping to a negative number.
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? std::numeric_limits<std::int64_t>::max()
                       : static_cast<std::int64_t>(u);
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Infinity and NaN have no integer value, so they take the default before any conversion
        // is tried.
        if (!std::isfinite(d)) return default_value;
        return py_int(value).value_or(default_value);
    }
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        if (text.empty()) return default_value;
        return py_int_text(text).value_or(default_value);
    }
    return default_value;
}

double _safe_float(const Json& value, double default_value) {
    if (value.is_null()) return default_value;
    if (value.is_boolean() || value.is_number()) return py_float(value).value_or(default_value);
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        if (text.empty()) return default_value;
        return py_float_text(text).value_or(default_value);
    }
    return default_value;
}

// Gives the minutes in a bucket name: 15m gives 15, 2h gives 120 and 1d gives 1440. An
// unrecognised form counts as one minute and a count of zero is raised to one, so
// messages_per_minute never divides by zero.
double _bucket_minutes(const Json& bucket_name) {
    std::string text;
    if (py_truthy(bucket_name)) text = bucket_name.is_string() ? bucket_name.get<std::string>() : py_str(bucket_name);
    text = ascii_lower(py_strip(text));
    // Two characters guarantee at least one before the unit; all_of would accept an empty string,
    // and stod would then throw.
    if (text.size() < 2) return 1.0;
    const char unit = text.back();
    const std::string digits = text.substr(0, text.size() - 1);
    if (unit != 'm' && unit != 'h' && unit != 'd') return 1.0;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return 1.0;
    const double n = std::max(1.0, std::stod(digits));
    if (unit == 'm') return n;
    if (unit == 'h') return n * 60.0;
    return n * 1440.0;
}

std::int64_t _chat_view_pct(std::int64_t chatters, std::int64_t viewers) {
    if (viewers <= 0) return 0;
    const double pct = static_cast<double>(chatters) / static_cast<double>(viewers) * 100.0;
    // In the default rounding mode halves go to the even neighbour: 1 chatter among 8 viewers is
    // 12.5 and gives 12. The clamp holds the result at 100 when there are more chatters than
    // viewers.
    const double rounded = std::nearbyint(pct);
    return static_cast<std::int64_t>(std::clamp(rounded, 0.0, 100.0));
}

std::optional<Json> build_island_dashboard_payload(const Json& audience_data, const Json& revenue_data,
                                                   const Json& metric_series_cursor) {
    const Json& session = first_present({&field(audience_data, "session"), &field(revenue_data, "session")});
    if (!session.is_object() || !py_truthy(field(session, "startedAt"))) return std::nullopt;

    const Json& audience_summary = object_or_empty(field(audience_data, "summary"));
    const Json& revenue_summary = object_or_empty(field(revenue_data, "summary"));
    const Json& audience_series = list_or_empty(field(audience_data, "series"));
    const Json& raw_metrics = list_or_empty(field(audience_data, "rawMetrics"));
    const Json& revenue_series = list_or_empty(field(revenue_data, "series"));
    const Json& audience_window = object_or_empty(field(audience_data, "window"));
    const Json& revenue_window = object_or_empty(field(revenue_data, "window"));

    const Json& generated_at =
        first_present({&field(audience_data, "generatedAt"), &field(revenue_data, "generatedAt")});
    // The session's own mark comes first, then the window ends and the generation time. When none
    // of these is truthy, endedAt is used as it is, even if null.
    const Json& observed_until =
        first_present({&field(session, "observedUntil"), &field(audience_window, "to"), &field(revenue_window, "to"),
                       &generated_at, &field(session, "endedAt")});
    const double bucket_minutes = _bucket_minutes(field(audience_data, "bucket"));

    Json audience_points = Json::array();
    Json community_points = Json::array();
    // Both lists gain one point per object row and skip the same rows, so they stay aligned by
    // index.
    for (const Json& row : audience_series) {
        if (!row.is_object()) continue;
        const std::int64_t viewers = _safe_int(field(row, "viewers"));
        const std::int64_t chatters = _safe_int(field(row, "activeChatters"));
        Json point = Json::object();
        point["t"] = field(row, "t");
        point["viewers"] = viewers;
        point["followerGrowth"] = _safe_int(field(row, "followerGrowth"));
        point["engagementPct"] = _safe_float(field(row, "engagementPct"));
        audience_points.push_back(std::move(point));
        Json community = Json::object();
        community["t"] = field(row, "t");
        community["chatters"] = chatters;
        community["msgsPerMin"] = messages_per_minute(row, bucket_minutes);
        community["chatViewPct"] = _chat_view_pct(chatters, viewers);
        community_points.push_back(std::move(community));
    }

    Json audience_metric_points = Json::array();
    Json community_metric_points = Json::array();
    for (const Json& row : raw_metrics) {
        if (!row.is_object()) continue;
        // A row without a numeric engagementPercentage still supplies its viewer count, but its
        // engagement and chat fields become null, which keeps "not measured" distinct from a real
        // zero.
        const bool heartbeat = has_heartbeat(row);
        const std::int64_t viewers = _safe_int(field(row, "viewers"));
        Json point = Json::object();
        point["t"] = field(row, "timestamp");
        point["viewers"] = viewers;
        // Scaled from percent to a fraction, so 45 becomes 0.45, whereas the bucketed series
        // passes its engagementPct through unscaled. The heartbeat test also guarantees that the
        // key exists for the const lookup.
        point["engagementPct"] = heartbeat ? Json(_safe_float(row["engagementPercentage"]) / 100.0) : Json();
        audience_metric_points.push_back(std::move(point));
        Json community = Json::object();
        community["t"] = field(row, "timestamp");
        Json chatters = heartbeat ? Json(_safe_int(field(row, "activeChatters"))) : Json();
        community["chatters"] = chatters;
        community["chatVolume"] = heartbeat ? Json(_safe_int(field(row, "chatVolume"))) : Json();
        community["chatViewPct"] =
            chatters.is_null() ? Json() : Json(_chat_view_pct(chatters.get<std::int64_t>(), viewers));
        community_metric_points.push_back(std::move(community));
    }

    // The points count as a continuation only when the response echoes the very cursor given here;
    // with no cursor, or a different echo, they go out under metricSeries instead.
    const bool cursor_applied =
        py_truthy(metric_series_cursor) && field(audience_data, "rawMetricsFrom") == metric_series_cursor;
    // Copied now because the list is moved into the output further down. With no new points the
    // old cursor is kept, so the position already reached is not lost.
    const Json next_cursor = audience_metric_points.empty() ? metric_series_cursor : audience_metric_points.back()["t"];
    const char* metric_key = cursor_applied ? "metricSeriesAppend" : "metricSeries";

    Json revenue_points = Json::array();
    for (const Json& row : revenue_series) {
        if (!row.is_object()) continue;
        Json point = Json::object();
        point["t"] = field(row, "t");
        point["newSubs"] = _safe_int(field(row, "newSubs"));
        point["bitsSum"] = _safe_int(field(row, "bitsSum"));
        point["raids"] = _safe_int(field(row, "raids"));
        revenue_points.push_back(std::move(point));
    }

    Json out = Json::object();
    out["live"] = true;
    out["generatedAt"] = generated_at;
    out["window"] = Json::object();
    out["window"]["from"] =
        first_present({&field(audience_window, "from"), &field(revenue_window, "from"), &field(session, "startedAt")});
    out["window"]["to"] = observed_until;
    out["session"] = Json::object();
    out["session"]["streamId"] = field(session, "streamId");
    out["session"]["startedAt"] = field(session, "startedAt");
    out["session"]["endedAt"] = field(session, "endedAt");
    out["session"]["observedUntil"] = observed_until;
    out["session"]["status"] = field(session, "status");
    Json audience = Json::object();
    audience["current"] = _safe_int(field(audience_summary, "currentViewers"));
    audience["peak"] = _safe_int(field(audience_summary, "peakViewers"));
    audience["avg"] = _safe_int(field(audience_summary, "avgViewers"));
    audience["series"] = std::move(audience_points);
    // Audience and community share one key, so a reader finds both as a continuation or both as a
    // plain series.
    audience[metric_key] = std::move(audience_metric_points);
    out["audience"] = std::move(audience);
    Json community = Json::object();
    community["series"] = std::move(community_points);
    community[metric_key] = std::move(community_metric_points);
    out["community"] = std::move(community);
    out["metricSeriesCursor"] = next_cursor;
    Json revenue = Json::object();
    revenue["newSubs"] = _safe_int(field(revenue_summary, "subsNew"));
    revenue["bits"] = _safe_int(field(revenue_summary, "totalBits"));
    revenue["raids"] = _safe_int(field(revenue_summary, "raids"));
    // Follower growth is read from the audience summary although it is delivered under revenue.
    revenue["follows"] = _safe_int(field(audience_summary, "followerGrowth"));
    revenue["series"] = std::move(revenue_points);
    out["revenue"] = std::move(revenue);
    return out;
}

}  // namespace stelvane
