#pragma once
// The page of a web window: it stays on the service's frontend. The window's
// own loads (its URL, its error page) always go through; a link, a script or
// a redirect of the page to another origin is not followed in the view but
// handed to the system browser (http and https only, without any `token`
// parameter), so a foreign document never runs in a window that holds the
// streamer's session.
//
// Links and scripts are refused in acceptNavigationRequest; server redirects
// never reach it (Qt 6.4), so a request interceptor of the page blocks a
// main-frame request for another origin that the window did not ask for.
#include <QUrl>
#include <QWebEnginePage>
#include <memory>
#include <string>

class QWebEngineProfile;
class QWebEngineUrlRequestInterceptor;

namespace stelvane {

class WebWindowPage final : public QWebEnginePage {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebWindowPage)

public:
    // `tag` starts the window's console lines, e.g. "[CONNECT]".
    WebWindowPage(QWebEngineProfile* profile, std::string frontend_origin, std::string tag, QObject* parent);
    ~WebWindowPage() override;

    const std::string& frontend_origin() const { return frontend_origin_; }
    // A document of the frontend's own origin.
    bool is_frontend_document(const QUrl& url) const;
    // Loads a URL the window itself chose (it may be of another origin).
    void load_own(const QUrl& url);
    // True once after a navigation of the page was sent to the browser: the
    // load that failed because of it is not an error of the window.
    bool take_refused_navigation();
    void forget_refused_navigation();  // after a load that succeeded

    // A second interceptor of the page's requests (a page holds one), asked
    // after the navigation check for every request that goes out. Not owned.
    void chain_interceptor(QWebEngineUrlRequestInterceptor* next) { chained_ = next; }
    QWebEngineUrlRequestInterceptor* chained_interceptor() const { return chained_; }

    // UI thread (the interceptor's caller): a main-frame request the window may not follow.
    bool refuses_main_frame_request(const QUrl& url) const;
    void send_to_browser(const QUrl& url);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;

private:
    const std::string frontend_origin_;
    const std::string tag_;
    QUrl own_load_;
    bool refused_navigation_ = false;
    std::unique_ptr<QWebEngineUrlRequestInterceptor> interceptor_;
    QWebEngineUrlRequestInterceptor* chained_ = nullptr;
};

// Opens a page's URL in the system browser: http and https only, `token`
// parameters removed. False (with a console line under `tag`) otherwise.
bool open_page_url_in_browser(const std::string& url, const std::string& tag);

}  // namespace stelvane
