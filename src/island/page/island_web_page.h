#pragma once
// The island's page: it keeps its document on the island's own origin. A link,
// a script navigation or a new window aimed anywhere else is handed to the
// system browser (http and https only); a foreign frame inside the page is
// refused, because every frame of this page could reach the web channel.
// The island's voice chat gets the microphone without a prompt, and only the
// microphone: a camera request is refused. The page's dictation traces
// (console lines carrying "[voice]") go to the dictation trace output.
#include <QWebEnginePage>

namespace stelvane {

class IslandWebPage final : public QWebEnginePage {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IslandWebPage)

public:
    IslandWebPage(QWebEngineProfile* profile, int server_port, QObject* parent);

    int server_port() const { return server_port_; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;

private:
    void _grant_media_permission(const QUrl& security_origin, Feature feature);

    const int server_port_;
};

// Sends a URL the island does not show to the system browser; false (logged)
// for anything but http and https.
bool open_outside_island(const QUrl& url);

}  // namespace stelvane
