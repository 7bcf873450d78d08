// ctest: TIMEOUT 120
// The blocking HTTP(S) client against a real Node peer on loopback.
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/py_json.h"
#include "support/env_guard.h"
#include "support/node_peer.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace stelvane {

namespace {

const std::string kPeer = "net/http_peer.js";

// Takes the peer's answer apart: the peer describes the request it received as JSON, and this
// hands that back parsed. A failed request is recorded with EXPECT, since an ASSERT cannot be used
// in a function that returns a value, so the parse below still runs on whatever body there is.
Json echo_of(const HttpResponse& response) {
    EXPECT_TRUE(response.ok()) << response.failure_text();
    return py_loads(response.body);
}

// rawHeaders come as [name, value, name, value, …].
std::string raw_header(const Json& echo, const std::string& name) {
    // Names are compared exactly, so a test also sees the spelling that went over the wire. The
    // first match wins.
    const Json& raw = echo["headers"];
    // Written as i + 1 < size so that an empty array ends the loop at once; size - 1 would wrap
    // around to a huge unsigned number.
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
        if (raw[i].get<std::string>() == name) return raw[i + 1].get<std::string>();
    }
    // A marker no test sends, which keeps a missing header apart from one with an empty value.
    return "<absent>";
}

// The peers and authorities are static and shared by the whole suite, so a test must not change
// them; what a test does change, such as the trusted authorities, goes through its own EnvGuard.
class HttpClientTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        certs_ = new TestCertificateAuthority();
        wrong_name_ = new TestCertificateAuthority("elsewhere", "DNS:elsewhere.example");
        plain_ = new NodePeer(kPeer);
        tls_ = new NodePeer(kPeer, certs_->peer_args());
        tls_wrong_name_ = new NodePeer(kPeer, wrong_name_->peer_args());
        // Waits only after all three peers were created, so their start-up times can overlap.
        for (NodePeer* peer : {plain_, tls_, tls_wrong_name_}) peer->wait_listening();
    }
    static void TearDownTestSuite() {
        delete plain_;
        delete tls_;
        delete tls_wrong_name_;
        delete certs_;
        delete wrong_name_;
    }
    // The suite's set-up is checked here, before each test, because a fatal failure in SetUp keeps
    // the test's body from running against a peer that is not there.
    void SetUp() override {
        ASSERT_TRUE(certs_->ok()) << certs_->error();
        ASSERT_TRUE(wrong_name_->ok()) << wrong_name_->error();
        ASSERT_GT(plain_->port(), 0) << "the plain peer did not start";
        ASSERT_GT(tls_->port(), 0) << "the TLS peer did not start";
        ASSERT_GT(tls_wrong_name_->port(), 0) << "the wrongly named TLS peer did not start";
    }
    // Appends the target untouched: an empty one gives a URL that ends right after the port, which
    // the first target case relies on.
    static std::string http(const std::string& target) {
        return "http://127.0.0.1:" + std::to_string(plain_->port()) + target;
    }
    // Port 0 stands for the correctly named TLS peer.
    static std::string https(const std::string& target, int port = 0) {
        return "https://127.0.0.1:" + std::to_string(port ? port : tls_->port()) + target;
    }

    static TestCertificateAuthority* certs_;
    static TestCertificateAuthority* wrong_name_;
    static NodePeer* plain_;
    static NodePeer* tls_;
    static NodePeer* tls_wrong_name_;
};
TestCertificateAuthority* HttpClientTest::certs_ = nullptr;
TestCertificateAuthority* HttpClientTest::wrong_name_ = nullptr;
NodePeer* HttpClientTest::plain_ = nullptr;
NodePeer* HttpClientTest::tls_ = nullptr;
NodePeer* HttpClientTest::tls_wrong_name_ = nullptr;

TEST_F(HttpClientTest, RequestTargetReachesThePeerAsGiven) {
    struct Case {
        std::string target;
        std::string seen;
    };
    // An empty path becomes "/", also in front of a bare query. Plus signs and existing escapes
    // stay as they are, a space becomes %20, é becomes its two UTF-8 bytes %C3%A9, and the
    // fragment is never sent.
    const Case cases[] = {
        {"", "/"},
        {"?x=1", "/?x=1"},
        {"/echo/a+b?q=a+b&r=%2F%20", "/echo/a+b?q=a+b&r=%2F%20"},
        {"/echo/with space?é=1", "/echo/with%20space?%C3%A9=1"},
        {"/echo/page#fragment", "/echo/page"},
    };
    for (const auto& c : cases) {
        const Json echo = echo_of(http_get(http(c.target)));
        EXPECT_EQ(echo["url"], c.seen) << c.target;
        EXPECT_EQ(echo["method"], "GET");
    }
}

TEST_F(HttpClientTest, SendsTheCallersHeaders) {
    const Json echo = echo_of(http_get(http("/echo"), {{"X-Client", "Quenz"},
                                                       {"User-Agent", "StelvaneDesktop/AuthValidation"},
                                                       {"Authorization", "Bearer abc.def"}}));
    EXPECT_EQ(raw_header(echo, "X-Client"), "Quenz");
    EXPECT_EQ(raw_header(echo, "User-Agent"), "StelvaneDesktop/AuthValidation");
    EXPECT_EQ(raw_header(echo, "Authorization"), "Bearer abc.def");
    // The port belongs in Host because it is not the default one for http.
    EXPECT_EQ(raw_header(echo, "Host"), "127.0.0.1:" + std::to_string(plain_->port()));
}

