#pragma once
// Keeps an overlay window out of screen captures while the streamer still sees
// it. Best effort: never fails its caller; a lost protection is logged. Where
// the platform cannot do it at all, one warning per window says so.
#include <string>

class QWidget;

namespace stelvane {

void apply_content_protection(QWidget* widget, const std::string& label = "window");

}  // namespace stelvane
