#pragma once
// Monitors that come and go at run time on a private X server (see
// private_display.h), through xrandr: the server's one output is cut down to
// a first monitor at the left of a wider screen, and further monitors without
// an output are laid beside it. Qt reports each monitor as a screen of its
// own and sees them added and removed as a real display change. Header-only.
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QString>
#include <QStringList>

#include "support/wait.h"

namespace stelvane {

inline bool xrandr(const QStringList& args) {
    QProcess p;
    p.start("xrandr", args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The output "screen" shows only width x height at the origin and is the
// primary monitor; the X screen keeps its whole size for the pointer and for
// the monitors beside it.
inline bool limit_first_monitor(int width, int height) {
    const QSize whole = QGuiApplication::primaryScreen()->geometry().size();
    const QString w = QString::number(width), h = QString::number(height);
    const QString mode = "first-" + w + "x" + h;
    const QString framebuffer = QString("%1x%2").arg(whole.width()).arg(whole.height());
    return xrandr({"--newmode", mode, "0", w, w, w, w, h, h, h, h}) && xrandr({"--addmode", "screen", mode}) &&
           xrandr({"--output", "screen", "--mode", mode, "--primary", "--fb", framebuffer}) &&
           wait_until([&] { return QGuiApplication::primaryScreen()->geometry().size() == QSize(width, height); },
                      10000);
}

// A monitor named `name` at (x, y); Qt has `screens_after` screens once it is there.
inline bool add_monitor(const QString& name, int x, int y, int width, int height, int screens_after) {
    const QString geometry = QString("%1/300x%2/200+%3+%4").arg(width).arg(height).arg(x).arg(y);
    return xrandr({"--setmonitor", name, geometry, "none"}) &&
           wait_until([&] { return QGuiApplication::screens().size() == screens_after; }, 10000);
}

inline bool remove_monitor(const QString& name, int screens_after) {
    return xrandr({"--delmonitor", name}) &&
           wait_until([&] { return QGuiApplication::screens().size() == screens_after; }, 10000);
}

}  // namespace stelvane
