#pragma once
// The chat panel's monitor and placement: monitors named by a stable
// identifier, the options of the page's monitor chooser, the monitor the
// settings choose, and the fitted window with its revealed and collapsed
// content positions. Rules on a ScreenSnapshot, so they are tested without
// real displays.
#include <optional>
#include <string>

#include <vector>

#include "app/helpers/screen_list.h"
#include "base/json.h"

namespace stelvane {

// One monitor as the panel sees it: besides its name and full geometry, its
// serial number and its available area (the geometry less task bars and docks).
struct ChatScreen {
    std::string name;
    std::string serial;  // empty when the platform gives none
    ScreenRect geometry;
    ScreenRect available;
};

struct ChatScreenList {
    std::vector<ChatScreen> screens;  // in the platform's order
    int primary_index = -1;
};

// The application's monitors now; empty without an application.
ChatScreenList read_chat_screens();

inline constexpr int CHAT_WIDGET_WIDTH = 412;
inline constexpr int CHAT_WIDGET_MAX_HEIGHT = 780;
inline constexpr int CHAT_WIDGET_VERTICAL_MARGIN = 20;
inline constexpr int CHAT_WIDGET_MIN_FIT_WIDTH = 300;
inline constexpr int CHAT_WIDGET_MIN_FIT_HEIGHT = 260;

// "left" when the setting is exactly "left", else "right".
std::string chat_anchor_side(const Json& settings);

// "NAME::SERIAL", or "NAME::@X,Y" (full geometry) without a serial.
std::string chat_screen_identifier(const ChatScreen& screen);

// Each connected monitor as {name: identifier, label, isPrimary}.
Json chat_screen_options(const ChatScreenList& snapshot);

// The position of the monitor screenName names (identifier first, then the
// bare name), else provider_index when it is a position of the list, else the
// primary screen; -1 without any screen.
int choose_chat_screen(const ChatScreenList& snapshot, const Json& settings, int provider_index);

struct ChatPlacement {
    int x = 0;  // window origin
    int y = 0;
    int width = 0;  // fitted size (before the window's own minimum)
    int height = 0;
    int collapsed_offset = 0;  // content x when collapsed; revealed it is 0
};

// available: the chosen monitor's available area, none without a monitor.
ChatPlacement chat_placement(const Json& settings, const std::optional<ScreenRect>& available);

}  // namespace stelvane
