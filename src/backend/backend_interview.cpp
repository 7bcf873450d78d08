/*
 * Drives the onboarding survey between the backend and the island page. A start turns the client's
 * interview flag on, shows a held loader and emits the request, and a detached timer thread waits
 * for an answer. The backend's events then feed rounds into the island or finish the flow. Each
 * way out turns the flag off and puts the island back to a live or idle look, depending on whether
 * a stream is running. The flag and the pushes must keep their order, because the island shows
 * only interview events while the flag is on.
 */
#include "backend/backend_interview.h"

#include <pthread.h>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "app/helpers/localization.h"
#include "backend/backend_client_core.h"
#include "backend/backend_view.h"
#include "backend/event_fields.h"
#include "backend/iso_time_text.h"
#include "base/json.h"
#include "base/log.h"

namespace stelvane {

BackendInterview::BackendInterview(BackendClientCore& core) : core_(core) {}

// Live needs both an open connection and a non-empty stream id, so a remembered stream on a lost
// connection counts as idle.
bool BackendInterview::live() const {
    const auto stream_id = core_.handler_state().current_stream_id();
    return core_.connection().connected() && stream_id && !stream_id->empty();
}

void BackendInterview::island(const std::string& event, const Json& payload) {
    core_.handoff().inject_island_event(event, payload);
}

void BackendInterview::island(const std::string& event) {
    core_.handoff().inject_island_event(event);
}

// revertState names the look the island returns to after the achievement. It follows the same live
// or idle choice that give_island_back() makes with set-compact and set-compact-idle.
Json BackendInterview::achievement_payload(bool live) {
    Json payload = Json::object();
    payload["interviewDone"] = true;
    payload["achievementDuration"] = 5;
    payload["revertState"] = live ? "compact" : "compact-idle";
    return payload;
}

std::string BackendInterview::utc_now_text(double epoch_seconds) {
    return iso_time_text(epoch_seconds, true) + "Z";
}

bool BackendInterview::_start_interview_wizard(const std::string& entry_point, const std::string& stream_id) {
    if (!core_.sio() || !core_.connection().connected()) {
        log_warning("[interview] start skipped: socket not connected (entry=%s)", {Json(entry_point)});
        return false;
    }
    auto& handoff = core_.handoff();
    // The flag goes up before the loader is pushed and before the request leaves, so the stream's
    // own figures cannot replace the loader in between.
    handoff.set_interview_flow_active(true);
    // The held loader says the survey is being prepared; the island's
    // connection state stays what it is (connected), not "connecting".
    island("interview:checkpoint-state", Json::object());
    island("activate-ai", Json{{"hold", true}});
    Json payload = Json::object();
    payload["entryPoint"] = entry_point;
    if (!stream_id.empty()) payload["streamId"] = stream_id;
    std::string error;
    // A failed emit undoes the start on the spot: the flag comes down first so that set-compact
    // passes the gates, and deactivate-ai releases the loader that was pushed with hold. No guard
    // thread has been started yet, so nothing else needs cancelling.
    if (!core_.emit_event("interview:start", &payload, &error)) {
        handoff.set_interview_flow_active(false);
        log_warning("[interview] interview:start emit failed: %s", {Json(error)});
        island("deactivate-ai", Json::object());
        island("set-compact");
        return false;
    }
    log_info("[interview] interview:start emitted (entry=%s stream=%s)",
             {Json(entry_point), stream_id.empty() ? Json() : Json(stream_id)});
    // While the flag is on the island drops the stream's figures: a backend
    // that never answers would leave it frozen for good.
    const std::uint64_t generation = ++start_generation_;
    awaiting_answer_ = true;
    const int wait_ms = core_.environment().interview_answer_timeout_ms;
    // The sleeping thread holds only a weak reference, so a pending guard does not keep the core
    // alive; if the core is gone when it wakes, it does nothing. It is never cancelled: it sleeps
    // its full time and unanswered() decides whether it still matters.
    std::thread([weak = core_.weak_from_this(), generation, wait_ms] {
        pthread_setname_np(pthread_self(), "interview-wait");
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        if (auto self = weak.lock()) self->interview().unanswered(generation);
    }).detach();
    return true;
}

void BackendInterview::answered() {
    awaiting_answer_ = false;
}

void BackendInterview::unanswered(std::uint64_t generation) {
    // A guard of an older start must not end a newer one: after two starts the first guard wakes
    // with generation 1 while the counter reads 2, and returns. The exchange also clears the wait,
    // so a timeout is acted on at most once per wait.
    if (start_generation_ != generation || !awaiting_answer_.exchange(false)) return;
    // The flow may have ended by another route in the meantime; then the island is already back
    // and the streamer gets no failure notice.
    if (!core_.handoff()._interview_flow_active()) return;
    log_warning("[interview] no answer from the backend to interview:start; the island goes back to the stream");
    give_island_back();
}

// Shared by the timeout and by the backend's error event, so it can run on the guard's thread as
// well as on the handler thread. The loader and the survey are closed while the flag is still on;
// the state pushes come after it is cleared.
void BackendInterview::give_island_back() {
    island("deactivate-ai", Json::object());
    island("interview:close", Json::object());
    core_.handoff().set_interview_flow_active(false);
    if (live()) {
        island("set-online");
        island("set-compact");
    } else {
        island("set-compact-idle");
    }
    // The notice is optional, as there may be no view. Its exceptions stop here because one that
    // escaped the guard's thread would end the process.
    if (auto view = core_.webview_ref()) {
        try {
            view->show_tray_warning(tr("notify.title_brand"), tr("notify.interview_failed"), 6000);
        } catch (...) {
            // The streamer still sees the island back in its normal state.
        }
    }
}

void BackendInterview::_on_interview_open(const Json& data) {
    answered();
    core_.handoff().set_interview_flow_active(true);
    island("deactivate-ai", Json::object());
    island("open-interview", data);
}

void BackendInterview::_on_interview_round(const Json& data) {
    answered();
    // Set again on each round, so a round that arrives without a preceding open event still closes
    // the gates and drops the loader.
    core_.handoff().set_interview_flow_active(true);
    island("deactivate-ai", Json::object());
    const Json& rounds = event_field(data, "rounds");
    log_info("[interview] interview:round recv survey=%s batch=%s",
             {event_field(data, "surveyId"), Json(rounds.is_array() ? rounds.size() : 0)});
    island("interview:next-round", data);
}

void BackendInterview::_on_interview_complete(const Json& data) {
    answered();
    log_info("[interview] interview:complete recv data=%s", {data});
    island("deactivate-ai", Json::object());
    const bool skipped = event_field(data, "skipped") == Json(true);
    auto& state = core_.handler_state();
    // The backend's completion time wins. Without one, a stamp already stored is kept, and only
    // when that is empty too is the current time written, so the stamp is never left empty here.
    if (const std::string at = event_text(event_field(data, "completedAt")); !at.empty())
        state.set_wizard_completed_at(at);
    if (!py_truthy(state._wizard_completed_at())) state.set_wizard_completed_at(utc_now_text(core_.now()));
    // Read once, so that the achievement's revertState and the branch below agree even if the
    // stream or the connection changes meanwhile.
    const bool is_live = live();
    const Json achievement = achievement_payload(is_live);
    // Cleared before the final pushes, so that they pass the interview gates.
    core_.handoff().set_interview_flow_active(false);
    if (is_live) {
        island("set-online");
        if (skipped)
            island("set-compact");
        else
            island("activate-achievement", achievement);
        // The flag held back the stream's figures during the survey, so engagement, viewers and
        // the dashboard are asked for afresh. The id is read again and may be gone by now, hence
        // the check.
        if (const auto stream_id = state.current_stream_id()) {
            core_.engagement().request_engagement_for_stream(*stream_id);
            core_.engagement().request_viewers_for_stream(*stream_id);
        }
        core_.dashboard().push_island_dashboard_in_background(true);
    } else if (skipped) {
        island("set-compact-idle");
    } else {
        island("activate-achievement", achievement);
    }
    island("interview:close", Json::object());
}

void BackendInterview::_on_interview_error(const Json& data) {
    answered();
    log_warning("[interview] error from backend: %s", {data});
    give_island_back();
}

}  // namespace stelvane
