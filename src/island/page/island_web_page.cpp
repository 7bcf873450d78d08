#include "island/page/island_web_page.h"

#include <string>

#include "app/ui/outside_window_page.h"
#include "base/log.h"
#include "island/page/island_origin.h"
#include "platform/url_opener.h"

namespace stelvane {

bool open_outside_island(const QUrl& url) {
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        log_warning("[WEBVIEW] Navegación rechazada (esquema no permitido): %s",
                    {Json(url.toDisplayString().toStdString())});
        return false;
    }
    const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
    log_info("[WEBVIEW] Enlace externo abierto en el navegador: %s", {Json(text)});
    return url_opener().open_url(text);
}

IslandWebPage::IslandWebPage(QWebEngineProfile* profile, int server_port, QObject* parent)
    : QWebEnginePage(profile, parent), server_port_(server_port) {
    connect(this, &QWebEnginePage::featurePermissionRequested, this, &IslandWebPage::_grant_media_permission);
}

void IslandWebPage::_grant_media_permission(const QUrl& security_origin, Feature feature) {
    const bool media =
        feature == MediaAudioCapture || feature == MediaVideoCapture || feature == MediaAudioVideoCapture;
    if (!media) return;  // left to the web engine
    // Only the island app itself; a frame or page of another origin is left unanswered.
    if (!is_island_origin(security_origin, server_port_)) return;
    setFeaturePermission(security_origin, feature, PermissionGrantedByUser);
}

bool IslandWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (is_island_origin(url, server_port_)) return true;
    if (!isMainFrame) {
        if (inherits_parent_origin(url)) return true;
        log_warning("[WEBVIEW] Marco de otro origen rechazado: %s", {Json(url.toDisplayString().toStdString())});
        return false;
    }
    // Reloads and history moves stay within what was already shown.
    if (type == NavigationTypeReload || type == NavigationTypeBackForward) return false;
    open_outside_island(url);
    return false;
}

QWebEnginePage* IslandWebPage::createWindow(WebWindowType) {
    return new OutsideWindowPage(profile(), open_outside_island, this);
}

void IslandWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                             const QString& source) {
    // The text is an argument of the trace, never its format: a "%" stays as it is.
    if (message.contains(QLatin1String("[voice]")))
        print_line("[voice] js L" + std::to_string(line) + " " + message.toStdString());
    // Every line, traced or not, also reaches the web engine's own console output (the "js" category).
    QWebEnginePage::javaScriptConsoleMessage(level, message, line, source);
}

}  // namespace stelvane
