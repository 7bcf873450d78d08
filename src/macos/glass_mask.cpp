#include "macos/glass_mask.h"

#include "base/text.h"

namespace stelvane {

namespace {

MaskOp move_to(double x, double y) {
    MaskOp op;
    op.kind = MaskOp::Kind::MoveTo;
    op.p1 = {x, y};
    return op;
}

MaskOp line_to(double x, double y) {
    MaskOp op;
    op.kind = MaskOp::Kind::LineTo;
    op.p1 = {x, y};
    return op;
}

MaskOp arc_from(MacPoint from, MacPoint to, double radius) {
    MaskOp op;
    op.kind = MaskOp::Kind::ArcFromPoint;
    op.p1 = from;
    op.p2 = to;
    op.radius = radius;
    return op;
}

MaskOp arc_around(MacPoint centre, double radius, double start, double end, bool clockwise) {
    MaskOp op;
    op.kind = MaskOp::Kind::ArcWithCenter;
    op.p1 = centre;
    op.radius = radius;
    op.start_degrees = start;
    op.end_degrees = end;
    op.clockwise = clockwise;
    return op;
}

MaskOp close() {
    return MaskOp{};
}

MaskOp rect_op(MaskOp::Kind kind, MacRect rect, double radius = 0) {
    MaskOp op;
    op.kind = kind;
    op.rect = rect;
    op.radius = radius;
    return op;
}

}  // namespace

std::vector<MaskOp> glass_mask_path(const std::string& shape, double s, double w, double W, double H, double r) {
    std::vector<MaskOp> path;
    if (shape == "notch") {
        // The pill: straight top flush with the window, rounded bottom corners.
        path.push_back(move_to(s, H));
        path.push_back(line_to(s + w, H));
        path.push_back(arc_from({s + w, 0}, {s, 0}, r));
        path.push_back(arc_from({s, 0}, {s, H}, r));
        path.push_back(close());
        if (s > 0) {
            // Each shoulder: the square beside a top corner less the quarter
            // disc at its far bottom corner, so the side flares into the top
            // edge without a seam.
            path.push_back(move_to(0, H));
            path.push_back(line_to(s, H));
            path.push_back(line_to(s, H - s));
            path.push_back(arc_around({0, H - s}, s, 0, 90, false));
            path.push_back(close());
            path.push_back(move_to(W, H));
            path.push_back(line_to(W - s, H));
            path.push_back(line_to(W - s, H - s));
            path.push_back(arc_around({W, H - s}, s, 180, 90, true));
            path.push_back(close());
        }
        return path;
    }
    path.push_back(rect_op(MaskOp::Kind::RoundedRect, {0, 0, W, H}, r));
    // The straight side: its rounded corners filled back in.
    path.push_back(
        rect_op(MaskOp::Kind::Rect, text_ends_with(shape, "right") ? MacRect{W - r, 0, r, H} : MacRect{0, 0, r, H}));
    return path;
}

}  // namespace stelvane
