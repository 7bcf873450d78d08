/*
 * Every navigation is refused; the first main-frame address other than about:blank or about:srcdoc
 * goes to the callback once.
 */
#include "app/ui/outside_window_page.h"

#include <QTimer>
#include <utility>

namespace stelvane {

bool inherits_parent_origin(const QUrl& url) {
    return url.scheme() == QLatin1String("about") &&
           (url.path() == QLatin1String("blank") || url.path() == QLatin1String("srcdoc"));
}

OutsideWindowPage::OutsideWindowPage(QWebEngineProfile* profile, HandOver hand_over, QObject* parent)
    : QWebEnginePage(profile, parent), hand_over_(std::move(hand_over)) {}

bool OutsideWindowPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
    // window.open() starts with about:blank before the real address arrives.
    if (isMainFrame && !handed_over_ && !inherits_parent_origin(url)) {
        handed_over_ = true;
        if (hand_over_) hand_over_(url);
        // Deletion waits for the event loop, since the engine is still inside a call on this page.
        QTimer::singleShot(0, this, &QObject::deleteLater);
    }
    return false;
}

}  // namespace stelvane
