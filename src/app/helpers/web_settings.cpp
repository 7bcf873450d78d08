/*
 * Switches web engine attributes on a view's page settings, checking the settings pointer and the
 * attribute number before Qt is called. The performance routine sends its attributes through that
 * setter one after another, so a refused one does not stop the next.
 */
#include "app/helpers/web_settings.h"

#include <QWebEnginePage>
#include <QWebEngineView>
#include <string>

#include "base/log.h"

namespace stelvane {

namespace {

// The last attribute of the Qt 6.4 WebAttribute list; a build against a
// newer Qt knows more, an older one fewer.
constexpr int LAST_KNOWN_ATTRIBUTE = QWebEngineSettings::NavigateOnDropEnabled;

void warn(const std::string& error) {
    print_line("Warning: Failed to set WebEngine attribute (" + error + "). This is normal with some Qt versions.");
}

}  // namespace

void safe_set_attribute(QWebEngineSettings* settings, QWebEngineSettings::WebAttribute attribute, bool value) {
    if (!settings) {
        warn("no settings object");
        return;
    }
    const int index = static_cast<int>(attribute);
    // The last known number itself still passes; the one after it is refused with a warning.
    if (index < 0 || index > LAST_KNOWN_ATTRIBUTE) {
        warn("unknown attribute " + std::to_string(index));
        return;
    }
    settings->setAttribute(attribute, value);
}

void apply_webview_performance_settings(QWebEngineView* web_view) {
    if (!web_view) return;
    // A view without a page passes null on, so the warning is printed once for each attribute
    // below.
    QWebEngineSettings* settings = web_view->page() ? web_view->page()->settings() : nullptr;
    safe_set_attribute(settings, QWebEngineSettings::Accelerated2dCanvasEnabled, true);
    safe_set_attribute(settings, QWebEngineSettings::WebGLEnabled, true);
    safe_set_attribute(settings, QWebEngineSettings::ScrollAnimatorEnabled, false);
}

}  // namespace stelvane
