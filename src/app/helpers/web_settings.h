#pragma once
// The web-view settings every embedded view of the program goes through: a
// tolerant setter for one web engine attribute, and the rendering attributes
// the transparent overlay pages render smoothly with (GPU 2D canvas and WebGL
// on, animated scrolling off). User-interface thread only.
#include <QWebEngineSettings>

class QWebEngineView;

namespace stelvane {

// Sets the attribute. Without a settings object, or for an attribute this web
// engine does not know, one warning line goes to standard output and the
// caller's construction goes on.
void safe_set_attribute(QWebEngineSettings* settings, QWebEngineSettings::WebAttribute attribute, bool value);

// Accelerated2dCanvasEnabled on, WebGLEnabled on, ScrollAnimatorEnabled off; nothing without a view.
void apply_webview_performance_settings(QWebEngineView* web_view);

}  // namespace stelvane