TEST_F(HttpClientTest, PostsJsonInTheJsonDumpsForm) {
    Json body = Json::object();
    body["grant_type"] = "refresh_token";
    body["name"] = "Andrés 🎮";
    body["n"] = Json::array({1, 2.0});
    const Json echo = echo_of(http_post_json(http("/echo"), body));
    EXPECT_EQ(echo["method"], "POST");
    EXPECT_EQ(raw_header(echo, "Content-Type"), "application/json");
    // Members keep their insertion order (sorted, "n" would come before "name"), 2.0 keeps its
    // fraction, and text is escaped to ASCII. The emoji U+1F3AE lies above U+FFFF, so it takes the
    // surrogate pair d83c dfae.
    EXPECT_EQ(echo["body"],
              "{\"grant_type\": \"refresh_token\", \"name\": \"Andr\\u00e9s \\ud83c\\udfae\", "
              "\"n\": [1, 2.0]}");
}

TEST_F(HttpClientTest, ErrorStatusIsAnAnswerNotATransportError) {
    const HttpResponse response = http_get(http("/status/401"));
    EXPECT_TRUE(response.answered());
    EXPECT_FALSE(response.ok());
    EXPECT_EQ(response.status, 401);
    EXPECT_EQ(response.body, "status 401");
    // Asked for in an odd spelling, because the lookup has to ignore case.
    EXPECT_EQ(response.header("x-PEER").value_or(""), "yes");
    EXPECT_EQ(response.failure_text(), "HTTP 401");

    const HttpResponse headers = http_get(http("/headers"));
    EXPECT_EQ(headers.header("X-One").value_or(""), "1");
    int cookies = 0;
    // Repeated headers must stay separate entries: each match adds 1, and two cookies folded into
    // one line would count as one.
    for (const auto& [name, value] : headers.headers) cookies += name == "Set-Cookie";
    EXPECT_EQ(cookies, 2);
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAsked) {
    const std::string to = "http://127.0.0.1:" + std::to_string(plain_->port()) + "/echo/landed";
    HttpRequest request;
    request.url = http("/redirect?to=" + to);
    // Sent with the default setting, which hands the 302 back; the same request is then repeated
    // with only the flag changed.
    const HttpResponse stay = http_request(request);
    EXPECT_EQ(stay.status, 302);
    EXPECT_EQ(stay.header("Location").value_or(""), to);

    request.follow_redirects = true;
    EXPECT_EQ(echo_of(http_request(request))["url"], "/echo/landed");
}

TEST_F(HttpClientTest, TransportFailuresCarryAText) {
    struct Case {
        std::string url;
        std::string expected;
    };
    // Each URL fails at a different step: connecting, the scheme, a missing scheme, an empty host,
    // and a port above 65535. The first case counts on nothing listening on port 1.
    const Case cases[] = {
        {"http://127.0.0.1:1/", "could not connect to 127.0.0.1:1"},
        {"ftp://127.0.0.1/file", "unsupported URL scheme 'ftp'"},
        {"127.0.0.1:80/path", "invalid URL (no scheme)"},
        {"http:///path", "invalid URL host"},
        {"http://127.0.0.1:99999/", "invalid URL port"},
    };
    for (const auto& c : cases) {
        const HttpResponse response = http_get(c.url);
        EXPECT_FALSE(response.answered()) << c.url;
        EXPECT_EQ(response.status, 0);
        EXPECT_EQ(response.error, c.expected) << c.url;
        EXPECT_EQ(response.failure_text(), c.expected);
    }
}

TEST_F(HttpClientTest, ReadTimeoutEndsTheWait) {
    const auto start = std::chrono::steady_clock::now();
    const HttpResponse response = http_get(http("/delay/4000"), {}, 600);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(response.answered());
    EXPECT_NE(response.error.find("timed out after 600 ms"), std::string::npos) << response.error;
    // The bound lies between the 600 ms limit and the peer's 4000 ms delay, so a client that
    // waited for the answer would fail here.
    EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
}

TEST_F(HttpClientTest, HttpsTrustsOnlyTheConfiguredAuthorities) {
    EnvGuard env;
    certs_->trust(env);
    // Has to come before the second trust call below, which replaces this authority instead of
    // adding to it.
    const Json echo = echo_of(http_post_json(https("/echo/tls"), Json::object()));
    EXPECT_EQ(echo["url"], "/echo/tls");
    EXPECT_EQ(echo["body"], "{}");

    // The peer whose certificate names another host is refused even though
    // its authority is trusted.
    wrong_name_->trust(env);
    const HttpResponse mismatch = http_get(https("/echo", tls_wrong_name_->port()));
    EXPECT_FALSE(mismatch.answered());
    // The text is checked too, because a refusal for an untrusted authority would look the same by
    // answered() alone.
    EXPECT_NE(mismatch.error.find("does not match the host name"), std::string::npos) << mismatch.error;

    // With another authority in the bundle the first peer is not trusted.
    const HttpResponse untrusted = http_get(https("/echo"));
    EXPECT_FALSE(untrusted.answered());
    EXPECT_NE(untrusted.error.find("not trusted"), std::string::npos) << untrusted.error;
}

TEST_F(HttpClientTest, WorksFromManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value, since the loop goes on changing it while the
        // threads run. The shared counter is atomic.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                // Different for every request, so an answer delivered to the wrong thread does not
                // count as good.
                const std::string target = "/echo/" + std::to_string(t) + "-" + std::to_string(i);
                const HttpResponse response = http_get(http(target));
                if (response.ok() && py_loads(response.body)["url"] == target) ++good;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // 8 threads with 5 requests each.
    EXPECT_EQ(good.load(), 40);
}

}  // namespace

}  // namespace stelvane
