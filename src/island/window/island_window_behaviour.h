#pragma once
// The island window's behaviour on the desktop: placement at the top of the
// chosen monitor and after display changes, the height that follows the
// page, the opacity rule, click-through by hit test, and auto-hide. One
// instance per island overlay; it keeps the overlay's window state and
// parents its timers to the overlay, so they end with it. UI thread only.
#include <QPoint>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "island/window/island_auto_hide.h"
#include "island/window/island_hit_test.h"
#include "island/window/island_opacity.h"
#include "island/window/island_window_host.h"
#include "island/window/island_window_shape.h"
#include "island/window/overlay_window_behaviour.h"

class QScreen;
class QTimer;

namespace stelvane {

struct IslandWindowClocks {
    std::function<std::int64_t()> monotonic_ms;  // auto-hide deadlines and slides
    std::function<std::int64_t()> wall_ms;       // opacity overrides and the hit-test age
};

class IslandWindowBehaviour : public OverlayWindowBehaviour {
public:
    explicit IslandWindowBehaviour(IslandWindowClocks clocks = {});
    ~IslandWindowBehaviour() override;

    void _ensure_top_geometry(IslandWindowHost& overlay) override;
    void positionOnActiveScreen(IslandWindowHost& overlay) override;
    void reveal_after_show(IslandWindowHost& overlay) override;
    void on_show_event(IslandWindowHost& overlay) override;
    void check_mouse_position(IslandWindowHost& overlay) override;
    void compute_css_scale(IslandWindowHost& overlay) override;
    void _apply_opacity_from_settings(IslandWindowHost& overlay) override;
    void apply_island_content_height(IslandWindowHost& overlay, int height) override;
    void _reveal_auto_hide_for_visual_event(IslandWindowHost& overlay, const std::string& event,
                                            const Json& payload) override;
    void _start_marquee_opacity_override_from_payload(IslandWindowHost& overlay, const Json& payload) override;
    void _trigger_opacity_pulse(IslandWindowHost& overlay) override;
    void _sync_auto_hide_live_state(IslandWindowHost& overlay) override;
    void auto_hide_delay_changed(IslandWindowHost& overlay) override;
    void _position_overlay_with_auto_hide_offset(IslandWindowHost& overlay, double offset_px) override;
    void island_painted(IslandWindowHost& overlay, int document, const std::string& report) override;
    double auto_hide_offset() const override { return auto_hide_->current_offset(); }
    bool mouse_events_enabled() const override { return hit_test_.mouse_events_enabled(); }
    std::optional<double> last_hit_test_at() const override { return hit_test_.last_hit_test_at(); }

    // Whether the streamer is live with a capture running; the controller's is_stream_live when not given.
    void set_stream_live_source(std::function<bool()> source) { stream_live_ = std::move(source); }
    // Where the pointer is, in global logical pixels; QCursor::pos when not
    // given. A source moves without telling anyone: the tick follows it on
    // every beat from now on.
    void set_cursor_source(std::function<QPoint()> source) {
        cursor_source_ = std::move(source);
        wake(true);
    }
    // The pointer: read once per mouse tick and shared by the tick's readers
    // (each read is a round trip to the X server); read afresh outside a tick.
    QPoint cursor_pos();

    IslandAutoHide& auto_hide() { return *auto_hide_; }
    const IslandHitTest& hit_test() const { return hit_test_; }
    const IslandOpacity& opacity() const { return opacity_; }
    double css_scale_x() const { return css_scale_x_; }
    double css_scale_y() const { return css_scale_y_; }
    // The window's shape without a compositor; null until the first call binds the overlay.
    const IslandWindowShape* shape() const { return shape_.get(); }
    IslandWindowShape* shape() { return shape_.get(); }
    bool geometry_ready() const { return geometry_ready_; }
    // Reports taken from the island page's paint watcher so far.
    int paint_reports() const { return paint_reports_; }
    // Mouse ticks run so far, and whether the tick stands still now: the
    // pointer stood still away from the island and nothing waits on the
    // clock, so the tick waits for the pointer's next move instead.
    int mouse_ticks() const { return mouse_ticks_; }
    bool pointer_asleep() const { return pointer_asleep_; }

    // Display changes: the 150 ms debounce and the reposition it runs.
    void _schedule_display_reposition(IslandWindowHost& overlay);
    void _reposition_for_display_change(IslandWindowHost& overlay);
    void _handle_hit_test_result(IslandWindowHost& overlay, const Json& result);
    // Shows, raises and activates a window that is not visible; raises one that
    // stayed visible but inactive since the last check. Nothing calls it yet.
    void check_window_visibility(IslandWindowHost& overlay);

private:
    class AutoHideWindowHost;

    void bind(IslandWindowHost& overlay);
    void _bind_display_geometry_watchers(IslandWindowHost& overlay);
    void bind_screen(IslandWindowHost& overlay, QScreen* screen);
    void install_paint_watch(IslandWindowHost& overlay);
    void switch_mouse_events(IslandWindowHost& overlay, bool enabled);
    void hold_click_through_on_native_window(IslandWindowHost& overlay);
    void apply_opacity_step(IslandWindowHost& overlay, const IslandOpacity::Step& step);
    // One tick; the pointer's place in the window when it is away from the window.
    std::optional<QPoint> mouse_tick(IslandWindowHost& overlay);
    void sleep_if_still(IslandWindowHost& overlay, const std::optional<QPoint>& away);
    bool nothing_waits_on_the_tick(IslandWindowHost& overlay) const;
    // The tick runs again: the pointer moved (its stillness starts over) or something changed.
    void wake(bool pointer_moved);
    std::int64_t wall_ms() const { return clocks_.wall_ms(); }

    IslandWindowClocks clocks_;
    IslandHostPointer overlay_;
    std::function<bool()> stream_live_;
    std::function<QPoint()> cursor_source_;
    bool in_mouse_tick_ = false;
    std::optional<QPoint> tick_cursor_;
    int mouse_ticks_ = 0;
    bool pointer_asleep_ = false;
    std::optional<QPoint> still_at_;  // where the pointer stood, in the window, on the last ticks
    int still_ticks_ = 0;
    QTimer* wake_timer_ = nullptr;  // the next deadline of the clock while the tick sleeps
    QPointer<QObject> connected_watch_;
    std::unique_ptr<AutoHideWindowHost> host_;
    std::unique_ptr<IslandAutoHide> auto_hide_;
    IslandHitTest hit_test_;
    // The native window the hit test's last switch was made on.
    std::uintptr_t switched_window_ = 0;
    std::optional<bool> last_visibility_check_;  // whether the window was visible at the last check
    IslandOpacity opacity_;
    std::unique_ptr<IslandWindowShape> shape_;
    int paint_document_ = 0;  // the island document whose watcher reports count
    int paint_reports_ = 0;
    double css_scale_x_ = 1.0;
    double css_scale_y_ = 1.0;
    bool pending_reveal_ = true;
    bool geometry_ready_ = false;
    bool suppress_showevent_reposition_ = false;
    bool app_watchers_bound_ = false;
    std::set<QScreen*> bound_screens_;
    QTimer* display_reposition_timer_ = nullptr;
    QTimer* motion_timer_ = nullptr;
    QTimer* opacity_timer_ = nullptr;
};

}  // namespace stelvane
