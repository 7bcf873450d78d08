#pragma once
// The chat panel's resize targets. The panel is frameless and its web view
// covers the whole window, so neither the window manager nor the page offers
// a resize border: six transparent child widgets of the panel window lie on
// its exposed edges (top, bottom and the side facing the screen's interior,
// clear of the ear) and turn a left-button press, move and release into the
// panel's interactive resize. The side flush with the monitor edge has none.
// User-interface thread only.
#include <QRect>
#include <QWidget>
#include <array>

namespace stelvane {

class ChatWidgetOverlay;

inline constexpr int CHAT_WIDGET_RESIZE_HANDLE_PX = 8;   // edge thickness, also the smallest corner
inline constexpr int CHAT_WIDGET_RESIZE_CORNER_PX = 28;  // largest corner side
inline constexpr int CHAT_WIDGET_RESIZE_EAR_GAP_PX = 6;  // clearance above and below the ear

// The panel's size limits, for the window and for a drag of its edges.
inline constexpr int CHAT_WIDGET_WINDOW_MIN_WIDTH = 300;
inline constexpr int CHAT_WIDGET_WINDOW_MAX_WIDTH = 900;
inline constexpr int CHAT_WIDGET_WINDOW_MIN_HEIGHT = 360;
inline constexpr int CHAT_WIDGET_WINDOW_MAX_HEIGHT = 1400;

struct ResizeTarget {
    QRect rect;  // window coordinates
    Qt::Edges edges;
    Qt::CursorShape cursor = Qt::ArrowCursor;
};

// The six targets of a width x height panel window, in their fixed order:
// top edge, bottom edge, exposed side above and below the ear, exposed top
// and bottom corners. A target of zero width or height is not usable.
std::array<ResizeTarget, 6> chat_resize_targets(int width, int height, bool anchored_left);

// The window geometry after the pointer moved by delta since the press on a
// target with these edges, from the start geometry. The size stays within
// 300..min(900, available width) x 360..min(1400, available height), the
// minimum winning when they conflict; vertically the window also stays inside
// the available area. The edges not dragged keep their start values.
QRect chat_resize_geometry(const QRect& start, Qt::Edges edges, const QPoint& delta, const QRect& available);

class ResizeHandle final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ResizeHandle)

public:
    // Starts hidden; parent is the panel window (not its sliding content).
    ResizeHandle(ChatWidgetOverlay* overlay, Qt::Edges edges, Qt::CursorShape cursor);

    // Takes the edges and cursor; moves to rect when it is usable (positive
    // width and height) and shows only a usable target while the panel's
    // targets are switched on.
    void configure(const QRect& rect, Qt::Edges edges, Qt::CursorShape cursor);

    Qt::Edges edges() const { return _edges; }
    bool usable() const { return _usable; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    ChatWidgetOverlay* const _overlay;
    Qt::Edges _edges;
    bool _usable = false;
};

}  // namespace stelvane
