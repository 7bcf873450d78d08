/*
 * Keeps a page's main frame on one origin through two gates that meet in send_to_browser:
 * acceptNavigationRequest and, for requests that got past it, NavigationGuard. send_to_browser
 * raises refused_navigation_, which take_refused_navigation reads and clears, so one refusal
 * excuses one failed load. load_own records its URL so that the second gate lets it pass.
 */
#include "webwindows/web_window_page.h"

#include <QPointer>
#include <QTimer>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

#include "base/guard.h"
#include "base/log.h"
#include "platform/url_opener.h"
#include "webwindows/web_auth_bootstrap.h"

namespace stelvane {

namespace {

bool is_web_scheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

class NavigationGuard final : public QWebEngineUrlRequestInterceptor {
public:
    explicit NavigationGuard(WebWindowPage* page) : page_(page) {}

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame &&
            page_->refuses_main_frame_request(info.requestUrl())) {
            refuse(info);
            return;
        }
        // Sub-frame and resource requests skip the check above, and a refused request is not shown
        // to the chained interceptor.
        if (QWebEngineUrlRequestInterceptor* next = page_->chained_interceptor()) next->interceptRequest(info);
    }

private:
    void refuse(QWebEngineUrlRequestInfo& info) {
        const QUrl url = info.requestUrl();
        info.block(true);
        // Not from inside the interceptor: the browser is started on the next turn.
        QPointer<WebWindowPage> page(page_);
        // The page is the timer's context and the QPointer is tested again, so a page destroyed
        // before the next turn opens nothing.
        QTimer::singleShot(0, page_, [page, url] {
            guarded("web window redirect", [&] {
                if (page) page->send_to_browser(url);
            });
        });
    }

    WebWindowPage* page_;
};

}  // namespace

WebWindowPage::WebWindowPage(QWebEngineProfile* profile, std::string frontend_origin, std::string tag, QObject* parent)
    : QWebEnginePage(profile, parent),
      frontend_origin_(std::move(frontend_origin)),
      tag_(std::move(tag)),
      interceptor_(std::make_unique<NavigationGuard>(this)) {
    setUrlRequestInterceptor(interceptor_.get());
}

WebWindowPage::~WebWindowPage() {
    // Detached first, because the members, interceptor_ among them, are destroyed before the
    // QWebEnginePage base.
    setUrlRequestInterceptor(nullptr);
}

bool WebWindowPage::is_frontend_document(const QUrl& url) const {
    // An empty frontend origin matches nothing, so every URL then counts as foreign.
    return !frontend_origin_.empty() && web_origin_of(url.toString().toStdString()) == frontend_origin_;
}

void WebWindowPage::load_own(const QUrl& url) {
    // Set before load(), whose request is compared with it.
    own_load_ = url;
    refused_navigation_ = false;
    load(url);
}

void WebWindowPage::forget_refused_navigation() {
    refused_navigation_ = false;
}

bool WebWindowPage::take_refused_navigation() {
    const bool refused = refused_navigation_;
    refused_navigation_ = false;
    return refused;
}

bool WebWindowPage::refuses_main_frame_request(const QUrl& url) const {
    // own_load_ must match as a whole URL: when the window's own load is redirected to a different
    // foreign URL, the new one no longer matches and is refused. Schemes other than http and https
    // pass here.
    return is_web_scheme(url) && !is_frontend_document(url) && url != own_load_;
}

void WebWindowPage::send_to_browser(const QUrl& url) {
    // Both a refused navigation and a blocked request end in a failed load (Qt 6.4).
    refused_navigation_ = true;
    const std::string target = url.toString(QUrl::FullyEncoded).toStdString();
    print_line(tag_ + " 🌐 Navegación fuera del frontend, se abre en el navegador: " + _redact_url_token(target));
    open_page_url_in_browser(target, tag_);
}

bool WebWindowPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
    // Sub-frames get no session (the bootstrap runs in the main frame only).
    if (!is_main_frame || type == NavigationTypeTyped || is_frontend_document(url)) return true;
    guarded("web window navigation", [&] { send_to_browser(url); });
    return false;
}

bool open_page_url_in_browser(const std::string& url, const std::string& tag) {
    const QUrl parsed = QUrl::fromEncoded(QByteArray::fromStdString(url));
    // A `file:` or `mailto:` URL fails on its scheme, a web URL without a host on the last test.
    if (!parsed.isValid() || !is_web_scheme(parsed) || parsed.host().isEmpty()) {
        print_line(tag + " ⚠️ URL externa rechazada (solo http/https): " + _redact_url_token(url));
        return false;
    }
    return url_opener().open_url(_strip_url_token(parsed.toString(QUrl::FullyEncoded).toStdString()));
}

}  // namespace stelvane
