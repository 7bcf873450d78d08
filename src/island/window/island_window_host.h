#pragma once
// What the files of the island window's behaviour need from the overlay they
// act for: the window itself, its web view and page, the island preferences
// and the monitor choice, the overlay's surroundings, native settings and
// shutdown state, and the window's own neighbours (the behaviour, the glass,
// the stacking) as the overlay holds them. The rooms above are reached only
// through the signals of window_events(). UI thread only.
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <string>

#include "base/json_fwd.h"
#include "island/overlay_environment.h"

class QTimer;
class QWebEngineView;

namespace stelvane {

class IslandNativeConfig;
class IslandStacking;
class IslandWebPage;
class IslandWindowEvents;
class OverlayVibrancy;
class OverlayWindowBehaviour;

// Timers other rooms make on the overlay and hand over here, so that its
// shutdown and clean-up stop them; null until made (and once deleted).
struct OverlayTimers {
    QPointer<QTimer> mouse;               // the mouse poll
    QPointer<QTimer> reconnect;           // the page's reconnect-flag poll
    QPointer<QTimer> opacity_override;    // the end of a temporary opacity
    QPointer<QTimer> auto_hide_motion;    // the auto-hide slide
    QPointer<QTimer> display_reposition;  // the debounce after a display change
};

class IslandWindowHost {
public:
    virtual ~IslandWindowHost() = default;

    // The island window (the overlay's own widget).
    virtual QWidget& island_window() = 0;
    virtual QWebEngineView* web_view() const = 0;
    virtual IslandWebPage* island_web_page() const = 0;
    virtual bool page_loaded() const = 0;
    virtual bool _webview_available() const = 0;
    virtual bool welcome_mode() const = 0;

    virtual const Json& widget_settings() const = 0;
    virtual void set_widget_settings(Json settings) = 0;
    virtual int selected_monitor_index() const = 0;
    virtual void set_selected_monitor_index(int index) = 0;

    virtual const OverlayEnvironment& environment() const = 0;
    // The island window's native settings on macOS; none before they are made.
    virtual IslandNativeConfig* native_config() const = 0;
    virtual bool overlay_shut_down() const = 0;
    virtual OverlayTimers& timers() = 0;
    // Whether the streamer is live with a capture running.
    virtual bool stream_live() = 0;

    virtual OverlayWindowBehaviour& window_behaviour() = 0;
    virtual OverlayVibrancy* vibrancy() const = 0;  // none before the window's set-up
    virtual IslandStacking& stacking() = 0;
    virtual IslandWindowEvents& window_events() = 0;
};

// A host that reads as none once its window is gone: what a deferred call or
// a page's late answer holds, where a plain pointer would outlive the overlay.
class IslandHostPointer {
public:
    IslandHostPointer() = default;
    IslandHostPointer(IslandWindowHost* host) : host_(host), window_(host ? &host->island_window() : nullptr) {}

    IslandWindowHost* get() const { return window_ ? host_ : nullptr; }
    IslandWindowHost* operator->() const { return get(); }
    IslandWindowHost& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    IslandWindowHost* host_ = nullptr;
    QPointer<QWidget> window_;
};

}  // namespace stelvane
