#include "platform/url_opener.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>
#include <mutex>

namespace stelvane {

namespace {

class DesktopUrlOpener final : public UrlOpener {
public:
    bool open_url(const std::string& url) override {
        // The URL is already percent-encoded; StrictMode keeps QUrl from
        // re-encoding or decoding any of it on the way to the browser.
        const QUrl qurl = QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode);
        if (!qurl.isValid()) return false;
        return QDesktopServices::openUrl(qurl);
    }
};

std::mutex& instance_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<UrlOpener>& instance_slot() {
    static std::shared_ptr<UrlOpener> slot;
    return slot;
}

}  // namespace

std::unique_ptr<UrlOpener> make_platform_url_opener() {
    return std::make_unique<DesktopUrlOpener>();
}

UrlOpener& url_opener() {
    std::lock_guard<std::mutex> lock(instance_mutex());
    auto& slot = instance_slot();
    if (!slot) slot = make_platform_url_opener();
    return *slot;
}

void set_url_opener(std::shared_ptr<UrlOpener> instance) {
    std::lock_guard<std::mutex> lock(instance_mutex());
    instance_slot() = std::move(instance);
}

}  // namespace stelvane
