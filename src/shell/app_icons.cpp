/*
 * Picks icon files by trying names in order of preference, and paints a live badge onto a base
 * image when no ready-made live tray file exists. The path functions return a path even if no
 * candidate is on disk, so missing files show up as an icon without a picture, not as an error.
 * _get_tray_icon tries the file for the requested state first, then falls back through
 * _tray_icon_path to the general program icon.
 */
#include "shell/app_icons.h"

#include <QColor>
#include <QPainter>
#include <QPoint>
#include <QPolygon>
#include <QString>
#include <QSvgRenderer>
#include <algorithm>
#include <filesystem>

#include "base/files.h"
#include "shell/process_environment.h"

namespace stelvane {

namespace {

// "Exists" means anything at the path, file or folder; it is not opened.
bool exists(const std::string& path) {
    // The error_code overload keeps a file system error, such as an unreadable folder, from
    // throwing; it then counts as "not there".
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

QIcon icon_from(const std::string& path, bool masked_on_macos) {
    QIcon icon(QString::fromStdString(path));
#ifdef Q_OS_MACOS
    if (masked_on_macos) icon.setIsMask(true);
#else
    (void)masked_on_macos;
#endif
    return icon;
}

// Replaces the colour and keeps each pixel's alpha, so smooth edges survive. Pixels with alpha 20
// or less are left as they are, their old colour included.
QPixmap recoloured(const QPixmap& pix, const QColor& colour) {
    QImage image = pix.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 20)
                image.setPixelColor(x, y, QColor(colour.red(), colour.green(), colour.blue(), c.alpha()));
        }
    }
    return QPixmap::fromImage(image);
}

}  // namespace

std::string _icon_file(const std::string& name) {
    return path_join(path_join(path_join(_base_path(), "app"), "icons"), name);
}

std::string _app_icon_path() {
    for (const char* name : {"mascot_256.png", "mascot_128.png", "mascot.png", "vessalogo.png", "vessalogo_64.png"}) {
        const std::string path = _icon_file(name);
        if (exists(path)) return path;
    }
    return _icon_file("mascot_256.png");
}

std::string _tray_icon_path() {
    for (const char* name : {"tray_idle.png", "tray_live.png", "mascot_128.png", "mascot.png"}) {
        const std::string path = _icon_file(name);
        if (exists(path)) return path;
    }
    return _app_icon_path();
}

QIcon _get_tray_icon(bool live) {
    const std::string preferred = _icon_file(live ? "tray_live.png" : "tray_idle.png");
    // The live icon is never a template mask: its badge keeps its colour.
    if (exists(preferred)) return icon_from(preferred, !live);
    const std::string base = _tray_icon_path();
    // With tray_live.png missing, the base is normally tray_idle.png, so the badge is what tells
    // the two states apart.
    if (live) return _create_live_qicon(base);
    return icon_from(base, true);
}

QIcon _create_live_qicon(const std::string& base_icon_path, double badge_size_ratio) {
    const QString path = QString::fromStdString(base_icon_path);
    if (!exists(base_icon_path)) return QIcon(path);
    QPixmap pix(path);
    if (pix.isNull()) return QIcon(path);

    const int w = pix.width();
    const int h = pix.height();
    // The minimums keep the badge visible on small images. At the default ratio a 256-pixel square
    // gives s = 71, m = 10 and x = y = 175; a 32-pixel one would get s = 8 and m = 1, but is
    // raised to 12 and 4, so x = y = 16.
    const int s = std::max(12, static_cast<int>(w * badge_size_ratio));
    const int m = std::max(4, static_cast<int>(w * 0.04));
    const int x = w - s - m;
    const int y = h - s - m;  // side and margin follow the width, the top edge the height

    QPainter painter(&pix);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(QColor(255, 0, 51));
    painter.setPen(QPen(QColor(255, 255, 255), std::max(1, w / 128)));
    painter.drawRoundedRect(QRect(x, y, s, s), 3, 3);

    painter.setBrush(QColor(255, 255, 255));
    painter.setPen(Qt::NoPen);
    const double cx = x + 0.42 * s;
    const double cy = y + 0.5 * s;
    const double t = 0.32 * s;
    // A play triangle pointing right, its corners cut to whole pixels. For the 256-pixel square
    // (cx 204.82, cy 210.5, t 22.72) they are (196,198), (196,222) and (219,210).
    const QPolygon triangle({QPoint(static_cast<int>(cx - 0.35 * t), static_cast<int>(cy - 0.55 * t)),
                             QPoint(static_cast<int>(cx - 0.35 * t), static_cast<int>(cy + 0.55 * t)),
                             QPoint(static_cast<int>(cx + 0.65 * t), static_cast<int>(cy))});
    painter.drawPolygon(triangle);
    // Painting must end before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pix);
}

QPixmap _render_mascot_svg(const std::string& svg_path, int size) {
    QPixmap pix(size, size);
    // A new pixmap has undefined content, so it is cleared first; an SVG that fails to load leaves
    // it fully transparent.
    pix.fill(Qt::transparent);
    QSvgRenderer renderer(QString::fromStdString(svg_path));
    QPainter painter(&pix);
    painter.setRenderHint(QPainter::Antialiasing, true);
    renderer.render(&painter);
    painter.end();
    return pix;
}

QPixmap _make_black_template(const QPixmap& pix) {
    return recoloured(pix, QColor(0, 0, 0));
}

QPixmap _make_white_template(const QPixmap& pix) {
    return recoloured(pix, QColor(255, 255, 255));
}

}  // namespace stelvane
