/*
 * Normalises raw settings into a complete browser record and decides whether an address may be
 * loaded. is_web_address_allowed checks that the address is a web one, then
 * _is_url_allowed_by_allowlist compares its host with the cleaned hosts that
 * _extract_hosts_from_allowlist takes from the list. Nothing is kept between calls, so a verdict
 * depends only on the address and the list passed in, and a missing host or an empty list means
 * refusal.
 */
#include "backend/client_browser_settings.h"

#include "base/py_values.h"
#include "base/text.h"
#include "net/browser_address.h"

namespace stelvane {

namespace {

// A host written as dotted decimal numbers names one machine, never a domain with subdomains.
bool is_dotted_number_host(const std::string& host) {
    for (const char c : host)
        if (c != '.' && (c < '0' || c > '9')) return false;
    return true;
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
    // A missing, unconvertible, zero or negative port falls back to 9222.
    if (const auto it = raw.find("cdpPort"); it != raw.end()) {
        const auto converted = py_int(*it);
        port = converted && *converted > 0 ? *converted : 9222;
    }
    record["enabled"] = flag("enabled");
    record["allowSystemChromeLaunch"] = flag("allowSystemChromeLaunch");
    record["showBrowserWindow"] = flag("showBrowserWindow");
    record["cdpPort"] = port;
    // An empty array is kept as given and then allows no host; the default list stays only when
    // the key is missing or holds something other than an array.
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

std::string allowlist_url_host(const std::string& url) {
    return read_browser_address(url).host;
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
        if (is_dotted_number_host(host) || host.find(':') != std::string::npos) continue;
        if (host.size() > entry.size() + 1 && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
            host[host.size() - entry.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

bool is_web_address_allowed(const std::string& url, const Json& allowlist) {
    return is_web_address(read_browser_address(url)) && _is_url_allowed_by_allowlist(url, allowlist);
}

}  // namespace stelvane
