/*
 * Computes the window mask from a slide offset. chat_widget_mask places the ear and the body for
 * the anchored side, rounds them with the region helpers and clips the union to the window. The
 * functions keep no state, so the result depends on the arguments alone.
 */
#include "app/ui/chat_widget_shape.h"

#include <algorithm>

#include "app/helpers/chat_widget_geometry.h"

namespace stelvane {

QRegion _rounded_region(const QRect& rect, int radius) {
    // A 10 x 40 rectangle asked for radius 26 gets 5; an empty one gets 0 and skips the ellipses.
    const int r = std::max(0, std::min({radius, rect.width() / 2, rect.height() / 2}));
    if (r == 0) return QRegion(rect);
    QRegion region(rect.adjusted(r, 0, -r, 0));
    region = region.united(QRegion(rect.adjusted(0, r, 0, -r)));
    const int d = 2 * r;
    // QRect::right() is left + width - 1, hence the + 1: with left 0, width 100 and d 52 the right
    // circles start at 48 and end at 99.
    for (int x : {rect.left(), rect.right() - d + 1})
        for (int y : {rect.top(), rect.bottom() - d + 1}) region = region.united(QRegion(x, y, d, d, QRegion::Ellipse));
    return region;
}

QRegion _left_rounded_region(const QRect& rect, int radius) {
    // The added rectangle starts one radius in and fills the right corners back to square.
    return _rounded_region(rect, radius).united(QRegion(rect.adjusted(radius, 0, 0, 0)));
}

QRegion _right_rounded_region(const QRect& rect, int radius) {
    return _rounded_region(rect, radius).united(QRegion(rect.adjusted(0, 0, -radius, 0)));
}

int chat_ear_top(int height) {
    // A 600 px window puts the ear at 257; one shorter than the ear gives 0.
    return std::max(0, (height - CHAT_WIDGET_EAR_HEIGHT) / 2);
}

QRegion chat_widget_mask(int width, int height, bool anchored_left, int offset, bool hidden) {
    const int travel = width - CHAT_WIDGET_EAR_PX;
    const int ear_x = anchored_left ? offset + width - CHAT_WIDGET_EAR_PX : offset;
    const QRect ear(ear_x, chat_ear_top(height), CHAT_WIDGET_EAR_PX, CHAT_WIDGET_EAR_HEIGHT);
    // The offset runs from 0 to -travel on the left and to +travel on the right, which leaves just
    // the ear's strip inside the window.
    const bool collapsed = anchored_left ? offset <= -travel : offset >= travel;
    QRegion surface;
    // Both conditions matter: a panel marked hidden but still sliding keeps its body in the mask
    // until it arrives.
    if (hidden && collapsed) {
        surface = _rounded_region(ear, CHAT_WIDGET_EAR_RADIUS);
    } else {
        const int body_width = width - CHAT_WIDGET_SURFACE_INSET;
        const QRect body(anchored_left ? offset : offset + CHAT_WIDGET_SURFACE_INSET, 0, body_width, height);
        surface = anchored_left ? _right_rounded_region(body, CHAT_WIDGET_BODY_RADIUS)
                                : _left_rounded_region(body, CHAT_WIDGET_BODY_RADIUS);
        surface = surface.united(_rounded_region(ear, CHAT_WIDGET_EAR_RADIUS));
    }
    return surface.intersected(QRegion(0, 0, width, height));
}

}  // namespace stelvane
