#include "net/websocket_url.h"

#include <cctype>

namespace stelvane {

bool parse_websocket_url(const std::string& url, WebSocketUrl& out, std::string& error) {
    const auto sep = url.find("://");
    std::string scheme = sep == std::string::npos ? std::string() : url.substr(0, sep);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "ws") {
        error = scheme == "wss" ? "wss:// is not supported" : "not a ws:// address: " + url;
        return false;
    }
    const std::string rest = url.substr(sep + 3);
    const auto auth_end = rest.find_first_of("/?#");
    const std::string authority = rest.substr(0, auth_end);
    std::string target = auth_end == std::string::npos ? std::string() : rest.substr(auth_end);
    if (const auto hash = target.find('#'); hash != std::string::npos) target.erase(hash);
    if (target.empty() || target[0] != '/') target.insert(0, "/");
    for (unsigned char c : target) {
        if (c <= 0x20 || c >= 0x7f) {
            error = "invalid character in WebSocket address";
            return false;
        }
    }
    if (authority.empty() || authority.find('@') != std::string::npos) {
        error = "invalid WebSocket host: " + url;
        return false;
    }
    std::string port_text;
    if (authority[0] == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos || (close + 1 < authority.size() && authority[close + 1] != ':')) {
            error = "invalid WebSocket host: " + url;
            return false;
        }
        out.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) port_text = authority.substr(close + 2);
    } else {
        const auto colon = authority.find(':');
        out.host = authority.substr(0, colon);
        if (colon != std::string::npos) port_text = authority.substr(colon + 1);
    }
    if (out.host.empty()) {
        error = "invalid WebSocket host: " + url;
        return false;
    }
    out.port = 80;
    if (!port_text.empty() || authority.back() == ':') {
        if (port_text.empty() || port_text.size() > 5 ||
            port_text.find_first_not_of("0123456789") != std::string::npos || std::stoi(port_text) < 1 ||
            std::stoi(port_text) > 65535) {
            error = "invalid WebSocket port: " + url;
            return false;
        }
        out.port = std::stoi(port_text);
    }
    const bool v6 = out.host.find(':') != std::string::npos;
    out.host_header = v6 ? "[" + out.host + "]" : out.host;
    if (out.port != 80) out.host_header += ":" + std::to_string(out.port);
    out.target = target;
    return true;
}

}  // namespace stelvane
