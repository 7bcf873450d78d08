#pragma once

#include <QUrl>
#include <QWebEnginePage>
#include <functional>

namespace stelvane {

// about:blank and about:srcdoc documents take the origin of the frame that made
// them, so our own pages may embed them.
bool inherits_parent_origin(const QUrl& url);

// Target of window.open() and target="_blank" in our own pages: it shows
// nothing, passes the first URL it is asked to load to `hand_over` (which opens
// it outside the program) and then deletes itself.
class OutsideWindowPage final : public QWebEnginePage {
public:
    using HandOver = std::function<bool(const QUrl&)>;
    OutsideWindowPage(QWebEngineProfile* profile, HandOver hand_over, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    HandOver hand_over_;
    bool handed_over_ = false;
};

}  // namespace stelvane
