#include "net/browser_address.h"

// inet_pton from the POSIX socket headers (Winsock's ws2tcpip.h on Windows).
#include <arpa/inet.h>

#include "base/text.h"
#include "base/url_codec.h"

namespace stelvane {

namespace {

bool is_address_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_address_digit(char c) {
    return c >= '0' && c <= '9';
}

// Trimmed of C0 controls and spaces at both ends, every tab and line break dropped.
std::string cleaned_address(const std::string& raw) {
    std::size_t begin = 0;
    std::size_t end = raw.size();
    while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
    std::string text;
    text.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i)
        if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') text += raw[i];
    return text;
}

// A host a browser would refuse to parse: controls, spaces and the
// delimiters the URL standard forbids in a domain.
bool has_forbidden_host_char(const std::string& host) {
    for (const char c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return true;
        if (std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) return true;
    }
    return false;
}

bool is_port_text(const std::string& text) {
    for (const char c : text)
        if (!is_address_digit(c)) return false;
    return true;
}

// The host of the authority (user information already gone); empty when malformed.
std::string host_of_authority(const std::string& authority, bool special) {
    std::string host;
    std::string port;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) return {};
        const std::string after = authority.substr(close + 1);
        if (!after.empty() && after[0] != ':') return {};
        port = after.empty() ? std::string() : after.substr(1);
        host = authority.substr(1, close - 1);
        in6_addr parsed{};
        if (::inet_pton(AF_INET6, host.c_str(), &parsed) != 1) return {};
    } else {
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) port = authority.substr(colon + 1);
        host = url_unquote(host);
        if (has_forbidden_host_char(host)) return {};
    }
    if (special && !is_port_text(port)) return {};
    return unicode_lower(host);
}

}  // namespace

bool begins_with_url_scheme(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !is_address_alpha(text[0])) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!is_address_alpha(c) && !is_address_digit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

bool is_special_url_scheme(const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

BrowserAddress read_browser_address(const std::string& raw) {
    BrowserAddress address;
    address.text = cleaned_address(raw);
    if (!begins_with_url_scheme(address.text)) address.text = "https://" + address.text;
    const std::size_t colon = address.text.find(':');
    address.scheme = ascii_lower(std::string_view(address.text).substr(0, colon));
    const bool special = is_special_url_scheme(address.scheme);
    const std::string rest = address.text.substr(colon + 1);
    // Exactly two slashes open the authority; a browser would also take other
    // runs of slashes and backslashes, which are refused here instead.
    if (rest.compare(0, 2, "//") != 0) return address;
    if (rest.size() > 2 && (rest[2] == '/' || (special && rest[2] == '\\'))) return address;
    const std::string ends = special ? "/\\?#" : "/?#";
    std::string authority = rest.substr(2, rest.find_first_of(ends, 2) - 2);
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    address.host = host_of_authority(authority, special);
    return address;
}

bool is_web_address(const BrowserAddress& address) {
    return (address.scheme == "http" || address.scheme == "https") && !address.host.empty();
}

}  // namespace stelvane
