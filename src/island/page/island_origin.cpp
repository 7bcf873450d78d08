#include "island/page/island_origin.h"

#include <QUrl>

namespace stelvane {

QString island_origin(int server_port) {
    return QStringLiteral("http://127.0.0.1:%1").arg(server_port);
}

QString island_page_url(int server_port) {
    return island_origin(server_port) + QStringLiteral("/index.html");
}

bool is_island_origin(const QUrl& url, int server_port) {
    // QUrl lower-cases the scheme and host and drops a default port; the
    // island's port is never 80, so port() must name it explicitly.
    return url.isValid() && url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1") &&
           url.port() == server_port && url.userInfo().isEmpty();
}

}  // namespace stelvane
