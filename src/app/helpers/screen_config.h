#pragma once
// The chosen monitor across runs: screen_config.json in the config folder, with
// "active_screen_indices" (one index) and "screens" (the monitors at the last
// save). Other keys of the file are kept. User-interface thread only.
//
// Each function has a form reading the real screens and a form taking a
// ScreenSnapshot, which the first one calls.
#include <string>
#include "app/helpers/config_dir_provider.h"
#include "app/helpers/screen_list.h"

#include "base/json_fwd.h"

namespace stelvane {

inline constexpr const char* SCREEN_CONFIG_FILENAME = "screen_config.json";

// Monitor entries {index, name, geometry [x, y, w, h], is_primary, is_active};
// an empty list on failure.
Json get_available_monitors(const ConfigDirProvider& config_dir);
Json get_available_monitors(const ConfigDirProvider& config_dir, const ScreenSnapshot& snapshot);

// One entry of get_available_monitors as a line of a monitor menu: its name
// ("Monitor N" without one), the primary suffix, " ✓" when its index is
// `selected_index`, then " (WxH)".
struct MonitorMenuLine {
    int index = 0;
    bool selected = false;
    std::string text;
};
MonitorMenuLine monitor_menu_line(const Json& entry, int selected_index);

// The stored index, clamped to the current monitors; 0 on any failure.
int load_monitor_preference(const ConfigDirProvider& config_dir);
int load_monitor_preference(const ConfigDirProvider& config_dir, const ScreenSnapshot& snapshot);

// Stores the clamped index and the current monitor list. True when written.
bool save_monitor_preference(const ConfigDirProvider& config_dir, const Json& monitor_index);
bool save_monitor_preference(const ConfigDirProvider& config_dir, const Json& monitor_index,
                             const ScreenSnapshot& snapshot);

}  // namespace stelvane
