/*
 * Sorts the embedded page's navigations by comparing each target with the origin of the URL given
 * at construction. A match loads in place, while a main-frame link elsewhere is refused here and
 * handed to open_outside_chat_widget. New windows reach that same function through a helper page,
 * so both routes share one scheme check. Console output is filtered on its way to the log.
 */
#include "app/ui/chat_widget_page.h"

#include <string>

#include "app/ui/outside_window_page.h"
#include "base/log.h"
#include "platform/url_opener.h"

namespace stelvane {

bool is_same_chat_origin(const QUrl& url, const QUrl& chat_page) {
    // QUrl lower-cases scheme and host; port() is -1 for a default port on both sides.
    return url.isValid() && chat_page.isValid() && url.scheme() == chat_page.scheme() &&
           url.host() == chat_page.host() && url.port() == chat_page.port() && url.userInfo().isEmpty() &&
           !url.host().isEmpty();
}

bool open_outside_chat_widget(const QUrl& url) {
    const QString scheme = url.scheme();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) {
        log_warning("[CHAT_WIDGET] Navegación rechazada (esquema no permitido): %s",
                    {Json(url.toDisplayString().toStdString())});
        return false;
    }
    return url_opener().open_url(url.toString(QUrl::FullyEncoded).toStdString());
}

ChatWidgetPage::ChatWidgetPage(QWebEngineProfile* profile, QUrl chat_page, QObject* parent)
    : QWebEnginePage(profile, parent), chat_page_(std::move(chat_page)) {}

bool ChatWidgetPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (is_same_chat_origin(url, chat_page_)) return true;
    if (!isMainFrame) {
        if (inherits_parent_origin(url)) return true;
        log_warning("[CHAT_WIDGET] Marco de otro origen rechazado: %s", {Json(url.toDisplayString().toStdString())});
        return false;
    }
    // Reloads and history moves stay within what was already shown.
    if (type == NavigationTypeReload || type == NavigationTypeBackForward) return false;
    // The result is ignored: whether or not a browser opened, the panel stays on its current
    // document.
    open_outside_chat_widget(url);
    return false;
}

QWebEnginePage* ChatWidgetPage::createWindow(WebWindowType) {
    // Parented to this page, so a helper that is still alive goes when the page is destroyed.
    return new OutsideWindowPage(profile(), open_outside_chat_widget, this);
}

void ChatWidgetPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                              const QString& source) {
    // Voice lines are printed at any level; one that is also an error goes on to the log below.
    if (message.contains(QLatin1String("[voice]")))
        print_line("[voice] js L" + std::to_string(line) + " " + message.toStdString());
    if (level != ErrorMessageLevel) return;
    log_debug("[CHAT_WIDGET] consola: %s (%s:%s)",
              {Json(message.toStdString()), Json(source.toStdString()), Json(line)});
}

}  // namespace stelvane
