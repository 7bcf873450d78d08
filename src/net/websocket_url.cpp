#include "net/websocket_url.h"

#include "net/url_parts.h"

namespace stelvane {

bool parse_websocket_url(const std::string& url, WebSocketUrl& out, std::string& error) {
    UrlParts parts;
    const UrlSplit split = split_url(url, parts);
    if (parts.scheme != "ws") {
        error = parts.scheme == "wss" ? "wss:// is not supported" : "not a ws:// address: " + url;
        return false;
    }
    // The request line goes out as given, so nothing in it may need escaping.
    for (unsigned char c : parts.target) {
        if (c <= 0x20 || c >= 0x7f) {
            error = "invalid character in WebSocket address";
            return false;
        }
    }
    if (split == UrlSplit::BadHost) {
        error = "invalid WebSocket host: " + url;
        return false;
    }
    out.host = parts.host;
    out.port = 80;
    if (parts.port_given) {
        out.port = parse_port(parts.port_text);
        if (out.port == 0) {
            error = "invalid WebSocket port: " + url;
            return false;
        }
    }
    const bool v6 = out.host.find(':') != std::string::npos;
    out.host_header = v6 ? "[" + out.host + "]" : out.host;
    if (out.port != 80) out.host_header += ":" + std::to_string(out.port);
    out.target = parts.target;
    return true;
}

}  // namespace stelvane
