#pragma once
// Monitors are named by their position in the application's screen list. The
// rules work on a ScreenSnapshot (a plain list of screens) so they can be
// tested without real displays; the Qt-facing functions read the snapshot
// from QGuiApplication. User-interface thread only.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.h"

class QScreen;
class QWidget;

namespace stelvane {

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct ScreenInfo {
    std::string name;
    ScreenRect geometry;
};

struct ScreenSnapshot {
    bool has_application = false;
    std::vector<ScreenInfo> screens;
    int primary_index = -1;  // position of get_primary_screen()'s screen, -1 when none
};

ScreenSnapshot read_screen_snapshot();

// Any value to a position in 0 .. count-1; 0 without screens or for values
// that are not whole numbers (null, "abc", NaN, infinities). Never logs.
int _clamp_monitor_index(const Json& monitor_index);
int _clamp_monitor_index(const Json& monitor_index, const ScreenSnapshot& snapshot);

// On macOS the primary screen is AppKit's main screen, matched to Qt's list
// (match_main_screen_index); elsewhere Qt's own primary screen. The macOS
// layer supplies the main screen's frame while it is in use; without a source,
// or when it fails or has none, Qt's primary screen is the answer.
QScreen* get_primary_screen();
using MainScreenFrameSource = std::function<std::optional<ScreenRect>()>;
void set_main_screen_frame_source(MainScreenFrameSource source);

// The screen a monitor index names (through the clamp); the primary screen
// when the list is empty; nullptr without an application.
QScreen* get_monitor_by_index(const Json& monitor_index);
// Same rule on a snapshot: the position, or snapshot.primary_index.
int monitor_position_by_index(const Json& monitor_index, const ScreenSnapshot& snapshot);

// macOS matching of AppKit frames to Qt screens; the AppKit calls themselves
// belong to the macOS layer, these are the platform-neutral rules.
// The Qt screen whose origin lies within 2 px of the main frame's, else the one
// overlapping it most (ties and no overlap: the earlier screen); -1 for an empty list.
int match_main_screen_index(const std::vector<ScreenRect>& qt_screens, const ScreenRect& main_frame);
// The native screen for a Qt screen: same size and x within 1 px, else the same
// position in the list; nullopt means "the main screen".
std::optional<int> match_native_screen_index(const ScreenRect& qt_geometry, int qt_position,
                                             const std::vector<ScreenRect>& native_frames);

// Calls `callback` whenever the widget's native window moves to another screen.
// Binds once per widget (remembered in the widget's dynamic property
// `bound_attr`); false when already bound or the widget has no native window yet.
bool _bind_qwindow_screen_changed(QWidget* widget, std::function<void(QScreen*)> callback,
                                  const char* bound_attr = "_qwindow_screen_watch_bound");

}  // namespace stelvane
