#pragma once
// Mouse events around the island's web view. Where the page leaves its pixels
// transparent, Qt can hand mouse events to the island window itself; they go
// on to the web view so the page sees every press, release and move. A press
// on the web view also asks the page what was clicked: the Twitch-connect
// affordance opens the connect window. UI thread only.
#include <QObject>
#include <QPointer>

#include "base/json.h"

class QMouseEvent;
class QWebEngineView;

namespace stelvane {

class IslandWindowHost;

class IslandMouseForwarding final : public QObject {
public:
    // Watches the overlay's web view (and the render widget inside it, which
    // the engine makes and replaces on its own); a child of the overlay.
    explicit IslandMouseForwarding(IslandWindowHost& overlay);

    // A mouse event the island window itself received: true when it was
    // delivered to the web view. An event that comes back to the window from
    // that delivery is not forwarded a second time.
    bool _forward_mouse_event_to_webview(QMouseEvent* event);

    // Runs the click probe for a point in window coordinates.
    void _detect_element_at_click(int x, int y);
    void _handle_click_element_result(const Json& result);

    // How many events were delivered to the web view (for diagnostics and tests).
    int forwarded_count() const { return forwarded_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QObject* object);

    IslandWindowHost& overlay_;
    QPointer<QWebEngineView> view_;
    bool delivering_ = false;
    int forwarded_ = 0;
};

}  // namespace stelvane
