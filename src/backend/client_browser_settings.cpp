#include "backend/client_browser_settings.h"

#include <arpa/inet.h>

#include "base/py_values.h"
#include "base/text.h"

namespace stelvane {

namespace {

bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// RFC 3986: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), up to the first colon.
std::size_t scheme_end(const std::string& url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || !is_ascii_alpha(url[0])) return std::string::npos;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = url[i];
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::string::npos;
    }
    return colon;
}

std::string text_of_host(const Json& value) {
    return value.is_string() ? value.get<std::string>() : py_str(value);
}

}  // namespace

Json default_browser_url_allowlist() {
    Json list = Json::array();
    for (const char* host : DEFAULT_BROWSER_URL_ALLOWLIST) list.push_back(host);
    return list;
}

Json _normalize_client_browser_settings(const Json& raw) {
    Json record = {{"enabled", false},
                   {"allowSystemChromeLaunch", false},
                   {"showBrowserWindow", false},
                   {"cdpPort", 9222},
                   {"browserUrlAllowlist", default_browser_url_allowlist()}};
    if (!raw.is_object()) return record;
    const auto flag = [&](const char* key) {
        const auto it = raw.find(key);
        return it != raw.end() && py_truthy(*it);
    };
    std::int64_t port = 9222;
    if (const auto it = raw.find("cdpPort"); it != raw.end()) {
        const auto converted = py_int(*it);
        port = converted && *converted > 0 ? *converted : 9222;
    }
    record["enabled"] = flag("enabled");
    record["allowSystemChromeLaunch"] = flag("allowSystemChromeLaunch");
    record["showBrowserWindow"] = flag("showBrowserWindow");
    record["cdpPort"] = port;
    if (const auto it = raw.find("browserUrlAllowlist"); it != raw.end() && it->is_array()) {
        record["browserUrlAllowlist"] = *it;
    }
    return record;
}

std::vector<std::string> _extract_hosts_from_allowlist(const Json& allowlist) {
    std::vector<std::string> hosts;
    if (!allowlist.is_array()) return hosts;
    for (const Json& item : allowlist) {
        std::string host;
        if (item.is_string()) {
            host = item.get<std::string>();
        } else if (item.is_object()) {
            const auto it = item.find("host");
            if (it == item.end() || !py_truthy(*it)) continue;
            host = text_of_host(*it);
        } else {
            continue;
        }
        host = unicode_lower(py_strip(host));
        if (!host.empty()) hosts.push_back(host);
    }
    return hosts;
}

std::string allowlist_url_host(const std::string& raw_url) {
    std::string url;
    for (char c : raw_url)
        if (c != '\t' && c != '\r' && c != '\n') url += c;
    if (scheme_end(url) == std::string::npos) url = "https://" + url;
    const std::size_t colon = scheme_end(url);
    const std::string rest = url.substr(colon + 1);
    if (rest.compare(0, 2, "//") != 0) return {};
    std::string authority = rest.substr(
        2, rest.find_first_of("/?#", 2) == std::string::npos ? std::string::npos : rest.find_first_of("/?#", 2) - 2);
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    const bool open = authority.find('[') != std::string::npos;
    const bool close = authority.find(']') != std::string::npos;
    if (open != close) return {};
    std::string host;
    if (open) {
        const std::size_t start = authority.find('[');
        const std::size_t end = authority.find(']');
        if (start != 0 || end < start) return {};
        host = authority.substr(1, end - 1);
        // A bracketed host must be an IPv6 address (a zone after "%" aside).
        const std::string address = host.substr(0, host.find('%'));
        in6_addr parsed{};
        if (::inet_pton(AF_INET6, address.c_str(), &parsed) != 1) return {};
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    return unicode_lower(py_strip(host));
}

bool _is_url_allowed_by_allowlist(const std::string& url, const Json& allowlist) {
    const std::vector<std::string> hosts = _extract_hosts_from_allowlist(allowlist);
    if (hosts.empty()) return false;
    const std::string host = allowlist_url_host(url);
    if (host.empty()) return false;
    for (const std::string& raw_entry : hosts) {
        const std::string entry = unicode_lower(py_strip(raw_entry));
        if (entry.empty()) continue;
        if (host == entry) return true;
        if (host.size() > entry.size() + 1 && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
            host[host.size() - entry.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

}  // namespace stelvane
