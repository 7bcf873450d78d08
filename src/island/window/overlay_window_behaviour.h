#pragma once
// The island window's behaviour as the overlay holds it: the program's is
// IslandWindowBehaviour (island_window_behaviour.h); tests may give another.
// Each call names the overlay it acts for. UI thread only.
#include <optional>
#include <string>

#include "base/json_fwd.h"

namespace stelvane {

class IslandWindowHost;

class OverlayWindowBehaviour {
public:
    virtual ~OverlayWindowBehaviour() = default;
    // Anchors the built window and makes it visible once its creator showed it.
    virtual void _ensure_top_geometry(IslandWindowHost& overlay) = 0;
    // Back at the top of the chosen monitor before a hidden island is shown again (the tray).
    virtual void positionOnActiveScreen(IslandWindowHost& overlay) = 0;
    virtual void reveal_after_show(IslandWindowHost& overlay) = 0;
    virtual void on_show_event(IslandWindowHost& overlay) = 0;
    virtual void check_mouse_position(IslandWindowHost& overlay) = 0;
    virtual void compute_css_scale(IslandWindowHost& overlay) = 0;
    virtual void _apply_opacity_from_settings(IslandWindowHost& overlay) = 0;
    virtual void apply_island_content_height(IslandWindowHost& overlay, int height) = 0;
    virtual void _reveal_auto_hide_for_visual_event(IslandWindowHost& overlay, const std::string& event,
                                                    const Json& payload) = 0;
    virtual void _start_marquee_opacity_override_from_payload(IslandWindowHost& overlay, const Json& payload) = 0;
    virtual void _trigger_opacity_pulse(IslandWindowHost& overlay) = 0;
    // After a change of the live state or of the auto-hide delay.
    virtual void _sync_auto_hide_live_state(IslandWindowHost& overlay) = 0;
    // The streamer chose a new delay: a running countdown is dropped and a hidden island comes back.
    virtual void auto_hide_delay_changed(IslandWindowHost& overlay) = 0;
    virtual void _position_overlay_with_auto_hide_offset(IslandWindowHost& overlay, double offset_px) = 0;
    // The island page's report of what it draws (its painted boxes and the
    // auto-hide snapshot), sent by the document `document` when it changed.
    virtual void island_painted(IslandWindowHost& overlay, int document, const std::string& report) = 0;
    // State the diagnostics report reads.
    virtual double auto_hide_offset() const = 0;
    virtual bool mouse_events_enabled() const = 0;
    virtual std::optional<double> last_hit_test_at() const = 0;  // wall-clock seconds
};

}  // namespace stelvane
