#pragma once
// Tells a pointer poller when the pointer moves again, so that it can stop
// polling while the pointer stands still. Armed, it listens for the first sign
// of the pointer anywhere on the desktop and reports it once; after that it
// listens no more until armed again, so a moving pointer costs nothing beyond
// the poll itself.
//
// On X11 it has an X connection of its own and selects, on every screen's
// root, XInput2's raw motion and raw button presses (every physical move,
// whichever window is under the pointer) and plain motion (a warp of the
// pointer over the bare desktop: warps make no raw event). Moves over the
// program's own windows arrive through the toolkit and are seen there. The
// same connection follows who owns each screen's compositor selection
// (XFixes) and reports a compositing manager coming or going, so that a
// poller needs no clock to notice one.
//
// Made by the platform's NativeWindows; none where the system cannot tell
// (then the pollers keep polling). User-interface thread only.
#include <QObject>
#include <memory>

namespace stelvane {

class PointerActivityWatch : public QObject {
    Q_OBJECT
public:
    // The X11 watch on the display the program uses; null (with the reason
    // logged) when the display has no XInput2 or cannot be reached.
    static std::unique_ptr<PointerActivityWatch> open_x11();
    ~PointerActivityWatch() override;

    // Listens for the pointer until its next sign of life; nothing when already listening.
    void arm();
    bool armed() const { return armed_; }
    // Whether compositor_changed is reported; pollers check themselves otherwise.
    bool watches_compositor() const;

signals:
    // The pointer moved or a button was pressed since arm(); the watch is disarmed.
    void activity();
    // A compositing manager took or left a screen's compositor selection.
    void compositor_changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct X11;
    explicit PointerActivityWatch(std::unique_ptr<X11> x11);
    void read_events();
    void fire();
    void select_pointer_events(bool on);

    std::unique_ptr<X11> x11_;
    bool armed_ = false;
};

}  // namespace stelvane
