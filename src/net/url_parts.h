#pragma once
// Splitting an absolute URL into the pieces a client connects with. Shared by
// the HTTP client and the WebSocket client, which differ only in the schemes
// and port rules they accept on top.
#include <string>
#include <string_view>

namespace stelvane {

struct UrlParts {
    std::string scheme;       // lower case; empty when the URL has no "://"
    std::string host;         // without brackets
    std::string port_text;    // as written; empty when absent
    bool port_given = false;  // a ':' followed the host, even with nothing after it
    std::string target;       // path and query, "/" at least; the fragment dropped
};

enum class UrlSplit { Ok, NoScheme, BadHost };

// scheme://host[:port][/path][?query][#fragment]. The scheme is filled in
// whenever "://" is present, even when the host then turns out malformed, so a
// caller can judge the scheme first. User info and an empty host are BadHost;
// IPv6 hosts must be bracketed (an unbracketed host ends at the first ':').
UrlSplit split_url(const std::string& url, UrlParts& out);

// A port written in decimal, 1 to 65535; 0 for anything else.
int parse_port(std::string_view text);

}  // namespace stelvane
