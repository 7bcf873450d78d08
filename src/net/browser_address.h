#pragma once
// How a browser reads an address typed into its location bar or handed to
// DevTools' Page.navigate: the one reading shared by the host allowlist and
// by the navigation itself, so that the host judged is the host requested.
//
// The reading follows the URL standard where it decides the host: the ends
// are trimmed of controls and spaces, every tab and line break inside is
// dropped, "\" ends the authority of the special schemes as "/" does, the
// user information goes up to the last "@", and the host is percent-decoded
// and lower-cased. Where a browser would be more lenient than this (three
// slashes, none, or a backslash right after the scheme) the address gets no
// host at all: a caller that judges hosts refuses it, never misreads it.
#include <string>

namespace stelvane {

struct BrowserAddress {
    // The address as it is handed to the browser: trimmed, tabs and line
    // breaks dropped, "https://" in front when it had no scheme.
    std::string text;
    std::string scheme;  // lower case; never empty once read
    // Percent-decoded and lower-cased, without an IPv6 address's brackets;
    // empty when the address has no authority or its host is malformed.
    std::string host;
};

// A scheme as the URL standard writes one: an ASCII letter, then letters,
// digits, "+", "-" or ".", up to the first colon.
bool begins_with_url_scheme(const std::string& text);

// The schemes whose authority also ends at "\" (http, https, ws, wss, ftp, file).
bool is_special_url_scheme(const std::string& scheme);

BrowserAddress read_browser_address(const std::string& raw);

// Whether the browser, given this address, fetches it over the web: http or https.
bool is_web_address(const BrowserAddress& address);

}  // namespace stelvane
