/*
 * Reads the root window's client list through xprop and compares positions in it; input goes
 * through xdotool, which blocks until that process ends.
 */
#include "support/window_manager.h"

#include <QProcess>
#include <QString>
#include <QWidget>
#include <algorithm>

namespace stelvane {

std::vector<unsigned long> wm_stacking_order() {
    QProcess p;
    p.start("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
    p.waitForFinished(5000);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    std::vector<unsigned long> ids;
    // The ids follow the '#': "# 0x1a, 0x2b" gives 26 and 43. Output without one yields an empty
    // list.
    const int hash = out.indexOf('#');
    if (hash < 0) return ids;
    for (const QString& part : out.mid(hash + 1).split(',', Qt::SkipEmptyParts))
        ids.push_back(part.trimmed().toULong(nullptr, 16));
    return ids;
}

bool stacked_above(const QWidget& a, const QWidget& b) {
    const std::vector<unsigned long> order = wm_stacking_order();
    const auto ia = std::find(order.begin(), order.end(), static_cast<unsigned long>(a.winId()));
    const auto ib = std::find(order.begin(), order.end(), static_cast<unsigned long>(b.winId()));
    // Later in the list means higher on screen; a window absent from it makes the answer false.
    return ia != order.end() && ib != order.end() && ia > ib;
}

bool xdotool(const QStringList& args) {
    return QProcess::execute("xdotool", args) == 0;
}

}  // namespace stelvane
