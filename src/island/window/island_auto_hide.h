#pragma once
// Island auto-hide: while the streamer is live and a delay is set, the island
// slides up off the top of its monitor once it has shown a quiet state, with
// the pointer off it, for the whole delay; a 9-pixel ear stays on screen and
// pointing at it brings the island back. News (cards, alerts, reconnection)
// brings it back at once, and a card holds it down for the card's duration.
// The machine works on its host's facts (clock, pointer, anchor, page
// snapshot) so it runs the same against the window and against a test fake.
// User-interface thread only.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "island/window/island_placement.h"

namespace stelvane {

inline constexpr int AUTO_HIDE_EAR_PX = 9;
inline constexpr int AUTO_HIDE_ANIMATION_MS = 180;
inline constexpr int AUTO_HIDE_SNAPSHOT_TIMEOUT_MS = 1000;

bool is_auto_hide_idle_state(const std::string& state);
// The page script answering {state, rect}.
std::string auto_hide_snapshot_script();

class AutoHideHost {
public:
    virtual ~AutoHideHost() = default;
    virtual bool welcome_mode() const = 0;
    virtual Json auto_hide_delay_setting() const = 0;  // widget_settings' autoHideDelaySeconds, or null
    virtual bool stream_live() const = 0;
    virtual std::int64_t monotonic_ms() const = 0;
    virtual IslandAnchor anchor() const = 0;  // unhidden position on the monitor
    virtual WindowPoint pointer() const = 0;  // global logical pixels
    virtual int window_width() const = 0;
    virtual void position_at_offset(double offset_px) = 0;
    virtual void start_motion() = 0;  // the 16 ms slide timer
    virtual void stop_motion() = 0;
    virtual bool page_available() const = 0;
    virtual void run_snapshot() = 0;  // answers through handle_snapshot
    virtual void start_card_timer(int ms, std::int64_t generation, const std::string& revert_state) = 0;
};

class IslandAutoHide final {
public:
    explicit IslandAutoHide(AutoHideHost& host) : host_(host) {}

    bool is_active() const;
    std::int64_t idle_delay_ms() const;

    void poll();
    void handle_snapshot(const Json& result);
    // The page's own snapshot, sent when it changed: acted on now, and on
    // every poll in place of a request to the page (each request wakes the
    // page's renderer). A document that reports is never asked.
    void page_reported(const Json& snapshot);
    // A new document, or none: it is asked again until it reports.
    void page_changed();
    bool page_reports() const { return page_reports_; }
    void update_from_state(const std::string& state, const Json& rect);
    void set_hidden(bool hidden, bool immediate = false);
    void tick_animation();
    double offset_for_last_rect() const;
    Json fallback_rect(const std::optional<std::string>& state) const;
    void sync_live_state();
    void reveal_for_visual_event(const std::string& event, const Json& payload);
    void finish_nba(std::int64_t generation, const std::string& revert_state);
    void clear_countdown() { hide_deadline_ms_ = 0; }

    bool hidden() const { return hidden_; }
    double current_offset() const { return current_offset_; }
    double target_offset() const { return target_offset_; }
    std::int64_t hide_deadline_ms() const { return hide_deadline_ms_; }
    std::int64_t suspended_until_ms() const { return suspended_until_ms_; }
    const std::optional<std::string>& last_state() const { return last_state_; }
    std::int64_t state_generation() const { return generation_; }

private:
    AutoHideHost& host_;
    bool hidden_ = false;
    double current_offset_ = 0.0;
    double target_offset_ = 0.0;
    std::int64_t animation_started_ms_ = 0;
    double animation_start_offset_ = 0.0;
    std::int64_t hide_deadline_ms_ = 0;
    std::int64_t suspended_until_ms_ = 0;
    bool snapshot_pending_ = false;
    std::int64_t snapshot_started_ms_ = 0;
    bool snapshot_timeout_logged_ = false;
    std::optional<std::string> last_state_;
    Json last_rect_;
    std::int64_t generation_ = 0;
    bool page_reports_ = false;
    Json page_snapshot_;  // the page's last report, null when it had no island box
};

}  // namespace stelvane
