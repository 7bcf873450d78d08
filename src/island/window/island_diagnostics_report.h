#pragma once
// The island diagnostics report: a snapshot of the window's Qt and native
// state, the monitor, the renderer and a probe of the page, written once as
// text to standard output and appended to island-diagnostics.log in the log
// folder. Taken from the tray, 6 s after the page's first load ("baseline")
// and when the page's renderer ends. UI thread only.
#include <string>

#include "base/json_fwd.h"

namespace stelvane {

class IslandWindowHost;

inline constexpr int ISLAND_DIAGNOSTICS_PROBE_TIMEOUT_MS = 1500;
inline constexpr const char* ISLAND_DIAGNOSTICS_FILENAME = "island-diagnostics.log";

// The page probe: viewport, backgrounds, the island root and large opaque elements.
extern const char* const ISLAND_DIAGNOSTICS_JS;

Json _island_diagnostics_snapshot(IslandWindowHost& overlay, const std::string& reason);
// Returns at once; the report is written when the page answers or after 1.5 s.
void dump_island_diagnostics(IslandWindowHost& overlay, const std::string& reason);

}  // namespace stelvane
