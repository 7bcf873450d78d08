#pragma once
// Engagement and viewer figures: the three requests to the backend, the four
// engagement and viewer events turned into the island's engagement bar, arrow
// and viewer figure, the memory of the last engagement value offered to the
// island with its reset, and the engagement history trace.
//
// Handlers run on the client's handler thread; the requests on their caller's
// thread (handler thread, monitor thread); the reset also on the UI thread and
// the capture thread. The last value and the trend samples are kept under one
// lock, so a reset from another thread never meets half an update.
#include <mutex>
#include <optional>
#include <string>

#include "backend/engagement_rules.h"
#include "base/json.h"

namespace stelvane {

class BackendClientCore;

class BackendEngagement final {
public:
    explicit BackendEngagement(BackendClientCore& core);
    BackendEngagement(const BackendEngagement&) = delete;
    BackendEngagement& operator=(const BackendEngagement&) = delete;

    void request_engagement_for_stream(const std::string& stream_id);
    void request_viewers_for_stream(const std::string& stream_id);
    void sync_viewers_for_stream(const std::string& stream_id);
    void request_engagement();

    void _on_engagement_response(const Json& data);
    void _on_engagement_update(const Json& data);
    void _on_engagement_error(const Json& data);
    void _on_update_stream_params(const Json& data);

    void _reset_engagement_tracking(const std::string& reason = "unknown");

    // The history line; throws when the delta's label cannot be formed.
    static std::string engagement_history_line(const std::string& source_event, const std::string& stream_id,
                                               const std::optional<double>& previous, double current, double ui_delta,
                                               const Json& backend_delta = Json());

private:
    void send_for_stream(const char* event, const std::string& stream_id, const std::string& headline);
    EngagementUiDelta ui_delta(const Json& value);

    BackendClientCore& core_;
    std::mutex m_;  // the last value and the trend samples move together
};

}  // namespace stelvane
