#pragma once
// The chat panel's native window on macOS through the AppKit window calls:
// the window behind the panel's view, its overlay settings and the key
// window. Made only under Darwin with AppKit calls at hand; the launch
// installs it for the panel. User-interface thread only.
#include <memory>
#include <string>

#include "macos/mac_window_ops.h"
#include "platform/panel_window_native.h"

namespace stelvane {

// nullptr without ops or on a system other than "Darwin" (empty: this one).
std::shared_ptr<PanelWindowNative> make_mac_panel_window_native(std::shared_ptr<MacWindowOps> ops,
                                                                const std::string& system_name = {});

}  // namespace stelvane
