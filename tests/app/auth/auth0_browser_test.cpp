// The authorize URL, its PKCE values and the pending-flow registry, with the
// system browser replaced by a recorder. No port is bound here.
#include "app/auth/auth0_browser.h"

#include <gtest/gtest.h>

#include <regex>

#include "app/auth/auth0_session.h"
#include "app/auth/auth_flows.h"
#include "app/auth/auth_settings.h"
#include "app/auth/pkce.h"
#include "base/log_capture.h"
#include "base/url_codec.h"
#include "platform/fake_url_opener.h"

namespace stelvane {

namespace {

// Builds authorize and logout addresses from fixed settings and compares them as raw text, then
// checks the PKCE helpers, the flow registry and the URL codec by themselves. The fixture hands
// its settings and a recording opener to process-wide setters, and a test that changes settings_
// hands it over again before building the next address. Building an authorize address leaves a
// flow in the registry, and the state in its query is the key that leads back to the verifier.
// Settings, opener, clock and registry outlive a test, so they are put back at its end.
class AuthorizeUrlTest : public testing::Test {
protected:
    void SetUp() override {
        settings_.auth0_domain = "tenant.example.com";
        // The space and the slash are there for the encoding checks: the authorize address must
        // carry this id as desk+top%2Fclient.
        settings_.auth0_client_id = "desk top/client";
        settings_.auth0_callback_uri = "http://127.0.0.1:8085/auth/callback";
        settings_.auth0_logout_return_to = "http://127.0.0.1:8085";
        settings_.api_host = "http://127.0.0.1:9";
        set_auth_settings(settings_);
        opener_ = std::make_shared<FakeUrlOpener>();
        set_url_opener(opener_);
        clear_auth_flows();
    }
    // Also resets the notifier and the clock, which SetUp does not set, so that nothing a test
    // installed reaches the next one in the same process.
    void TearDown() override {
        clear_auth_flows();
        set_auth_settings(std::nullopt);
        set_url_opener(nullptr);
        set_auth_notifier(nullptr);
        set_auth_flow_clock(nullptr);
    }

    AuthSettings settings_;
    std::shared_ptr<FakeUrlOpener> opener_;
};

// The query as (key, raw value) pairs, in order.
std::vector<std::pair<std::string, std::string>> raw_query(const std::string& url) {
    // Nothing is decoded here, because the tests compare the encoding itself.
    std::vector<std::pair<std::string, std::string>> out;
    // Without a '?' the whole text is parsed as the query, since npos + 1 wraps to 0.
    const std::string query = url.substr(url.find('?') + 1);
    std::size_t start = 0;
    while (start < query.size()) {
        std::size_t end = query.find('&', start);
        // The last pair has no '&' after it and runs to the end of the text; start then becomes
        // size + 1, which ends the loop.
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(start, end - start);
        const std::size_t eq = pair.find('=');
        // A pair without '=' becomes a key with an empty value, as substr(0, npos) takes the whole
        // pair: "a=1&b" gives (a, 1) and (b, "").
        out.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
        start = end + 1;
    }
    return out;
}

// The base64url alphabet without '=' padding. Form encoding leaves these characters as they are.
const std::regex kUrlSafe("^[A-Za-z0-9_-]+$");

TEST(Pkce, KnownS256VectorAndTheShapesOfFreshValues) {
    // RFC 7636, appendix B.
    EXPECT_EQ(code_challenge_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string verifier = make_code_verifier();
        const std::string state = make_oauth_state();
        EXPECT_EQ(verifier.size(), 128u);
        EXPECT_EQ(state.size(), 43u);
        // SHA-256 gives 256 bits whatever the verifier's length; at 6 bits a character that makes
        // 43 characters without padding.
        EXPECT_EQ(code_challenge_s256(verifier).size(), 43u);
        EXPECT_TRUE(std::regex_match(verifier, kUrlSafe)) << verifier;
        EXPECT_TRUE(std::regex_match(state, kUrlSafe)) << state;
        // insert reports false for a value already in the set, so the 50 states must all differ.
        EXPECT_TRUE(seen.insert(state).second);
    }
}

TEST_F(AuthorizeUrlTest, ParametersInOrderFormEncodedAndTheFlowRegistered) {
    const std::string url = build_auth0_authorize_url();
    ASSERT_EQ(url.rfind("https://tenant.example.com/authorize?", 0), 0u) << url;
    const auto query = raw_query(url);
    std::vector<std::string> keys;
    for (const auto& kv : query) keys.push_back(kv.first);
    // The checks below pick parameters by position, so this order is also the key to their
    // indices: 4 is the challenge, 6 the state, 7 the prompt.
    EXPECT_EQ(keys, (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "scope", "code_challenge",
                                              "code_challenge_method", "state", "prompt"}));
    EXPECT_EQ(query[0].second, "code");
    EXPECT_EQ(query[1].second, "desk+top%2Fclient");
    EXPECT_EQ(query[2].second, "http%3A%2F%2F127.0.0.1%3A8085%2Fauth%2Fcallback");
    EXPECT_EQ(query[3].second, "openid+profile+email+offline_access");
    EXPECT_EQ(query[5].second, "S256");
    EXPECT_EQ(query[7].second, "login+select_account");

