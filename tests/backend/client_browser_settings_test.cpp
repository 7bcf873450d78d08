// The browser tool's settings record and the host allowlist: normalisation
// of every kind of value, the two forms of entries, and which addresses the
// rule lets through.
#include <gtest/gtest.h>

#include "backend/client_browser_settings.h"

namespace stelvane {

// Each check passes a record holding just the key under test, and unusable values fall back one
// key at a time.
TEST(ClientBrowserSettings, DefaultsAndNormalisation) {
    const Json defaults = {{"enabled", false},
                           {"allowSystemChromeLaunch", false},
                           {"showBrowserWindow", false},
                           {"cdpPort", 9222},
                           {"browserUrlAllowlist", default_browser_url_allowlist()}};
    // Null, an array, a string and an empty object carry no usable settings, so each gives the
    // complete default record and no error.
    for (const Json& raw : {Json(), Json::array(), Json("x"), Json::object()})
        EXPECT_EQ(_normalize_client_browser_settings(raw), defaults) << raw.dump();
    // The expected record above takes its list from the same function, so this count is the one
    // check here on what that function returns.
    EXPECT_EQ(default_browser_url_allowlist().size(), 2u);

    struct Port {
        Json given;
        std::int64_t expected;
    };
    // A string is trimmed and must be a whole number: " 9333 " gives 9333, but "9333.5" falls back
    // to 9222. A real number is cut instead, so 9333.7 gives 9333. Zero, negatives, null and
    // containers fall back, true counts as 1, and no upper limit applies, so 70000 is kept.
    for (const Port& c :
         {Port{" 9333 ", 9333}, Port{9333.7, 9333}, Port{"9333.5", 9222}, Port{nullptr, 9222}, Port{0, 9222},
          Port{-3, 9222}, Port{Json::object(), 9222}, Port{Json::array(), 9222}, Port{70000, 70000}, Port{true, 1}}) {
        EXPECT_EQ(_normalize_client_browser_settings(Json{{"cdpPort", c.given}})["cdpPort"], c.expected)
            << c.given.dump();
    }
    // The flag follows truthiness and the text is not parsed: any non-empty string turns it on,
    // even "false", while 0 and "" turn it off.
    EXPECT_EQ(_normalize_client_browser_settings(Json{{"enabled", "false"}})["enabled"], true);
    EXPECT_EQ(_normalize_client_browser_settings(Json{{"enabled", 0}})["enabled"], false);
    EXPECT_EQ(_normalize_client_browser_settings(Json{{"enabled", ""}})["enabled"], false);
    // An empty list is a deliberate choice and must survive, since it blocks every address.
    // Replacing it with the defaults would open hosts the user had removed.
    EXPECT_EQ(_normalize_client_browser_settings(Json{{"browserUrlAllowlist", Json::array()}})["browserUrlAllowlist"],
              Json::array());
    // Anything that is not an array counts as no list at all, even a lone host string or a single
    // entry object, and gets the defaults.
    for (const Json& list : {Json(), Json("a.com"), Json{{"host", "a.com"}}})
        EXPECT_EQ(_normalize_client_browser_settings(Json{{"browserUrlAllowlist", list}})["browserUrlAllowlist"],
                  default_browser_url_allowlist());
    // Normalisation checks only that the value is an array. Entries of the wrong type stay in the
    // record and are skipped later, when hosts are extracted.
    const Json odd = Json::array({1, nullptr, "x"});
    EXPECT_EQ(_normalize_client_browser_settings(Json{{"browserUrlAllowlist", odd}})["browserUrlAllowlist"], odd);
}

TEST(ClientBrowserSettings, HostsOfTheTwoEntryForms) {
    // Nine entries yield two hosts, trimmed, lowercased and in list order. Blank or null hosts,
    // numbers, nested arrays and objects without a "host" key are passed over without stopping the
    // scan.
    const Json list = Json::array({"  Example.COM ", Json{{"host", " Docs.Example.org"}, {"instructions", "read"}},
                                   Json{{"host", ""}}, Json{{"host", nullptr}}, 5, nullptr, "   ",
                                   Json::array({"a.com"}), Json{{"other", "b.com"}}});
    EXPECT_EQ(_extract_hosts_from_allowlist(list), (std::vector<std::string>{"example.com", "docs.example.org"}));
    EXPECT_TRUE(_extract_hosts_from_allowlist(Json::array()).empty());
    EXPECT_TRUE(_extract_hosts_from_allowlist(Json()).empty());
    // A list whose entries are all unusable refuses everything, just as an empty one does. It must
    // not be taken for "no restriction".
    EXPECT_FALSE(_is_url_allowed_by_allowlist("https://example.com", Json::array({5, nullptr, Json{{"host", ""}}})));
}

TEST(ClientBrowserSettings, WhichAddressesTheAllowlistLetsThrough) {
    const Json list = Json::array({"example.com"});
    struct Case {
        std::string url;
        bool allowed;
    };
    // A host passes when it equals an entry or ends with a dot plus the entry: api.example.com
    // matches, notexample.com does not because no dot precedes the name. User info before "@" is
    // not the host. Without a scheme a path is accepted but a port is not, so example.com:8080/x
    // is refused. The scheme itself is not judged here, which is why ftp passes.
    const Case cases[] = {
        {"https://example.com", true},
        {"https://api.example.com", true},
        {"https://a.b.example.com/x", true},
        {"example.com/any/path", true},
        {"EXAMPLE.COM", true},
        {"http://example.com:8080/x", true},
        {"ftp://example.com/f", true},
        {"https://user:pw@example.com/", true},
        {"https://example.com@evil.test/", false},
        {"https://notexample.com", false},
        {"https://example.com.other.net", false},
        {"https://example.co", false},
        {"example.com:8080/x", false},
        {"//example.com", false},
        {"about:blank", false},
        {"file:///etc/passwd", false},
        {"https://[::1", false},
        {"https://[not-ipv6]/", false},
        // Brackets hold an IPv6 address only: a listed name inside them is no host.
        {"https://[example.com]/", false},
        {"https://[api.example.com]:443/x", false},
        {"[example.com]/path", false},
        {"https://exam\tple.com/", true},  // browsers drop tabs and line breaks
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(_is_url_allowed_by_allowlist(c.url, list), c.allowed) << c.url;
    EXPECT_FALSE(_is_url_allowed_by_allowlist("https://example.com", Json::array()));

    // Entries written with a scheme, port, path, leading dot or wildcard match nothing.
    for (const char* entry :
         {"https://example.com", "example.com:443", "example.com/x", ".example.com", "*.example.com"})
        EXPECT_FALSE(_is_url_allowed_by_allowlist("https://www.example.com/", Json::array({entry}))) << entry;
    // An IPv6 entry without brackets matches the bracketed host.
    EXPECT_TRUE(_is_url_allowed_by_allowlist("http://[::1]:8080/", Json::array({"::1"})));
    EXPECT_TRUE(_is_url_allowed_by_allowlist("http://127.0.0.1:5/", Json::array({"127.0.0.1"})));
    EXPECT_FALSE(_is_url_allowed_by_allowlist("http://localhost:5/", Json::array({"127.0.0.1"})));
    // An address entry names one machine: no "subdomains" of an IP address.
    EXPECT_FALSE(_is_url_allowed_by_allowlist("http://127.0.0.1/", Json::array({"0.0.1"})));
    // For IPv6 too the entry must be the whole address; the tail db8::1 of 2001:db8::1 is not
    // enough.
    EXPECT_FALSE(_is_url_allowed_by_allowlist("http://[2001:db8::1]/", Json::array({"db8::1"})));
}

TEST(ClientBrowserSettings, WhatTheToolMayLoadIsReadAsTheBrowserReadsIt) {
    const Json list = Json::array({"example.com"});
    struct Case {
        std::string url;
        bool allowed;
    };
    // This check adds a scheme rule to the host rule: http, https or no scheme at all, in any
    // letter case, so the ftp address accepted by the plain host check is refused here. A
    // backslash counts as a slash, which ends the host: evil.test\@example.com has the host
    // evil.test, although the text after "@" is listed. %61 decodes to "a" inside a host, but an
    // encoded scheme such as %68ttps is not accepted.
    const Case cases[] = {
        {"https://example.com/", true},
        {"http://www.example.com:8080/x", true},
        {"HTTPS://WWW.Example.com/", true},
        {"example.com/path", true},
        {"https://ex%61mple.com/", true},            // the browser decodes the host too
        {"https://example.com\\.evil.test/", true},  // the browser requests example.com/.evil.test/
        // Each of these reaches evil.test in a browser, or something other than the web.
        {"https://evil.test\\@example.com/", false},
        {"https://evil.test\\example.com/", false},
        {"evil.test\t://example.com/", false},
        {"evil.test\n://example.com/", false},
        {"ht\ttps://evil.test/#example.com", false},
        {"%68ttps://example.com/", false},
        {"HTTPS://evil.test/?example.com", false},
        {"file://example.com/etc/passwd", false},
        {"FILE://example.com/etc/passwd", false},
        {"data:text/html,<a href=//example.com>", false},
        {"javascript://example.com/%0alocation='//evil.test'", false},
        {"JavaScript://example.com/%0alocation='//evil.test'", false},
        {"ftp://example.com/f", false},
        {"ws://example.com/", false},
        {"https:///example.com", false},
        {"https://example.com.evil.test/", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_web_address_allowed(c.url, list), c.allowed) << c.url;
}

}  // namespace stelvane
