#pragma once
// The two submenus the streamer picks the island's monitor and its auto-hide
// delay from (the tray menu, which the island's gear also opens), the custom
// delay dialog, and what a choice does: a monitor choice moves the island and
// the chat panel and is remembered in screen_config.json; a delay is stored
// in the island preferences and takes effect at once. UI thread only.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json_fwd.h"

class QMenu;

namespace stelvane {

class IslandWindowHost;

struct AutoHideDelayOption {
    const char* label;
    int seconds;
};
inline constexpr AutoHideDelayOption AUTO_HIDE_DELAY_OPTIONS[] = {
    {"10s", 10}, {"30s", 30}, {"1m", 60}, {"5m", 300}, {"10m", 600}};

// "45s" → 45, "2m" → 120 (trimmed, any case); nullopt for anything else or ≤ 0.
std::optional<std::int64_t> parse_auto_hide_custom_delay(const Json& value);
// 60 → "1m", 90 → "90s", 0 → "0s".
std::string format_auto_hide_delay(const Json& seconds);

void setup_monitor_menu(IslandWindowHost& overlay, QMenu* monitor_menu);
void setup_auto_hide_menu(IslandWindowHost& overlay, QMenu* auto_hide_menu);
void set_monitor(IslandWindowHost& overlay, const Json& monitor_index);
// Refills the monitor submenu of `tray_menu` (the entry titled menu.notification_monitor).
void update_tray_menu(IslandWindowHost& overlay, QMenu* tray_menu);
void prompt_custom_auto_hide_delay(IslandWindowHost& overlay);
void set_auto_hide_delay(IslandWindowHost& overlay, const Json& seconds);
void set_auto_hide_enabled(IslandWindowHost& overlay, const Json& enabled);

}  // namespace stelvane