    // The challenge is the S256 of the verifier registered under the state.
    const auto flow = find_auth_flow(query[6].second);
    ASSERT_TRUE(flow.has_value());
    EXPECT_EQ(code_challenge_s256(flow->verifier), query[4].second);
    EXPECT_TRUE(pkce_verifier_present());
    EXPECT_TRUE(opener_->urls().empty());  // building opens nothing

    // With an audience set, the address gains a ninth parameter after the eight above; the first
    // address, built without one, has no such key at all.
    settings_.auth0_audience = "https://api.example.com/";
    set_auth_settings(settings_);
    const auto with_audience = raw_query(build_auth0_authorize_url());
    ASSERT_EQ(with_audience.size(), 9u);
    EXPECT_EQ(with_audience[8],
              std::make_pair(std::string("audience"), std::string("https%3A%2F%2Fapi.example.com%2F")));
    // The second address's flow replaced the first one's.
    EXPECT_EQ(pending_auth_flow_count(), 1u);
    EXPECT_FALSE(find_auth_flow(query[6].second).has_value());
}

TEST_F(AuthorizeUrlTest, AnUnconfiguredProviderOpensNothingAndRegistersNothing) {
    for (const char* missing : {"domain", "client"}) {
        SCOPED_TRACE(missing);
        // Each round starts from a copy of the complete settings and empties one field, which
        // shows that either one missing is enough to refuse.
        AuthSettings s = settings_;
        (std::string(missing) == "domain" ? s.auth0_domain : s.auth0_client_id).clear();
        set_auth_settings(s);
        LogCapture logs;
        EXPECT_FALSE(open_auth0_login_in_browser());
        EXPECT_TRUE(logs.contains(LogLevel::Error, "[AUTH0] Auth0 no configurado"));
        EXPECT_EQ(pending_auth_flow_count(), 0u);
        EXPECT_TRUE(opener_->urls().empty());
        EXPECT_FALSE(auth0_is_configured());
        open_auth0_federated_logout();
        EXPECT_TRUE(opener_->urls().empty());
        // The one record is the login's error, so the logout that followed was refused without a
        // log line.
        EXPECT_TRUE(logs.records().size() == 1u) << logs.dump();
    }
}

TEST_F(AuthorizeUrlTest, FederatedLogoutEncodesTheReturnAddressFully) {
    // The space shows which quoting the return address gets: %20 here, where the authorize query
    // would write '+'. Its slashes and colons are escaped as well.
    settings_.auth0_logout_return_to = "http://127.0.0.1:8085/a b";
    set_auth_settings(settings_);
    LogCapture logs;
    open_auth0_federated_logout();
    ASSERT_EQ(opener_->urls().size(), 1u);
    EXPECT_EQ(opener_->urls()[0],
              "https://tenant.example.com/v2/logout?client_id=desk top/client"
              "&returnTo=http%3A%2F%2F127.0.0.1%3A8085%2Fa%20b&federated");
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[AUTH0] Opening federated logout in system browser"));
}

TEST(AuthFlows, RegistryRules) {
    double now = 1000.0;
    // The clock reads the local `now` by reference, so assigning to it moves time. It has to be
    // removed before this function returns, or later calls would read a dead variable.
    set_auth_flow_clock([&now] { return now; });
    clear_auth_flows();

    // Re-registering a state keeps one record with the newer verifier and time.
    register_auth_flow("s1", "v1");
    now = 1500.0;
    register_auth_flow("s1", "v1b");
    EXPECT_EQ(pending_auth_flow_count(), 1u);
    EXPECT_EQ(find_auth_flow("s1")->verifier, "v1b");
    EXPECT_EQ(find_auth_flow("s1")->created_at, 1500.0);
    // Another state replaces it: one sign-in is open at a time.
    register_auth_flow("s2", "v2");
    EXPECT_EQ(pending_auth_flow_count(), 1u);
    EXPECT_FALSE(find_auth_flow("s1").has_value());
    EXPECT_EQ(find_auth_flow("s2")->verifier, "v2");

    // Exactly 900 s old is kept; older is pruned.
    now = 2400.0;
    // s2 was registered at 1500, so its age is 900 now and 900.5 at the next prune.
    _prune_expired_flows();
    EXPECT_EQ(pending_auth_flow_count(), 1u);
    now = 2400.5;
    _prune_expired_flows();
    EXPECT_EQ(pending_auth_flow_count(), 0u);

    // The last verifier alone opens no flow; an empty state never matches.
    set_pkce_verifier("lonely");
    // The last verifier is held apart from the registry: it is present here while no flow is
    // pending, and clear_auth_flows forgets it too.
    EXPECT_TRUE(pkce_verifier_present());
    EXPECT_FALSE(find_auth_flow("lonely").has_value());
    EXPECT_FALSE(find_auth_flow("").has_value());
    remove_auth_flow("never-there");
    clear_auth_flows();
    EXPECT_FALSE(pkce_verifier_present());
    set_auth_flow_clock(nullptr);
}

TEST(UrlCodec, PythonCompatibleQuotingAndQueryParsing) {
    struct Quote {
        std::string in, quote, quote_plus;
    };
    // Only the space tells the two quotings apart. Other text is escaped byte by byte in UTF-8, so
    // the euro sign becomes three escapes.
    for (const Quote& q : std::vector<Quote>{
             {"a b", "a%20b", "a+b"},
             {"-._~", "-._~", "-._~"},
             {"http://x/y?z=1&w", "http%3A%2F%2Fx%2Fy%3Fz%3D1%26w", "http%3A%2F%2Fx%2Fy%3Fz%3D1%26w"},
             {"ñ€", "%C3%B1%E2%82%AC", "%C3%B1%E2%82%AC"},
             {"+", "%2B", "%2B"},
         }) {
        EXPECT_EQ(url_quote(q.in), q.quote) << q.in;
        EXPECT_EQ(url_quote_plus(q.in), q.quote_plus) << q.in;
        // A literal '+' survives the round trip because quoting has already turned it into %2B.
        EXPECT_EQ(url_unquote_plus(q.quote_plus), q.in);
    }
    // Malformed escapes stay as written: "zz" is not hexadecimal and "%4" is one digit short.
    EXPECT_EQ(url_unquote("%zz%4"), "%zz%4");
    EXPECT_EQ(url_unquote("%ff"), "\xEF\xBF\xBD");  // invalid UTF-8 replaced
    EXPECT_EQ(url_unquote("a+b"), "a+b");

    // Seven pieces go in and four come out. The empty piece, "b=" and "c" are dropped for having
    // no value, while "=v" stays with an empty key. Escapes are decoded after the split, so the
    // %26 inside d does not cut it in two.
    const QueryPairs pairs = parse_qsl("a=1&&b=&c&a=2&d=x+y%26z&=v");
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[0], std::make_pair(std::string("a"), std::string("1")));
    EXPECT_EQ(pairs[1], std::make_pair(std::string("a"), std::string("2")));
    EXPECT_EQ(pairs[2], std::make_pair(std::string("d"), std::string("x y&z")));
    EXPECT_EQ(pairs[3], std::make_pair(std::string(""), std::string("v")));
    // A repeated key gives its first value; a key whose pair was dropped gives null.
    EXPECT_EQ(*first_query_value(pairs, "a"), "1");
    EXPECT_EQ(first_query_value(pairs, "b"), nullptr);
}

}  // namespace

}  // namespace stelvane
