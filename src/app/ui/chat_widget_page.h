#pragma once
// The chat panel's web page. Its document stays on the chat page's own origin
// (the loopback page server): a link, a script navigation or a new window aimed
// anywhere else goes to the system browser (http and https only), and a frame
// of another origin is refused, because every document of this page could
// reach the bridge and with it chat, moderation and the consent hand-off.
#include <QUrl>
#include <QWebEnginePage>

namespace stelvane {

// Scheme, host and port equal, and no user information.
bool is_same_chat_origin(const QUrl& url, const QUrl& chat_page);

class ChatWidgetPage final : public QWebEnginePage {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatWidgetPage)

public:
    ChatWidgetPage(QWebEngineProfile* profile, QUrl chat_page, QObject* parent);

    const QUrl& chat_page_url() const { return chat_page_; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;

private:
    const QUrl chat_page_;
};

// Hands a URL the panel does not show to the system browser; false (logged)
// for anything but http and https with a host.
bool open_outside_chat_widget(const QUrl& url);

}  // namespace stelvane
