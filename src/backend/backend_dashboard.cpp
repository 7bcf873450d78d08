/*
 * Fetches the session dashboard over HTTP and injects it into the island, asking each time for
 * what follows the stored metric cursor. A push passes a row of checks (attached stream, token,
 * interval, island gates), fetches, checks the gates and the stream again, and only then moves the
 * time and the cursor and injects. That progress lives in the handler state, tied to one stream
 * id. The background variant runs the same push on a detached thread.
 */
#include "backend/backend_dashboard.h"

// pthread names the worker thread for debuggers; POSIX systems only, as this port.
#include <pthread.h>

#include <thread>

#include "app/helpers/island_dashboard_fetch.h"
#include "backend/backend_client_core.h"
#include "backend/island_gates.h"
#include "base/guard.h"
#include "base/log.h"

namespace stelvane {

namespace {

constexpr const char* kEvent = "update-dashboard-params";

}  // namespace

BackendDashboard::BackendDashboard(BackendClientCore& core) : core_(core) {}

void BackendDashboard::set_fetcher(Fetcher fetcher) {
    std::lock_guard<std::mutex> lock(fetcher_m_);
    fetcher_ = std::move(fetcher);
}

// Asks the handoff's two gates in advance: the interview rule, then the general block, which lets
// through events on its allowlist.
bool BackendDashboard::reaches_island() const {
    const auto& handoff = core_.handoff();
    if (!_island_inject_allowed_during_interview(kEvent, handoff._interview_flow_active())) return false;
    return !handoff._island_block_injections() || handoff._island_block_allowlist().count(kEvent) > 0;
}

void BackendDashboard::_push_island_dashboard(bool force) {
    try {
        // Taken before the clock and the last push time are read, so an unforced push that waited
        // here sees the time its predecessor stored and is throttled by it.
        std::lock_guard<std::mutex> serial(push_m_);
        auto& state = core_.handler_state();
        if (state.manual_stream_detached()) return;
        const auto stream_id = state.current_stream_id();
        if (!stream_id || stream_id->empty()) return;
        const auto token = core_.connection().jwt_token();
        if (!token || token->empty()) return;
        const double now = core_.now();
        if (!force && now - state._last_dashboard_push_at() < BackendClientCore::DASHBOARD_PUSH_INTERVAL_SEC) return;
        // Fetched rows the island would never see would leave a gap behind the cursor.
        if (!reaches_island()) return;
        // A cursor is valid for one stream. A forced push or a new stream starts again from null,
        // so the fetch is not continued from another stream's position.
        if (force || state._dashboard_metric_cursor_stream_id() != stream_id) {
            state.set_dashboard_metric_cursor(Json());
            state.set_dashboard_metric_cursor_stream_id(stream_id);
        }
        Fetcher fetcher;
        {
            // The fetcher is copied under its own lock and called outside it, so set_fetcher never
            // waits for a running fetch.
            std::lock_guard<std::mutex> lock(fetcher_m_);
            fetcher = fetcher_;
        }
        const std::string base = core_.connector()._build_api_base_url();
        const Json cursor = state._dashboard_metric_cursor();
        const std::optional<Json> dashboard =
            fetcher ? fetcher(base, *token, cursor) : fetch_session_dashboard(base, token, cursor);
        // Time and cursor are still unchanged here, so the next push may try again without waiting
        // for the interval.
        if (!dashboard) return;
        // The gates may have closed, or the stream ended, while the fetch ran.
        if (!reaches_island() || state.current_stream_id() != stream_id) return;
        // This is the time from before the fetch. A push begun at 100 whose fetch took 20 seconds
        // stores 100, so with a one-minute interval the next unforced one may run from 160.
        state.set_last_dashboard_push_at(now);
        const Json next = dashboard->contains("metricSeriesCursor") ? dashboard->at("metricSeriesCursor") : Json();
        // A null or empty cursor in the answer keeps the previous one; storing it would restart
        // the series.
        if (!next.is_null() && !(next.is_string() && next.get<std::string>().empty()))
            state.set_dashboard_metric_cursor(next);
        core_.handoff().inject_island_event(kEvent, Json{{"dashboard", *dashboard}});
        Json pushed_stream;
        std::size_t buckets = 0;
        if (auto s = dashboard->find("session"); s != dashboard->end() && s->is_object() && s->contains("streamId"))
            pushed_stream = s->at("streamId");
        if (auto a = dashboard->find("audience"); a != dashboard->end() && a->is_object()) {
            if (auto series = a->find("series"); series != a->end() && series->is_array()) buckets = series->size();
        }
        log_info("[WS_CLIENT] Island dashboard pushed stream=%s buckets=%d",
                 {pushed_stream, Json(static_cast<std::int64_t>(buckets))});
    } catch (...) {
        log_exception("[WS_CLIENT] Error enviando dashboard a la isla: %s", {Json(current_exception_message())});
    }
}

void BackendDashboard::push_island_dashboard_in_background(bool force) {
    std::shared_ptr<BackendClientCore> core;
    try {
        // The thread is detached, so it must own a share of the core to keep it alive during the
        // fetch. It captures that pointer and not this.
        core = core_.shared_from_this();
    } catch (const std::bad_weak_ptr&) {
        return;  // a core that no one shares is being torn down
    }
    std::thread([core = std::move(core), force] {
        pthread_setname_np(pthread_self(), "ws-dashboard");
        guarded("dashboard push", [&] { core->dashboard()._push_island_dashboard(force); });
    }).detach();
}

// Dropping the stream id with the cursor makes the next push start from null, even for the same
// stream.
void BackendDashboard::_clear_island_dashboard() {
    auto& state = core_.handler_state();
    state.set_dashboard_metric_cursor(Json());
    state.set_dashboard_metric_cursor_stream_id(std::nullopt);
    core_.handoff().inject_island_event(kEvent, Json{{"clear", true}});
}

}  // namespace stelvane
