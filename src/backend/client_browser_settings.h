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

// The host of an address as the allowlist judges it: "https://" is assumed
// when the address has no scheme; empty when it has no authority or cannot be
// parsed. Tabs and line breaks are dropped first, as browsers drop them.
std::string allowlist_url_host(const std::string& url);

// Whether the address's host is an entry or lies below one. False for every
// address without a host and for an empty host list.
bool _is_url_allowed_by_allowlist(const std::string& url, const Json& allowlist);

}  // namespace stelvane
