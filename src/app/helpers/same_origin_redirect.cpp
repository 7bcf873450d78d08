/*
 * Decides whether a redirect may be followed, by resolving its Location against the asked URL and
 * comparing scheme, host and port of both. Two small tests beside it classify status codes and
 * transport error texts.
 */
#include "app/helpers/same_origin_redirect.h"

#include <QString>
#include <QUrl>

#include "net/url_parts.h"

namespace stelvane {

namespace {

// "scheme host port", the port made explicit; empty for anything not http(s).
std::string redirect_origin_of(const std::string& url) {
    UrlParts parts;
    if (split_url(url, parts) != UrlSplit::Ok) return {};
    if (parts.scheme != "http" && parts.scheme != "https") return {};
    std::string host = QString::fromStdString(parts.host).toLower().toStdString();
    const int port = parts.port_text.empty() ? (parts.scheme == "https" ? 443 : 80) : parse_port(parts.port_text);
    if (port == 0) return {};
    return parts.scheme + " " + host + " " + std::to_string(port);
}

}  // namespace

bool is_redirect_status(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string same_origin_redirect_target(const std::string& from, const std::string& location) {
    const QUrl base(QString::fromStdString(from));
    // A relative Location such as "/b" takes scheme and host from the base.
    const QUrl target = base.resolved(QUrl(QString::fromStdString(location)));
    const std::string next = target.toString(QUrl::FullyEncoded).toStdString();
    const std::string origin = redirect_origin_of(from);
    // Without the empty test, two URLs that both lack a usable origin would compare as equal.
    return !origin.empty() && redirect_origin_of(next) == origin ? next : std::string();
}

bool failed_while_reading(const std::string& http_error) {
    return http_error.rfind("no complete response", 0) == 0;
}

}  // namespace stelvane
