#pragma once
// The tray's and the island's commands as free functions that need no island
// overlay object: each hands its work to the active island when there is one
// (_get_active_overlay) and otherwise acts on the stored settings, the
// session store and windows of its own. UI thread only.
#include <functional>
#include <optional>
#include <string>

#include "base/json_fwd.h"

class QWidget;

namespace stelvane {

class DashboardWindow;

void toggle_window_visibility_global();
void disconnect_stream_global();
void copy_stream_id_global();
// With a stored session the web console opens in Chrome; without one the
// browser sign-in page opens (build_desktop_login_url).
void open_connect_global();
// At most one window of its own; a second call brings it forward.
void open_preferences_global();
DashboardWindow* global_dashboard_window();
void logout_user_global();
void set_global_monitor(const Json& monitor_index);
void set_global_auto_hide_delay(const Json& seconds);
void set_global_auto_hide_enabled(bool enabled);

// The custom-delay dialog and its warning box (tests answer for the user).
struct GlobalDialogs {
    // None when cancelled.
    std::function<std::optional<std::string>(const std::string& title, const std::string& label,
                                             const std::string& initial)>
        ask_text;
    std::function<void(const std::string& title, const std::string& body)> warn;
};
GlobalDialogs real_global_dialogs();
void prompt_global_custom_auto_hide_delay(const GlobalDialogs& dialogs = real_global_dialogs());

}  // namespace stelvane
