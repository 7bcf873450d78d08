// Reading an address as a browser reads it: the host a check judges must be
// the host the browser then requests (or none at all, which a check refuses).
// The hosts below are those of the URL standard's parser for the same text.
#include "net/browser_address.h"

#include <gtest/gtest.h>

using namespace stelvane;

TEST(BrowserAddress, HostsAsTheBrowserReadsThem) {
    struct Case {
        const char* raw;
        const char* text;  // what the browser is handed
        const char* scheme;
        const char* host;  // "" = none: refused by every host check
    };
    const Case cases[] = {
        {"https://twitch.tv/x", "https://twitch.tv/x", "https", "twitch.tv"},
        {"twitch.tv/x", "https://twitch.tv/x", "https", "twitch.tv"},
        {"  HTTPS://Twitch.TV/x \n", "HTTPS://Twitch.TV/x", "https", "twitch.tv"},
        // A backslash ends the authority of http(s) and ws(s), as "/" does.
        {"https://evil.example\\@twitch.tv/", "https://evil.example\\@twitch.tv/", "https", "evil.example"},
        {"https://twitch.tv\\.evil.example/", "https://twitch.tv\\.evil.example/", "https", "twitch.tv"},
        {"ftp://twitch.tv\\x", "ftp://twitch.tv\\x", "ftp", "twitch.tv"},
        // ... but not of other schemes, where it belongs to the user information.
        {"foo://evil\\@twitch.tv/", "foo://evil\\@twitch.tv/", "foo", "twitch.tv"},
        // Tabs and line breaks go everywhere before anything else is read.
        {"evil.example\t://twitch.tv/", "evil.example://twitch.tv/", "evil.example", "twitch.tv"},
        {"htt\nps://twitch.tv/", "https://twitch.tv/", "https", "twitch.tv"},
        {"https://tw\r\nitch.tv/", "https://twitch.tv/", "https", "twitch.tv"},
        {"https://user:pw@twitch.tv:8080/", "https://user:pw@twitch.tv:8080/", "https", "twitch.tv"},
        {"https://twitch.tv@evil.example/", "https://twitch.tv@evil.example/", "https", "evil.example"},
        {"https://tw%69tch.tv/", "https://tw%69tch.tv/", "https", "twitch.tv"},
        {"http://[::1]:80/", "http://[::1]:80/", "http", "::1"},
        // No host where the browser would find none or fail.
        {"https://a%2fb.twitch.tv/", "https://a%2fb.twitch.tv/", "https", ""},
        {"https://twitch.tv:8x/", "https://twitch.tv:8x/", "https", ""},
        {"https://[::1/", "https://[::1/", "https", ""},
        {"https://[fe80::1%25eth0]/", "https://[fe80::1%25eth0]/", "https", ""},
        {"about:blank", "about:blank", "about", ""},
        {"javascript:location='//twitch.tv'", "javascript:location='//twitch.tv'", "javascript", ""},
        {"localhost:8080/x", "localhost:8080/x", "localhost", ""},
        // Where a browser is more lenient (other runs of slashes), no host rather than a guess.
        {"https:///twitch.tv", "https:///twitch.tv", "https", ""},
        {"https:\\\\twitch.tv", "https:\\\\twitch.tv", "https", ""},
        {"https:/\\twitch.tv", "https:/\\twitch.tv", "https", ""},
        {"https:twitch.tv", "https:twitch.tv", "https", ""},
        {"//twitch.tv", "https:////twitch.tv", "https", ""},
        // A scheme written with escapes is no scheme: https:// goes in front.
        {"%68ttps://twitch.tv/", "https://%68ttps://twitch.tv/", "https", "https"},
    };
    for (const Case& c : cases) {
        const BrowserAddress a = read_browser_address(c.raw);
        EXPECT_EQ(a.text, c.text) << c.raw;
        EXPECT_EQ(a.scheme, c.scheme) << c.raw;
        EXPECT_EQ(a.host, c.host) << c.raw;
    }
}

TEST(BrowserAddress, OnlyHttpAndHttpsWithAHostAreWebAddresses) {
    for (const char* raw : {"https://twitch.tv", "http://localhost:5/", "HTTP://twitch.tv", "twitch.tv"})
        EXPECT_TRUE(is_web_address(read_browser_address(raw))) << raw;
    for (const char* raw :
         {"file://localhost/etc/passwd", "FILE:///etc/passwd", "data:text/html,<p>x", "javascript:alert(1)",
          "JavaScript://twitch.tv/%0aalert(1)", "ws://twitch.tv/", "ftp://twitch.tv/", "java\tscript:alert(1)",
          "https:///twitch.tv", "chrome-error://chromewebdata/", "about:blank", ""})
        EXPECT_FALSE(is_web_address(read_browser_address(raw))) << raw;
}

TEST(BrowserAddress, SchemesAsTheUrlStandardWritesThem) {
    struct Case {
        const char* address;
        bool scheme;
    };
    const Case cases[] = {{"https://a.test", true},    {"about:blank", true},      {"ftp+x.y-z:stuff", true},
                          {"example.com/path", false}, {"localhost:8080/x", true}, {"127.0.0.1:80/x", false},
                          {":nothing", false},         {"1abc:x", false},          {"a_b:x", false},
                          {"%66ile:x", false}};
    for (const auto& c : cases) EXPECT_EQ(begins_with_url_scheme(c.address), c.scheme) << c.address;
}
