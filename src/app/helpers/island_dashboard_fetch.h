#pragma once
// The session dashboards over the backend's HTTP API: the audience dashboard
// (with the metric cursor) and then the revenue dashboard, each one authorised
// GET, mapped to the island dashboard object. Blocking: call it from a worker
// thread, never from the UI thread. Logs under "[ISLAND_DASHBOARD]".
#include <optional>
#include <stdexcept>
#include <string>

#include "base/json.h"

namespace stelvane {

inline constexpr int DASHBOARD_REQUEST_TIMEOUT_MS = 12000;

// A final status outside 200..299.
class DashboardHttpError final : public std::runtime_error {
public:
    explicit DashboardHttpError(int status) : std::runtime_error("HTTP " + std::to_string(status)), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// The request could not be sent (resolution, connection, TLS, a time-out while connecting or sending).
class DashboardNetworkError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The audience dashboard's address, the cursor (when present) percent-encoded
// with only ASCII letters, digits and "-._~" kept.
std::string dashboard_audience_url(const std::string& base, const Json& metric_series_cursor);

// One authorised GET whose body must be a UTF-8 JSON object. A redirect is
// followed only within the same origin, so the token never reaches another
// host. Throws DashboardHttpError, DashboardNetworkError or another
// std::exception for anything else.
Json _fetch_json(const std::string& url, const std::string& jwt_token, int timeout_ms = DASHBOARD_REQUEST_TIMEOUT_MS);

// The island dashboard object, or none on any failure (logged) or without a
// token or base URL (not logged).
std::optional<Json> fetch_session_dashboard(const std::optional<std::string>& api_base_url,
                                            const std::optional<std::string>& jwt_token,
                                            const Json& metric_series_cursor = Json(),
                                            int timeout_ms = DASHBOARD_REQUEST_TIMEOUT_MS);

}  // namespace stelvane
