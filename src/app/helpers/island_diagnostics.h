#pragma once
// The island's native window diagnostics: the raw native state of a window
// handle, the findings a snapshot shows (fixed Spanish sentences, each naming
// what one sign means for the "opaque black island" fault), and the
// plain-text report meant to be pasted into a support ticket. The findings and
// headings are Spanish whatever the interface language. Stateless.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json_fwd.h"

namespace stelvane {

struct ExStyleFlag {
    const char* name;
    std::uint32_t bit;
};

// In the order the native state lists them.
inline constexpr ExStyleFlag EX_STYLE_FLAGS[] = {
    {"WS_EX_LAYERED", 0x80000},
    {"WS_EX_TRANSPARENT", 0x20},
    {"WS_EX_TOPMOST", 0x8},
    {"WS_EX_TOOLWINDOW", 0x80},
    {"WS_EX_NOREDIRECTIONBITMAP", 0x200000},
    {"WS_EX_COMPOSITED", 0x2000000},
};
inline constexpr std::uint32_t LWA_COLORKEY = 0x1;
inline constexpr std::uint32_t LWA_ALPHA = 0x2;

// {} off Windows and for a zero or missing handle (only Windows has these
// styles; the report then prints the block as without data); {"error": ...}
// when reading failed. Never throws.
Json native_window_state(const Json& hwnd);

// At least one finding, in rule order.
std::vector<std::string> diagnose(const Json& data);

// The report: ends with exactly one line feed.
std::string format_report(const Json& data);

}  // namespace stelvane
