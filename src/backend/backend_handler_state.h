#pragma once
// The state the backend event handlers share across events: the stream, the
// session dashboard, the producer conversation, the engagement figures, the
// card marquee and the desktop tools' settings. The connection side reads and
// resets a few of these (the stream on a loss, the dashboard cursor on a
// connect, the viewer sync time in the monitor); the handlers own the rest.
//
// Flags and times are atomics; texts, optionals and JSON values are
// LockedValues read and written whole, so any thread may call any accessor.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/locked_value.h"

namespace stelvane {

class ObsClient;

class BackendHandlerState final {
public:
    using OptionalText = std::optional<std::string>;
    using TrendSamples = std::vector<std::pair<double, double>>;  // (time, value)

    // Takes the normalised settings records of the desktop tools.
    BackendHandlerState(Json client_browser_settings, Json obs_settings);
    BackendHandlerState(const BackendHandlerState&) = delete;
    BackendHandlerState& operator=(const BackendHandlerState&) = delete;

    // ---- Stream.
    bool preserve_stream_on_disconnect() const { return preserve_stream_on_disconnect_; }
    void set_preserve_stream_on_disconnect(bool value) { preserve_stream_on_disconnect_ = value; }
    OptionalText current_stream_id() const { return current_stream_id_.get(); }
    void set_current_stream_id(OptionalText id) { current_stream_id_.set(std::move(id)); }
    // Replaces the stream and returns the previous one.
    OptionalText exchange_current_stream_id(OptionalText id) { return current_stream_id_.exchange(std::move(id)); }
    OptionalText pending_stream_activation_stream_id() const { return pending_stream_activation_stream_id_.get(); }
    void set_pending_stream_activation_stream_id(OptionalText id) {
        pending_stream_activation_stream_id_.set(std::move(id));
    }
    bool capture_session_active() const { return capture_session_active_; }
    void set_capture_session_active(bool value) { capture_session_active_ = value; }
    bool manual_stream_detached() const { return manual_stream_detached_; }
    void set_manual_stream_detached(bool value) { manual_stream_detached_ = value; }
    OptionalText last_logged_event() const { return last_logged_event_.get(); }
    void set_last_logged_event(OptionalText key) { last_logged_event_.set(std::move(key)); }

    // ---- Dashboard (times in seconds since the epoch; 0.0: never).
    Json _dashboard_metric_cursor() const { return dashboard_metric_cursor_.get(); }  // null: none
    void set_dashboard_metric_cursor(Json cursor) { dashboard_metric_cursor_.set(std::move(cursor)); }
    OptionalText _dashboard_metric_cursor_stream_id() const { return dashboard_metric_cursor_stream_id_.get(); }
    void set_dashboard_metric_cursor_stream_id(OptionalText id) {
        dashboard_metric_cursor_stream_id_.set(std::move(id));
    }
    double _last_dashboard_push_at() const { return last_dashboard_push_at_; }
    void set_last_dashboard_push_at(double at) { last_dashboard_push_at_ = at; }
    double _last_viewers_sync_at() const { return last_viewers_sync_at_; }
    void set_last_viewers_sync_at(double at) { last_viewers_sync_at_ = at; }

    // ---- Conversation.
    OptionalText conversation_session_id() const { return conversation_session_id_.get(); }
    void set_conversation_session_id(OptionalText id) { conversation_session_id_.set(std::move(id)); }
    const std::string& _conversation_sessions_path() const { return conversation_sessions_path_; }

    // ---- Engagement.
    Json last_engagement_percentage() const { return last_engagement_percentage_.get(); }  // null: none
    void set_last_engagement_percentage(Json value) { last_engagement_percentage_.set(std::move(value)); }
    TrendSamples _engagement_trend_buf() const { return engagement_trend_buf_.get(); }
    void set_engagement_trend_buf(TrendSamples samples) { engagement_trend_buf_.set(std::move(samples)); }
    // Runs fn(TrendSamples&) under the buffer's lock; fn must not block or call out.
    template <class F>
    auto update_engagement_trend_buf(F&& fn) {
        return engagement_trend_buf_.update(std::forward<F>(fn));
    }

    // ---- Cards and the wizard (null until first set).
    Json _current_marquee_nba_id() const { return current_marquee_nba_id_.get(); }
    void set_current_marquee_nba_id(Json id) { current_marquee_nba_id_.set(std::move(id)); }
    Json _current_marquee_stream_id() const { return current_marquee_stream_id_.get(); }
    void set_current_marquee_stream_id(Json id) { current_marquee_stream_id_.set(std::move(id)); }
    Json _wizard_completed_at() const { return wizard_completed_at_.get(); }
    void set_wizard_completed_at(Json at) { wizard_completed_at_.set(std::move(at)); }

    // ---- Desktop tools.
    Json client_browser_settings() const { return client_browser_settings_.get(); }
    void set_client_browser_settings(Json settings) { client_browser_settings_.set(std::move(settings)); }
    Json obs_settings() const { return obs_settings_.get(); }
    void set_obs_settings(Json settings) { obs_settings_.set(std::move(settings)); }
    // The cached OBS connection and the key it was opened with, kept as one
    // value so that both are none or both are set.
    struct ObsConnectionCache {
        std::shared_ptr<ObsClient> client;
        Json params;  // [host, port, password] or null
    };
    std::shared_ptr<ObsClient> _obs_client() const { return obs_cache_.get().client; }
    Json _obs_conn_params() const { return obs_cache_.get().params; }
    // Runs fn(ObsConnectionCache&) under the cache's lock; fn must not block or call out.
    template <class F>
    auto update_obs_cache(F&& fn) {
        return obs_cache_.update(std::forward<F>(fn));
    }

private:
    std::atomic<bool> preserve_stream_on_disconnect_{false};
    LockedValue<OptionalText> current_stream_id_;
    LockedValue<Json> dashboard_metric_cursor_;
    LockedValue<OptionalText> dashboard_metric_cursor_stream_id_;
    LockedValue<OptionalText> conversation_session_id_;
    const std::string conversation_sessions_path_;
    LockedValue<OptionalText> pending_stream_activation_stream_id_;
    std::atomic<bool> capture_session_active_{false};
    std::atomic<bool> manual_stream_detached_{false};
    LockedValue<OptionalText> last_logged_event_;
    LockedValue<Json> last_engagement_percentage_;
    LockedValue<TrendSamples> engagement_trend_buf_;
    std::atomic<double> last_dashboard_push_at_{0.0};
    std::atomic<double> last_viewers_sync_at_{0.0};
    LockedValue<Json> client_browser_settings_;
    LockedValue<Json> obs_settings_;
    LockedValue<ObsConnectionCache> obs_cache_;
    LockedValue<Json> wizard_completed_at_;
    LockedValue<Json> current_marquee_nba_id_;
    LockedValue<Json> current_marquee_stream_id_;
};

}  // namespace stelvane
