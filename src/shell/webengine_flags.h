#pragma once

namespace stelvane {

// Chromium switches the web engine reads from QTWEBENGINE_CHROMIUM_FLAGS when
// it starts: the island is a transparent overlay whose page must keep running
// at full pace while hidden or covered. Must run before the engine loads.
inline constexpr const char* WEBENGINE_RUNTIME_FLAGS =
    "--disable-background-timer-throttling --disable-renderer-backgrounding "
    "--disable-backgrounding-occluded-windows --enable-gpu-rasterization --enable-accelerated-2d-canvas";

void _configure_webengine_runtime();

}  // namespace stelvane
