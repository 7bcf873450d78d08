#pragma once
// The browser tool's settings record (pushed by the backend under
// `clientBrowser`) with its defaults and normalisation, and the host
// allowlist: which hosts the agent may drive the browser to.
#include <string>
#include <vector>

#include "base/json.h"

namespace stelvane {

// The hosts the browser tool may visit when the streamer gave no list: the
// streaming platform itself and a stream-statistics site (and their subdomains).
inline constexpr const char* DEFAULT_BROWSER_URL_ALLOWLIST[] = {"twitch.tv", "twitchtracker.com"};
Json default_browser_url_allowlist();

// {enabled, allowSystemChromeLaunch, showBrowserWindow, cdpPort,
// browserUrlAllowlist} from any value; pure.
Json _normalize_client_browser_settings(const Json& raw);

// The trimmed, lower-cased hosts an allowlist names (texts, or objects with a
// true `host`); anything else is skipped.
std::vector<std::string> _extract_hosts_from_allowlist(const Json& allowlist);

// The host of an address as the allowlist judges it, read as the browser
// reads it (net/browser_address.h): "https://" is assumed when the address
// has no scheme; empty when it has no authority or cannot be parsed.
std::string allowlist_url_host(const std::string& url);

// Whether the address's host is an entry or lies below one (an IP address
// only when it is the entry itself). False for every address without a host
// and for an empty host list. Any scheme: see is_web_address_allowed.
bool _is_url_allowed_by_allowlist(const std::string& url, const Json& allowlist);

// What the browser tool may load: an http or https address whose host the
// allowlist lets through. Asked before a navigation, for every document the
// tab requests, and for the page an action finds.
bool is_web_address_allowed(const std::string& url, const Json& allowlist);

}  // namespace stelvane
