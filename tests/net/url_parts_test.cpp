/*
 * Table tests for cutting a URL into its parts and for reading a port number. The two steps are
 * separate: split_url keeps the port as raw text, and parse_port judges it later, so a URL with an
 * unusable port still splits.
 */
#include "net/url_parts.h"

#include <gtest/gtest.h>

using namespace stelvane;

TEST(UrlParts, SplitTable) {
    struct Case {
        const char* url;
        UrlSplit split;
        const char* scheme;
        const char* host;
        const char* port_text;
        bool port_given;
        const char* target;
    };
    const Case cases[] = {
        {"HTTP://Example.com", UrlSplit::Ok, "http", "Example.com", "", false, "/"},
        {"https://h:8443/a/b?q=1#frag", UrlSplit::Ok, "https", "h", "8443", true, "/a/b?q=1"},
        {"ws://h?x=1", UrlSplit::Ok, "ws", "h", "", false, "/?x=1"},
        {"ws://h:", UrlSplit::Ok, "ws", "h", "", true, "/"},
        {"http://[::1]:3000/x", UrlSplit::Ok, "http", "::1", "3000", true, "/x"},
        {"http://[::1]/x", UrlSplit::Ok, "http", "::1", "", false, "/x"},
        // An unbracketed host ends at its first colon; the rest is the port text.
        {"http://a:b:c/", UrlSplit::Ok, "http", "a", "b:c", true, "/"},
        {"no-scheme.example/x", UrlSplit::NoScheme, "", "", "", false, ""},
        // The scheme is known even when the host is not usable.
        {"ftp://user@h/", UrlSplit::BadHost, "ftp", "", "", false, "/"},
        {"http:///path", UrlSplit::BadHost, "http", "", "", false, "/path"},
        {"http://[::1/x", UrlSplit::BadHost, "http", "", "", false, "/x"},
        {"http://[::1]x/", UrlSplit::BadHost, "http", "", "", false, "/"},
        {"http://:80/", UrlSplit::BadHost, "http", "", "", false, "/"},
    };
    for (const Case& c : cases) {
        UrlParts parts;
        EXPECT_EQ(split_url(c.url, parts), c.split) << c.url;
        EXPECT_EQ(parts.scheme, c.scheme) << c.url;
        // A failed split is held to its scheme only; the other columns of such rows are not
        // checked.
        if (c.split != UrlSplit::Ok) continue;
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.port_text, c.port_text) << c.url;
        EXPECT_EQ(parts.port_given, c.port_given) << c.url;
        EXPECT_EQ(parts.target, c.target) << c.url;
    }
}

TEST(UrlParts, PortTable) {
    // 0 means refused, so "0" itself cannot be told from an error. Leading zeros pass ("00080" is
    // 80), but signs and trailing letters do not.
    const std::pair<const char*, int> cases[] = {
        {"1", 1},     {"80", 80}, {"65535", 65535}, {"00080", 80}, {"0", 0},   {"65536", 0},
        {"99999", 0}, {"", 0},    {"8a", 0},        {"-1", 0},     {"+80", 0}, {"123456", 0},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(parse_port(text), port) << text;
}
