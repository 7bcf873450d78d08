/*
 * Draws a list of mask operations as an image, opaque black inside the shape and transparent
 * outside. fill() clears the path and passes the ops in turn to apply(); move() and line() extend
 * the path and keep cx_, cy_ at its end, and arcs are broken into short chords through line(). The
 * order of the ops counts, since a line or tangent arc starts where the op before it ended.
 */
#pragma once
// Fills a mask path the way NSBezierPath does, into a QImage: arcs from a
// point are tangent arcs inscribed in the angle (current point, from, to)
// that start with a line to the first tangent point and end at the second;
// arcs around a centre start with a line from the current point; rectangles
// and rounded rectangles run counter-clockwise (y upward); the fill is
// non-zero winding, without anti-aliasing.
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <vector>

#include "macos/mac_window_ops.h"

namespace macos_test {

class MaskRasteriser {
public:
    QImage fill(double width, double height, const std::vector<stelvane::MaskOp>& ops) {
        path_ = QPainterPath();
        // A new QPainterPath has the odd-even rule, so the winding rule has to be set again after
        // each reset.
        path_.setFillRule(Qt::WindingFill);
        has_current_ = false;
        for (const stelvane::MaskOp& op : ops) apply(op);
        QImage image(int(std::lround(width)), int(std::lround(height)), QImage::Format_ARGB32);
        // A QImage made from a size has undefined pixels until it is filled.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        // Mask coordinates have y upward from the bottom edge.
        painter.setTransform(QTransform(1, 0, 0, -1, 0, height));
        painter.fillPath(path_, Qt::black);
        painter.end();
        return image;
    }

private:
    using Kind = stelvane::MaskOp::Kind;

    void move(double x, double y) {
        path_.moveTo(x, y);
        cx_ = sx_ = x;
        cy_ = sy_ = y;
        has_current_ = true;
    }
    void line(double x, double y) {
        if (!has_current_) return move(x, y);
        path_.lineTo(x, y);
        cx_ = x;
        cy_ = y;
    }
    void arc(double ox, double oy, double r, double a0, double a1) {
        // A quarter turn gives 256 chords, and short arcs still get 8.
        const int steps = std::max(8, int(std::ceil(std::fabs(a1 - a0) / (M_PI / 512))));
        const double x0 = ox + r * std::cos(a0), y0 = oy + r * std::sin(a0);
        if (has_current_)
            line(x0, y0);
        else
            move(x0, y0);
        for (int i = 1; i <= steps; ++i) {
            const double a = a0 + (a1 - a0) * i / steps;
            line(ox + r * std::cos(a), oy + r * std::sin(a));
        }
    }
    void arc_from_point(const stelvane::MacPoint& p1, const stelvane::MacPoint& p2, double r) {
        const double ux = cx_ - p1.x, uy = cy_ - p1.y, vx = p2.x - p1.x, vy = p2.y - p1.y;
        const double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
        const double cross = ux * vy - uy * vx;
        // With no corner to round, the formulas below would divide by zero: tan(theta / 2) is 0
        // where the path folds back, and hl is 0 where it runs straight on.
        if (r <= 0 || lu == 0 || lv == 0 || std::fabs(cross) < 1e-12) return line(p1.x, p1.y);
        const double ax = ux / lu, ay = uy / lu, bx = vx / lv, by = vy / lv;
        // Rounding can push the dot product just past 1 or -1, where acos gives NaN.
        const double theta = std::acos(std::max(-1.0, std::min(1.0, ax * bx + ay * by)));
        const double d = r / std::tan(theta / 2);
        const double t1x = p1.x + ax * d, t1y = p1.y + ay * d, t2x = p1.x + bx * d, t2y = p1.y + by * d;
        const double hx = ax + bx, hy = ay + by, hl = std::hypot(hx, hy);
        const double dc = r / std::sin(theta / 2);
        const double ox = p1.x + hx / hl * dc, oy = p1.y + hy / hl * dc;
        // From (0, 0) with p1 (100, 0), p2 (100, 100) and r 10, the centre is (90, 10) and the arc
        // runs from (90, 0) at -90 degrees to (100, 10) at 0.
        double a0 = std::atan2(t1y - oy, t1x - ox), a1 = std::atan2(t2y - oy, t2x - ox);
        // The short way round, the side the corner turns to.
        double sweep = a1 - a0;
        while (sweep > M_PI) sweep -= 2 * M_PI;
        while (sweep < -M_PI) sweep += 2 * M_PI;
        line(t1x, t1y);
        arc(ox, oy, r, a0, a0 + sweep);
    }
    void rounded_rect(const stelvane::MacRect& q, double r) {
        // A 40 by 20 rectangle with r 15 gets 10, so opposite corner arcs meet but don't cross.
        r = std::max(0.0, std::min({r, q.width / 2, q.height / 2}));
        const double x0 = q.x, y0 = q.y, x1 = q.x + q.width, y1 = q.y + q.height;
        has_current_ = false;
        move(x0 + r, y0);
        line(x1 - r, y0);
        arc(x1 - r, y0 + r, r, -M_PI / 2, 0);
        line(x1, y1 - r);
        arc(x1 - r, y1 - r, r, 0, M_PI / 2);
        line(x0 + r, y1);
        arc(x0 + r, y1 - r, r, M_PI / 2, M_PI);
        line(x0, y0 + r);
        arc(x0 + r, y0 + r, r, M_PI, 3 * M_PI / 2);
        close();
    }
    void close() {
        path_.closeSubpath();
        // The next op measures from the start of the closed subpath.
        cx_ = sx_;
        cy_ = sy_;
    }
    void apply(const stelvane::MaskOp& op) {
        switch (op.kind) {
            case Kind::MoveTo:
                return move(op.p1.x, op.p1.y);
            case Kind::LineTo:
                return line(op.p1.x, op.p1.y);
            case Kind::ArcFromPoint:
                return arc_from_point(op.p1, op.p2, op.radius);
            case Kind::ArcWithCenter: {
                const double a0 = op.start_degrees * M_PI / 180, a1 = op.end_degrees * M_PI / 180;
                // Whole turns move end to the asked side of a0: counter-clockwise from 270 to 0
                // becomes 270 to 360, and clockwise from 0 to 270 becomes 0 to -90.
                double end = a1;
                if (!op.clockwise)
                    while (end < a0) end += 2 * M_PI;
                else
                    while (end > a0) end -= 2 * M_PI;
                return arc(op.p1.x, op.p1.y, op.radius, a0, end);
            }
            case Kind::Close:
                return close();
            case Kind::RoundedRect:
                return rounded_rect(op.rect, op.radius);
            case Kind::Rect: {
                has_current_ = false;
                // The corners run in the same direction as in rounded_rect(), so overlapping
                // shapes add up under the winding rule instead of cutting holes.
                move(op.rect.x, op.rect.y);
                line(op.rect.x + op.rect.width, op.rect.y);
                line(op.rect.x + op.rect.width, op.rect.y + op.rect.height);
                line(op.rect.x, op.rect.y + op.rect.height);
                return close();
            }
        }
    }

    QPainterPath path_;
    bool has_current_ = false;
    double cx_ = 0, cy_ = 0, sx_ = 0, sy_ = 0;
};

}  // namespace macos_test
