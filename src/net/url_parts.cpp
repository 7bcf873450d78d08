/*
 * Cuts a URL at its delimiters without decoding any part, and converts port text separately.
 * split_url() records that a port was written but leaves its value unchecked; parse_port() does
 * that check.
 */
#include "net/url_parts.h"

#include "base/text.h"

namespace stelvane {

UrlSplit split_url(const std::string& url, UrlParts& out) {
    out = UrlParts{};
    const auto sep = url.find("://");
    if (sep == std::string::npos) return UrlSplit::NoScheme;
    out.scheme = ascii_lower(std::string_view(url).substr(0, sep));

    const std::string rest = url.substr(sep + 3);
    const auto auth_end = rest.find_first_of("/?#");
    const std::string authority = rest.substr(0, auth_end);
    out.target = auth_end == std::string::npos ? std::string() : rest.substr(auth_end);
    if (const auto hash = out.target.find('#'); hash != std::string::npos) out.target.erase(hash);
    if (out.target.empty() || out.target[0] != '/') out.target.insert(0, "/");

    if (authority.empty() || authority.find('@') != std::string::npos) return UrlSplit::BadHost;
    std::string::size_type port_colon = std::string::npos;
    // Colons inside the brackets belong to the address, so a port is accepted only right after
    // ']': "[::1]:9222" gives host "::1" and port text "9222".
    if (authority[0] == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) return UrlSplit::BadHost;
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return UrlSplit::BadHost;
            port_colon = close + 1;
        }
        out.host = authority.substr(1, close - 1);
    } else {
        port_colon = authority.find(':');
        out.host = authority.substr(0, port_colon);
    }
    if (out.host.empty()) return UrlSplit::BadHost;
    if (port_colon != std::string::npos) {
        out.port_given = true;
        out.port_text = authority.substr(port_colon + 1);
    }
    return UrlSplit::Ok;
}

int parse_port(std::string_view text) {
    // Five digits at most keep the value within 99999, so the int cannot overflow; leading zeros
    // pass, and "00080" is 80.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos) return 0;
    int port = 0;
    for (char c : text) port = port * 10 + (c - '0');
    return port >= 1 && port <= 65535 ? port : 0;
}

}  // namespace stelvane
