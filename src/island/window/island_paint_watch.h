#pragma once
// What the island page draws, told by the page itself: a script installed in
// every island document watches the page (its DOM, the sizes of its root and
// pill, the ends of its transitions and animations, the island events it
// handles) and, at most once an animation frame and only when something it
// reports changed, sends through the bridge the painted boxes the window's
// shape is cut to and the auto-hide snapshot. The pointer tick then has
// nothing to ask the page while the pointer is away: each script run wakes
// the page's renderer, and five a second were most of an idle island's CPU.
#include <cstddef>
#include <string>

#include "base/json.h"

namespace stelvane {

// The watcher for one document; `document` comes back with each report so
// that reports of an earlier document are told apart. A document that
// installs it again replaces its earlier watcher.
std::string island_paint_watch_script(int document);

// One report, parsed: `boxes` as the shape script answers them, `snapshot`
// as the auto-hide snapshot script answers it. Null members when the text is
// not such a report.
struct IslandPaintReport {
    Json boxes;
    Json snapshot;
};
// Larger reports are unreadable (both fields null).
inline constexpr std::size_t ISLAND_PAINT_REPORT_MAX_BYTES = 64 * 1024;
IslandPaintReport parse_island_paint_report(const std::string& text);

}  // namespace stelvane
