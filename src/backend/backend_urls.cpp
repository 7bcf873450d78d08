/*
 * Normalises the backend's addresses by plain text and QUrl work, without network access; the
 * probe builder appends to its base unchanged, so a trailing slash there would be doubled.
 */
#include "backend/backend_urls.h"

#include <QUrl>

#include "base/text.h"

namespace stelvane {

std::string backend_api_base_url(const std::string& api_host) {
    std::string base = api_host;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string backend_socket_http_base_url(const std::string& host) {
    const QUrl url(QString::fromStdString(host));
    const std::string scheme = url.scheme().isEmpty() ? "http" : ascii_lower(url.scheme().toStdString());
    const bool secure = scheme == "wss" || scheme == "https";
    const std::string base_scheme = secure ? "https" : "http";
    std::string name = url.host().toLower().toStdString();
    if (name.empty()) name = "localhost";
    // An IPv6 literal needs its brackets back to be a usable authority.
    if (name.find(':') != std::string::npos) name = "[" + name + "]";
    int port = url.port(-1);
    // With an unknown scheme and no port, the value stays negative and no port is written.
    if (port < 0) {
        if (secure)
            port = 443;
        else if (scheme == "ws" || scheme == "http")
            port = 80;
    }
    const int default_port = secure ? 443 : 80;
    std::string out = base_scheme + "://" + name;
    if (port >= 0 && port != default_port) out += ":" + std::to_string(port);
    return out;
}

std::string backend_socketio_probe_url(const std::string& base, std::int64_t epoch_ms) {
    return base + "/socket.io/?transport=websocket&EIO=4&t=" + std::to_string(epoch_ms);
}

}  // namespace stelvane
