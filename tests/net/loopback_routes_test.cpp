// Which route of a loopback server answers a path: plain text, a prefix or
// everything, never a regular expression.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "net/loopback_http_server.h"
#include "support/raw_http.h"

namespace stelvane {

namespace {

TEST(LoopbackRoutes, APathMatchesItselfAPrefixOrTheCatchAll) {
    LoopbackHttpServer server;
    const auto named = [](const std::string& name) {
        return [name](const LoopbackRequest&, LoopbackResponse& res) { res.set_body(name, "text/plain"); };
    };
    // First registered, first asked.
    server.get("/a.html", named("exact"));
    server.get("/static/*", named("prefix"));
    server.post("*", named("any post"), LoopbackRouteOptions{});
    server.get("*", named("any get"));
    const int port = free_port();
    ASSERT_TRUE(server.listen(port));

    struct Case {
        const char* method;
        const char* target;
        const char* route;
    };
    const std::vector<Case> cases = {
        {"GET", "/a.html", "exact"},
        {"GET", "/a%2Ehtml", "exact"},  // the decoded path is what counts
        {"GET", "/aXhtml", "any get"},  // a dot is a dot
        {"GET", "/a.html/", "any get"},
        {"GET", "/a.htm", "any get"},
        {"GET", "/a.html?x=1", "exact"},
        {"GET", "/static/", "prefix"},
        {"GET", "/static/js/app.js", "prefix"},
        {"GET", "/static", "any get"},
        {"GET", "/staticx/y", "any get"},
        {"POST", "/a.html", "any post"},
        {"HEAD", "/static/x", ""},  // answered by the GET route, without its body
    };
    for (const Case& c : cases) {
        const std::string answer = raw_http(
            port, std::string(c.method) + " " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(status_of(answer), 200) << c.method << " " << c.target;
        EXPECT_EQ(body_of(answer), c.route) << c.method << " " << c.target;
    }
    EXPECT_EQ(header_of(raw_get(port, "/static/x", "HEAD"), "Content-Length"), "6");
}

TEST(LoopbackRoutes, WithoutACatchAllAnUnmatchedPathIs404) {
    LoopbackHttpServer server;
    server.get("/only", [](const LoopbackRequest&, LoopbackResponse& res) { res.set_body("x", "text/plain"); });
    const int port = free_port();
    ASSERT_TRUE(server.listen(port));
    EXPECT_EQ(status_of(raw_get(port, "/only")), 200);
    for (const char* target : {"/onl", "/only/", "/only2", "/"}) EXPECT_EQ(status_of(raw_get(port, target)), 404);
}

// A pattern written as a regular expression would quietly match nothing (or
// the wrong paths); it is refused where the route is registered.
TEST(LoopbackRoutes, APatternThatIsNotAPathIsRefused) {
    const auto noop = [](const LoopbackRequest&, LoopbackResponse&) {};
    for (const char* pattern : {".*", "", "a", "/a*b", "/**x", "^/a$", "**"}) {
        LoopbackHttpServer server;
        EXPECT_THROW(server.get(pattern, noop), std::invalid_argument) << pattern;
        EXPECT_THROW(server.post(pattern, noop), std::invalid_argument) << pattern;
        EXPECT_THROW(server.options(pattern, noop), std::invalid_argument) << pattern;
    }
    LoopbackHttpServer server;
    for (const char* pattern : {"*", "/", "/*", "/a", "/a/*", "/a.b"}) EXPECT_NO_THROW(server.get(pattern, noop));
}

}  // namespace

}  // namespace stelvane
