#pragma once
// The program's icons: PNG files in app/icons under the resource folder, and
// the live variant of the tray icon with its painted badge. No state: every
// call looks at the file system afresh. User-interface thread.
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <string>

namespace stelvane {

inline constexpr double LIVE_BADGE_SIZE_RATIO = 0.28;

std::string _icon_file(const std::string& name);  // <resource folder>/app/icons/<name>
std::string _app_icon_path();
std::string _tray_icon_path();
QIcon _get_tray_icon(bool live = false);
QIcon _create_live_qicon(const std::string& base_icon_path, double badge_size_ratio = LIVE_BADGE_SIZE_RATIO);

// Helpers the program does not call (kept for the macOS template icons).
QPixmap _render_mascot_svg(const std::string& svg_path, int size);
QPixmap _make_black_template(const QPixmap& pix);
QPixmap _make_white_template(const QPixmap& pix);

}  // namespace stelvane
