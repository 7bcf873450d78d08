#pragma once
// The session dashboard in the island: fetched from the backend's HTTP API,
// throttled to one unforced push a minute, continued through the metric
// cursor, and pushed as update-dashboard-params (or cleared).
//
// Pushes are serialised: one at a time, so the cursor always moves forward
// from the push before. The throttle time and the cursor advance only when
// the dashboard really reaches the island; a push the client's island gates
// would drop (interview, manual idle) fetches nothing. A push blocks its
// caller for the fetch (up to about 24 s): the monitor calls it directly;
// handlers and the UI thread use push_island_dashboard_in_background.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"

namespace stelvane {

class BackendClientCore;

class BackendDashboard final {
public:
    // (API base URL, token, cursor) -> the island dashboard object or none.
    using Fetcher = std::function<std::optional<Json>(const std::string&, const std::string&, const Json&)>;

    explicit BackendDashboard(BackendClientCore& core);
    BackendDashboard(const BackendDashboard&) = delete;
    BackendDashboard& operator=(const BackendDashboard&) = delete;

    // Blocks for the fetch; never raises.
    void _push_island_dashboard(bool force = false);
    // The same push on a worker thread that holds the client; returns at once.
    void push_island_dashboard_in_background(bool force);
    void _clear_island_dashboard();

    // Tests replace the HTTP fetch.
    void set_fetcher(Fetcher fetcher);

private:
    bool reaches_island() const;

    BackendClientCore& core_;
    std::mutex push_m_;  // one push at a time; held across the fetch, and only by pushes
    std::mutex fetcher_m_;
    Fetcher fetcher_;
};

}  // namespace stelvane
