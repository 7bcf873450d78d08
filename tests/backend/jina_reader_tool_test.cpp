// The web reader against an express stand-in for the reader service on
// loopback: the request it receives (address, headers, key), the cut of long
// pages, error statuses with their reason phrases and bodies, redirects.
#include <gtest/gtest.h>

#include "backend/jina_reader_tool.h"
#include "base/log_capture.h"
#include "base/text.h"
#include "net/node_peer.h"
#include "shell/shell_test_helpers.h"
#include "support/env_guard.h"

namespace stelvane {

namespace {

// Starts the server at the first call and hands out the same one afterwards, so the tests share
// its request log and must compare counts rather than expect an empty one. The object is never
// deleted, so it lasts for the whole test process.
NodePeer& reader() {
    static NodePeer* p = [] {
        auto* n = new NodePeer("tools/reader_server.js");
        // The address is only useful once the server listens, so no caller gets the peer earlier.
        n->wait_listening();
        return n;
    }();
    return *p;
}

// The mode becomes the first part of the path, ahead of the encoded page address, and picks how
// the server answers: echo, text, status, redirect, loop or silent.
JinaReaderOptions options_for(const std::string& mode, std::optional<std::string> key = std::nullopt) {
    JinaReaderOptions o;
    o.host = reader().http_url() + "/" + mode;
    o.timeout_ms = 3000;
    // A callable that returns no key is not the same as no callable. Without one the key would
    // come from the environment, and a variable set on the developer's machine could change the
    // results.
    o.api_key = [key] { return key; };
    return o;
}

// Takes the address as Json so that a test can pass it as it would arrive in the tool's
// parameters.
ToolOutcome fetch(const JinaReaderOptions& o, const Json& url, const std::string& action = "fetch") {
    return _execute_jina_reader(o, "req-1", action, Json{{"url", url}});
}

// Repeats a whole string, because ñ and é take two bytes in UTF-8 and the fill constructor of
// std::string repeats a single char.
std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

// The page address has to arrive as one path segment, so even its slashes, "?" and "&" are
// encoded. ñ becomes its two UTF-8 bytes, %C3%B1, and the marks "~_.-" stay as they are.
TEST(JinaReader, AddressEncodesEveryReservedByte) {
    EXPECT_EQ(jina_reader_url("https://r.example", "a/b c?x=1&y=ñ#top~_.-"),
              "https://r.example/a%2Fb%20c%3Fx%3D1%26y%3D%C3%B1%23top~_.-");
    EXPECT_EQ(jina_reader_url("https://r.example", "https://x.test/p"), "https://r.example/https%3A%2F%2Fx.test%2Fp");
}

TEST(JinaReader, RequestShapeFailuresCarryNoCodeAndFetchNothing) {
    // The server is shared with the other tests, so only a change in its count of lines says
    // something about this one.
    const auto before = reader().line_count();
    struct Case {
        std::string action;
        Json params;
        std::string error;
    };
    // The action must match exactly, capitals included, and is quoted back in the message. A url
    // that is missing, null or blank gives one and the same error.
    const Case cases[] = {
        {"Fetch", {{"url", "x"}}, "jina_reader no soporta la acción 'Fetch'. Usa 'fetch'."},
        {"", {{"url", "x"}}, "jina_reader no soporta la acción ''. Usa 'fetch'."},
        {"fetch", Json::object(), "jina_reader requiere el parámetro 'url'."},
        {"fetch", {{"url", nullptr}}, "jina_reader requiere el parámetro 'url'."},
        {"fetch", {{"url", "   "}}, "jina_reader requiere el parámetro 'url'."},
    };
    for (const auto& c : cases) {
        const auto out = _execute_jina_reader(options_for("echo"), "r", c.action, c.params);
        EXPECT_FALSE(out.success);
        EXPECT_EQ(out.error, c.error);
        EXPECT_TRUE(out.code.is_null());
        // A discarded value stands for no result at all, which is distinct from the null used for
        // a missing code.
        EXPECT_TRUE(out.result.is_discarded());
    }
    EXPECT_EQ(reader().line_count(), before);
}

TEST(JinaReader, SendsTheReaderHeadersAndTheTrimmedKeyOnlyWhenSet) {
    struct Case {
        std::optional<std::string> key;
        Json authorization;
    };
    // Null in the second field means that no Authorization header may be sent. An empty key and a
    // blank one count as no key, and the last row loses its blanks and line break before use.
    const Case cases[] = {{std::nullopt, nullptr}, {"", nullptr}, {"   ", nullptr}, {"  sk-123 \n", "Bearer sk-123"}};
    for (const auto& c : cases) {
        LogCapture logs;
        // Captures descriptor 1, the standard output, since the progress lines are printed there
        // and not only logged.
        shell_test::StreamCapture out(1);
        const auto o = options_for("echo", c.key);
        const auto r = fetch(o, "  https://example.com/a b?q=ñ  ");
        ASSERT_TRUE(r.success) << r.error;
        // In echo mode the page is a JSON description of the request the server received, so the
        // headers can be read back from the result's content.
        const Json seen = Json::parse(r.result["content"].get<std::string>());
        // The blanks around the address are cut before encoding, otherwise the path would begin
        // and end with %20. The blank inside it stays and is encoded.
        EXPECT_EQ(seen["path"], "/echo/https%3A%2F%2Fexample.com%2Fa%20b%3Fq%3D%C3%B1");
        EXPECT_EQ(seen["headers"]["accept"], "text/plain");
        EXPECT_EQ(seen["headers"]["x-return-format"], "markdown");
        // A header that was not sent reads as null through the default, which matches the rows
        // without a key.
        EXPECT_EQ(seen["headers"].value("authorization", Json()), c.authorization);
        // The result gives back the trimmed address unencoded, next to the full reader address in
        // the field below.
        EXPECT_EQ(r.result["url"], "https://example.com/a b?q=ñ");
        EXPECT_EQ(r.result["jina_url"], o.host + "/https%3A%2F%2Fexample.com%2Fa%20b%3Fq%3D%C3%B1");
        const std::string printed = out.text();
        EXPECT_NE(printed.find("[CLIENT_TOOL] 🔗 jina_reader fetching: " + o.host + "/https%3A"), std::string::npos);
        EXPECT_NE(printed.find("[CLIENT_TOOL] ✅ jina_reader ok ("), std::string::npos);
        // The key must appear neither on the console nor in the log.
        if (c.key && !c.key->empty()) {
            EXPECT_EQ(printed.find("sk-123"), std::string::npos);
            EXPECT_FALSE(logs.contains_substring("sk-123"));
        }
    }
}

TEST(JinaReader, KeyReadFromTheEnvironmentAtEveryRequest) {
    EnvGuard env;
    JinaReaderOptions o = options_for("echo");
    // An empty callable is what makes the reader turn to the environment.
    o.api_key = nullptr;
    env.set("JINA_API_KEY", " env-key ");
    auto r = fetch(o, "a");
    EXPECT_EQ(Json::parse(r.result["content"].get<std::string>())["headers"]["authorization"], "Bearer env-key");
    env.unset("JINA_API_KEY");
    // Uses the same options as before, so a key remembered from the first request would show up
    // here.
    r = fetch(o, "a");
    EXPECT_FALSE(Json::parse(r.result["content"].get<std::string>())["headers"].contains("authorization"));
}

// The text is all ñ, so a limit counted in bytes would cut it at half the length. The marker comes
// on top of the limit: 12000 plus two line breaks plus 20 characters makes 12022.
TEST(JinaReader, LongPagesCutAtTwelveThousandCodePoints) {
    struct Case {
        int chars;
        std::size_t expected_chars;
        bool marked;
    };
    for (const Case c : {Case{11999, 11999, false}, Case{12000, 12000, false}, Case{12001, 12022, true}}) {
        const auto r = fetch(options_for("text/" + std::to_string(c.chars)), "p");
        ASSERT_TRUE(r.success) << r.error;
        const std::string content = r.result["content"];
        EXPECT_EQ(code_point_count(content), c.expected_chars);
        const std::string expected =
            c.marked ? repeat("ñ", 12000) + "\n\n[contenido truncado]" : repeat("ñ", static_cast<std::size_t>(c.chars));
        EXPECT_EQ(content, expected);
    }
    const auto bad = fetch(options_for("invalid-utf8"), "p");
    // The byte that is not valid UTF-8 arrives as U+FFFD, the bytes EF BF BD. The literal is split
    // before "b" because b is a hex digit and would be read as part of the last escape.
    EXPECT_EQ(bad.result["content"],
              "a\xEF\xBF\xBD"
              "b");
}

TEST(JinaReader, ErrorStatusesBecomeHttpCodesWithReasonAndBodyStart) {
    struct Case {
        std::string mode;
        std::string error;
        std::string code;
    };
    // The path gives the status, the reason phrase, with "-" for none, and the number of é in the
    // body. With no reason the message ends at the colon, without a trailing space. A body of 5000
    // is cut to its first 1200 characters, not bytes.
    const Case cases[] = {
        {"status/404/Not%20Found/0", "HTTP 404: Not Found", "HTTP_404"},
        {"status/503/-/0", "HTTP 503:", "HTTP_503"},
        {"status/500/Boom/3", "HTTP 500: Boom | body: ééé", "HTTP_500"},
        {"status/404/Not%20Found/5000", "HTTP 404: Not Found | body: " + repeat("é", 1200), "HTTP_404"},
    };
    for (const auto& c : cases) {
        // Made anew for each row, so a line logged by an earlier status cannot satisfy the check
        // below.
        LogCapture logs;
        const auto r = fetch(options_for(c.mode), "p");
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.error, c.error) << c.mode;
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(logs.contains(LogLevel::Error, "[CLIENT_TOOL] jina_reader http error: " + c.error));
    }
}

// Covers three outcomes: a redirect within the host, one to another host, and one that never ends.
TEST(JinaReader, RedirectsFollowedOnTheReaderHostOnly) {
    // (The HTTP library hands Location over percent-decoded, so the page
    // address here has nothing to decode.)
    auto r = fetch(options_for("redirect", "k1"), "page-1");
    ASSERT_TRUE(r.success) << r.error;
    Json seen = Json::parse(r.result["content"].get<std::string>());
    EXPECT_EQ(seen["path"], "/echo/page-1");
    // The key travels with the redirect as long as the host stays the same.
    EXPECT_EQ(seen["headers"]["authorization"], "Bearer k1");

    // A redirect off the reader's host (here: the same loopback service under
    // another name) is not followed: the client reads nothing but the reader.
    LogCapture away_logs;
    // Taken before the refused request, so that every line it could cause falls inside the range
    // searched below.
    const std::size_t before = reader().line_count();
    r = fetch(options_for("redirect-away", "k2"), "page-2");
    EXPECT_FALSE(r.success);
    // A refused redirect is not reported as an HTTP error, so it has neither a code nor a result.
    EXPECT_TRUE(r.code.is_null());
    EXPECT_TRUE(r.result.is_discarded());
    EXPECT_EQ(r.error, "jina_reader no sigue redirecciones fuera de 127.0.0.1 (redirección rechazada a localhost)");
    // The log names the full target address, while the error handed back names the two hosts only.
    EXPECT_TRUE(away_logs.contains(LogLevel::Warning,
                                   "[CLIENT_TOOL] jina_reader: redirección rechazada fuera de "
                                   "127.0.0.1: http://localhost:" +
                                       std::to_string(reader().port()) + "/echo/page-2"));
    // A later request's line comes after any the refused redirect could have caused.
    ASSERT_TRUE(fetch(options_for("echo"), "marker").success);
    // Waits until the marker's line has come in, searching from the saved count, because the
    // server's lines may reach the test later than the answers.
    ASSERT_TRUE(reader().wait_for([](const Json& l) { return l.value("path", "") == "/echo/marker"; }, 10000, before));
    const std::vector<Json> lines = reader().lines();
    // The Host header tells the two names of the service apart: a request that had followed the
    // redirect would show localhost.
    for (std::size_t i = before; i < lines.size(); ++i)
        EXPECT_NE(lines[i].value("host", ""), "localhost:" + std::to_string(reader().port())) << lines[i].dump();

    LogCapture logs;
    r = fetch(options_for("loop"), "x");
    EXPECT_FALSE(r.success);
    // The limit on redirects ends the loop, and the result is again an error without a code.
    EXPECT_EQ(r.error, "Exceeded 30 redirects.");
    EXPECT_TRUE(r.code.is_null());
    EXPECT_TRUE(logs.contains_substring("[CLIENT_TOOL] jina_reader error: Exceeded 30 redirects."));
}

TEST(JinaReader, TransportFailuresKeepTheirOwnTextWithoutCode) {
    JinaReaderOptions o = options_for("silent");
    // Ten times shorter than the usual timeout, since this server mode does not answer and the
    // test has to sit the wait out.
    o.timeout_ms = 300;
    const auto slow = fetch(o, "x");
    EXPECT_FALSE(slow.success);
    // Looks for part of the message only, so that the wording around it may vary.
    EXPECT_NE(slow.error.get<std::string>().find("timed out"), std::string::npos) << slow.error;
    EXPECT_TRUE(slow.code.is_null());

    // Nothing normally listens on port 1 of the loopback address, so the connection is refused at
    // once and the timeout plays no part.
    o.host = "http://127.0.0.1:1";
    const auto refused = fetch(o, "x");
    EXPECT_FALSE(refused.success);
    EXPECT_NE(refused.error.get<std::string>().find("could not connect"), std::string::npos) << refused.error;
}

}  // namespace stelvane
