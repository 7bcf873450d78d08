#pragma once
// What the window manager of a private display (support/private_display.h,
// with its openbox) says about the stacking of a test's windows, read back
// from the X server's root window, and real input on that display.
#include <QStringList>
#include <vector>

class QWidget;

namespace stelvane {

// Window ids from the bottom of the window manager's stacking order to its
// top (_NET_CLIENT_LIST_STACKING); empty when it cannot be read.
std::vector<unsigned long> wm_stacking_order();

// `a` stands above `b` in that order (both must be managed windows).
bool stacked_above(const QWidget& a, const QWidget& b);

// Runs xdotool with `args` (real pointer and key events, window searches);
// whether it succeeded.
bool xdotool(const QStringList& args);

}  // namespace stelvane
