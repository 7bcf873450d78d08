#pragma once
#include <string>

namespace stelvane {

// Chromium switches the web engine reads from QTWEBENGINE_CHROMIUM_FLAGS when
// it starts: the island is a transparent overlay whose page must keep running
// at full pace while hidden or covered. Must run before the engine loads.
inline constexpr const char* WEBENGINE_RUNTIME_FLAGS =
    "--disable-background-timer-throttling --disable-renderer-backgrounding "
    "--disable-backgrounding-occluded-windows --enable-gpu-rasterization --enable-accelerated-2d-canvas";

// Chromium refuses to start its sandbox for the root user ("Running as root
// without --no-sandbox is not supported"): as root the engine runs without it.
inline constexpr const char* WEBENGINE_ROOT_FLAG = "--no-sandbox";

// The variable's new value from its current one (`existing`, empty when
// unset): the user's switches, the program's, and for root the sandbox switch
// unless the user's value holds it already.
std::string webengine_flags_value(const std::string& existing, bool as_root);

// Sets QTWEBENGINE_CHROMIUM_FLAGS for this process (root: the effective user
// id is 0); as root one warning line in the log says why the sandbox is off.
void _configure_webengine_runtime();

}  // namespace stelvane
