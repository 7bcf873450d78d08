/*
 * Computes where the panel's resize targets lie and what window geometry a drag gives, and
 * provides the widget that catches the drag. The two free functions are pure arithmetic on their
 * arguments. ResizeHandle holds no drag state: it passes press, move and release to the overlay in
 * global coordinates, and configure must give it a usable rectangle before it can show.
 */
#include "app/ui/chat_resize_handle.h"

#include <QMouseEvent>
#include <algorithm>

#include "app/ui/chat_widget_overlay.h"
#include "app/ui/chat_widget_shape.h"
#include "base/guard.h"
#include "base/py_values.h"

namespace stelvane {

namespace {

// Rounds down where plain integer division rounds towards zero: -3 gives -2, not -1. The value is
// negative when the window is shorter than the ear.
int floor_half(int value) {
    return static_cast<int>(py_floordiv(value, 2));
}

}  // namespace

std::array<ResizeTarget, 6> chat_resize_targets(int width, int height, bool anchored_left) {
    const int w = width;
    const int h = height;
    const int e = CHAT_WIDGET_RESIZE_HANDLE_PX;
    const int strip = CHAT_WIDGET_SURFACE_INSET;
    // The corner side is a quarter of the height, kept between 8 and 28 pixels: height 80 gives
    // 20, height 600 gives 28 and height 20 gives 8.
    const int c = std::min(CHAT_WIDGET_RESIZE_CORNER_PX, std::max(e, static_cast<int>(py_floordiv(h, 4))));
    const Qt::Edge exposed = anchored_left ? Qt::RightEdge : Qt::LeftEdge;
    const int side_x = anchored_left ? w - strip - e : strip;
    // The top and bottom targets run from the monitor-side edge of the panel to the exposed corner.
    const int top_x = anchored_left ? 0 : strip + c;
    const int top_width = std::max(0, w - strip - c);
    const int corner_x = anchored_left ? w - strip - c : strip;
    const Qt::CursorShape top_corner = anchored_left ? Qt::SizeBDiagCursor : Qt::SizeFDiagCursor;
    const Qt::CursorShape bottom_corner = anchored_left ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    // The exposed side is left free where the ear sits, with a small gap.
    const int upper_end = std::max(c, floor_half(h - CHAT_WIDGET_EAR_HEIGHT) - CHAT_WIDGET_RESIZE_EAR_GAP_PX);
    const int lower_start = std::min(h - c, floor_half(h + CHAT_WIDGET_EAR_HEIGHT) + CHAT_WIDGET_RESIZE_EAR_GAP_PX);
    return {{
        {QRect(top_x, 0, top_width, e), Qt::TopEdge, Qt::SizeVerCursor},
        {QRect(top_x, h - e, top_width, e), Qt::BottomEdge, Qt::SizeVerCursor},
        {QRect(side_x, c, e, std::max(0, upper_end - c)), exposed, Qt::SizeHorCursor},
        {QRect(side_x, lower_start, e, std::max(0, h - c - lower_start)), exposed, Qt::SizeHorCursor},
        {QRect(corner_x, 0, c, c), Qt::TopEdge | exposed, top_corner},
        {QRect(corner_x, h - c, c, c), Qt::BottomEdge | exposed, bottom_corner},
    }};
}

// Works from the start geometry and the whole movement since the press, not from the last step, so
// clamping does not add up and the edge meets the pointer again when it returns within the limits.
QRect chat_resize_geometry(const QRect& start, Qt::Edges edges, const QPoint& delta, const QRect& available) {
    const QRect& s = start;
    QRect r = start;
    const int max_width = std::min(CHAT_WIDGET_WINDOW_MAX_WIDTH, available.width());
    const int max_height = std::min(CHAT_WIDGET_WINDOW_MAX_HEIGHT, available.height());
    // The minimum is applied last in each direction, so it wins over the
    // maximum and over the available area. Horizontally only the available
    // width bounds the size: the monitor-side edge never moves.
    if (edges & Qt::LeftEdge) {
        // QRect::right() is left + width - 1, hence the ones. With left 100 and width 400, right
        // is 499; a drag by +200 asks for left 300, but the minimum width holds it at 499 - 300 +
        // 1 = 200.
        int left = std::max(s.left() + delta.x(), s.right() - max_width + 1);
        left = std::min(left, s.right() - CHAT_WIDGET_WINDOW_MIN_WIDTH + 1);
        r.setLeft(left);
    } else if (edges & Qt::RightEdge) {
        int right = std::min(s.right() + delta.x(), s.left() + max_width - 1);
        right = std::max(right, s.left() + CHAT_WIDGET_WINDOW_MIN_WIDTH - 1);
        r.setRight(right);
    }
    if (edges & Qt::TopEdge) {
        // The bottom edge stays fixed, so the largest of the three values is the lowest position
        // that the screen area, the maximum height and the pointer together allow.
        int top = std::max({available.top(), s.bottom() - max_height + 1, s.top() + delta.y()});
        top = std::min(top, s.bottom() - CHAT_WIDGET_WINDOW_MIN_HEIGHT + 1);
        r.setTop(top);
    } else if (edges & Qt::BottomEdge) {
        int bottom = std::min({available.bottom(), s.top() + max_height - 1, s.bottom() + delta.y()});
        bottom = std::max(bottom, s.top() + CHAT_WIDGET_WINDOW_MIN_HEIGHT - 1);
        r.setBottom(bottom);
    }
    return r;
}

ResizeHandle::ResizeHandle(ChatWidgetOverlay* overlay, Qt::Edges edges, Qt::CursorShape cursor)
    : QWidget(overlay), _overlay(overlay), _edges(edges) {
    setCursor(cursor);
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("background: transparent;"));
    hide();
}

void ResizeHandle::configure(const QRect& rect, Qt::Edges edges, Qt::CursorShape cursor) {
    _edges = edges;
    _usable = rect.width() > 0 && rect.height() > 0;
    setCursor(cursor);
    // An unusable target keeps its old geometry and is only hidden.
    if (_usable) setGeometry(rect);
    const bool visible = _usable && _overlay->resize_handles_visible();
    setVisible(visible);
    // Sibling widgets overlap in stacking order, so the target must be on top to receive the
    // mouse.
    if (visible) raise();
}

void ResizeHandle::mousePressEvent(QMouseEvent* event) {
    bool started = false;
    if (event->button() == Qt::LeftButton) {
        guarded("chat widget resize",
                [&] { started = _overlay->_begin_interactive_resize(_edges, event->globalPosition().toPoint()); });
    }
    // Another button, or a press the overlay does not take up, gets the default handling and no
    // grab.
    if (!started) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The target is only a few pixels wide; the grab keeps events coming here once the pointer
    // leaves it.
    grabMouse();
    event->accept();
}

void ResizeHandle::mouseMoveEvent(QMouseEvent* event) {
    // Mouse tracking also delivers moves with no button held, which are no drag.
    if (!(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // Global coordinates, because this widget moves along with the window it resizes and local
    // ones would shift under the pointer.
    guarded("chat widget resize", [&] { _overlay->_continue_interactive_resize(event->globalPosition().toPoint()); });
    event->accept();
}

void ResizeHandle::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // The grab ends first, so the mouse is free whatever the overlay does to finish.
    releaseMouse();
    guarded("chat widget resize", [&] { _overlay->_finish_interactive_resize(); });
    event->accept();
}

}  // namespace stelvane
