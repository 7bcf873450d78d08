#pragma once
// The tool `obs_widget`: stores an HTML page the agent generated as a file in
// the widget folder, so that OBS can show it as a local-file browser source,
// and answers with its path, its file:// address and how to mount it.
#include <functional>
#include <string>

#include "backend/tool_result.h"
#include "base/json.h"

namespace stelvane {

inline constexpr const char* OBS_WIDGET_HINT =
    "Usa file_path como local_file en CreateInput (inputKind=browser_source, is_local_file=true), luego "
    "SetSceneItemTransform para posicionar.";

struct ObsWidgetOptions {
    // The program's settings folder; empty: the delivered build's
    // <local app data>/Stelvane/app/storage. The widgets go in its html_widgets.
    std::function<std::string()> config_dir;
};

// The file-name stem of a widget name: letters and digits of any script, "_"
// and "-" stay, every other character becomes "-"; leading and trailing "-"
// go; lower-cased; "widget" when nothing is left. Never holds a dot or a
// path separator.
std::string obs_widget_slug(const std::string& name);

// obs_enabled: the OBS settings record's `enabled`.
ToolOutcome _execute_obs_widget(const ObsWidgetOptions& options, bool obs_enabled, const std::string& request_id,
                                const std::string& action, const Json& params);

}  // namespace stelvane
