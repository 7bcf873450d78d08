#include "app/cdp/devtools_address.h"

#include <QUrl>

namespace stelvane {

bool is_local_devtools_url(const std::string& ws_url, int port) {
    const QUrl url(QString::fromStdString(ws_url), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare("ws", Qt::CaseInsensitive) != 0) return false;
    if (!url.userInfo().isEmpty()) return false;
    const QString host = url.host().toLower();
    if (host != QLatin1String("127.0.0.1") && host != QLatin1String("localhost")) return false;
    return url.port(-1) == port;
}

}  // namespace stelvane
