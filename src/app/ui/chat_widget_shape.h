#pragma once
// The chat panel's window mask: only the rounded panel body and the ear
// paint and take input. Built from rectangle and ellipse regions, so it can
// be recomputed on every frame of a slide.
#include <QRegion>

namespace stelvane {

inline constexpr int CHAT_WIDGET_EAR_HEIGHT = 86;
inline constexpr int CHAT_WIDGET_SURFACE_INSET = 12;
inline constexpr int CHAT_WIDGET_BODY_RADIUS = 26;
inline constexpr int CHAT_WIDGET_EAR_RADIUS = 11;

// All four corners rounded; the radius is clamped to half the width and height.
QRegion _rounded_region(const QRect& rect, int radius);
// Round on the left, square on the right (a right-anchored body), and the mirror.
QRegion _left_rounded_region(const QRect& rect, int radius);
QRegion _right_rounded_region(const QRect& rect, int radius);

// The ear's top inside a window of that height.
int chat_ear_top(int height);

// The mask of a width x height window whose content sits at offset x. A
// logically hidden panel at (or beyond) its collapsed end shows the ear alone.
QRegion chat_widget_mask(int width, int height, bool anchored_left, int offset, bool hidden);

}  // namespace stelvane
