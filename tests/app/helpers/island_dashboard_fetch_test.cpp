// ctest: TIMEOUT 120
// The session dashboard fetch against an express stand-in for the backend's
// two dashboards: the requests on the wire, the failures and what each logs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/helpers/island_dashboard_fetch.h"
#include "base/json.h"
#include "base/log_capture.h"
#include "net/node_peer.h"

namespace stelvane {

namespace {

// rawMetricsFrom repeats the cursor that the first test sends, which is what makes the result an
// append. The single raw row is a minute later and supplies the next cursor.
const Json kAudience = Json::parse(R"({
  "session": {"streamId": "stream-1", "startedAt": "2026-05-31T18:00:00Z", "status": "active"},
  "bucket": "5m", "summary": {"currentViewers": 120, "followerGrowth": 7},
  "series": [{"t": "2026-05-31T18:00:00Z", "viewers": 100, "activeChatters": 25, "chatVolume": 10}],
  "rawMetrics": [{"timestamp": "2026-07-21T12:12:00Z", "viewers": 9, "engagementPercentage": 1.5}],
  "rawMetricsFrom": "2026-07-21T12:11:00Z"})");
const Json kRevenue = Json::parse(R"({"summary": {"raids": 4}, "series": []})");

// Runs the fetch against a real HTTP server in a Node process. Tests send it commands that set the
// answer for a path, and it reports back in JSON lines: an "ack" for a command and a "request" for
// each call it receives.
class DashboardFetchTest : public ::testing::Test {
public:
    // Creates a fresh peer with good answers for both dashboards, so a test only overrides the
    // path it cares about. One test calls this again by hand, which replaces the peer and forgets
    // the earlier requests.
    void SetUp() override {
        peer = std::make_unique<NodePeer>("backend/dashboard_api.js");
        ASSERT_GT(peer->wait_listening(), 0);
        answer({{"path", "/api/audience/dashboard"}, {"json", kAudience}});
        answer({{"path", "/api/revenue/dashboard"}, {"json", kRevenue}});
    }

    void answer(Json cmd) {
        cmd["cmd"] = "answer";
        // Earlier acks are counted before the command goes out. Counting afterwards could include
        // this command's own ack, and the wait would then look for one that never comes.
        const std::size_t acks = peer->count([](const Json& j) { return j.value("type", "") == "ack"; });
        peer->command(cmd);
        // The n-th ack follows the n-th command.
        std::size_t seen = 0;
        ASSERT_TRUE(peer->wait_for([&](const Json& j) { return j.value("type", "") == "ack" && ++seen > acks; }));
    }

    // Takes what has been read so far, in order of arrival, without waiting.
    std::vector<Json> requests() const {
        std::vector<Json> out;
        for (const Json& l : peer->lines())
            if (l.value("type", "") == "request") out.push_back(l);
        return out;
    }

    // The peer writes each request's line before it answers, but our reader
    // of its output may trail the answer.
    std::vector<Json> requests_after(std::size_t n) const {
        std::size_t seen = 0;
        // The result of the wait is ignored on purpose: after five seconds the lines at hand are
        // returned, and the caller's size check reports the shortfall.
        peer->wait_for([&](const Json& j) { return j.value("type", "") == "request" && ++seen >= n; }, 5000);
        return requests();
    }

    std::unique_ptr<NodePeer> peer;
};

}  // namespace

// The base address gets two surplus slashes, yet the requested URLs have a single one, so trailing
// slashes must be removed before the path is added. The cursor goes to the audience dashboard
// only, with its colons escaped as %3A.
TEST_F(DashboardFetchTest, AudienceWithTheCursorThenRevenueWithTheHeaders) {
    const auto out = fetch_session_dashboard(peer->http_url() + "//", std::string("tok-1"), "2026-07-21T12:11:00Z");
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->at("audience").contains("metricSeriesAppend"));
    EXPECT_EQ(out->at("metricSeriesCursor"), "2026-07-21T12:12:00Z");
    EXPECT_EQ(out->at("revenue").at("raids"), 4);
    const auto reqs = requests_after(2);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0]["url"], "/api/audience/dashboard?range=session&rawMetricsSince=2026-07-21T12%3A11%3A00Z");
    EXPECT_EQ(reqs[1]["url"], "/api/revenue/dashboard?range=session");
    for (const Json& r : reqs) {
        EXPECT_EQ(r["authorization"], "Bearer tok-1");
        EXPECT_EQ(r["ua"], "StelvaneDesktop/IslandDashboard");
        EXPECT_EQ(r["accept"], "application/json");
    }
}

// A missing token, an empty token, a missing base and a base made only of slashes all end the
// fetch before any request. Being signed out is an ordinary state here, so the log must stay empty
// too.
TEST_F(DashboardFetchTest, WithoutTokenOrBaseNothingIsAskedOrLogged) {
    LogCapture logs;
    EXPECT_FALSE(fetch_session_dashboard(peer->http_url(), std::nullopt).has_value());
    EXPECT_FALSE(fetch_session_dashboard(peer->http_url(), std::string()).has_value());
    EXPECT_FALSE(fetch_session_dashboard(std::string("///"), std::string("t")).has_value());
    EXPECT_FALSE(fetch_session_dashboard(std::nullopt, std::string("t")).has_value());
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(logs.records().empty()) << logs.dump();
}

// The audience dashboard is asked first and a failure there ends the fetch. That is why audience
// cases expect one request and revenue cases two.
TEST_F(DashboardFetchTest, FailuresGiveNoneAndTheirLogLine) {
    struct Case {
        const char* what;
        Json answer;  // for the path named inside
        LogLevel level;
        std::string message;  // substring
        std::size_t requests;
    };
    // An HTTP status that is not a success is logged as a warning, while a body that cannot be
    // used is an error. The redirect to another host is not followed; it surfaces as a plain HTTP
    // 302, so the token does not leave with it.
    const std::vector<Case> cases = {
        {"401 on audience",
         {{"path", "/api/audience/dashboard"}, {"status", 401}, {"json", {{"error", "no"}}}},
         LogLevel::Warning,
         "[ISLAND_DASHBOARD] HTTP 401 fetching session dashboards",
         1},
        {"500 on revenue",
         {{"path", "/api/revenue/dashboard"}, {"status", 500}, {"json", {{"error", "no"}}}},
         LogLevel::Warning,
         "[ISLAND_DASHBOARD] HTTP 500 fetching session dashboards",
         2},
        {"a list body",
         {{"path", "/api/audience/dashboard"}, {"json", Json::array({1, 2})}},
         LogLevel::Error,
         "[ISLAND_DASHBOARD] unexpected error: dashboard response must be a JSON object",
         1},
        {"not UTF-8",
         {{"path", "/api/audience/dashboard"}, {"raw", "eyJhIjogIv8ifQ=="}},  // {"a": "\xff"}
         LogLevel::Error,
         "[ISLAND_DASHBOARD] unexpected error:",
         1},
        {"not JSON",
         {{"path", "/api/revenue/dashboard"}, {"raw", "bm90IGpzb24="}},
         LogLevel::Error,
         "[ISLAND_DASHBOARD] unexpected error:",
         2},
        {"a redirect to another host keeps the token at home",
         {{"path", "/api/audience/dashboard"}, {"status", 302}, {"location", "http://127.0.0.2:9/steal"}},
         LogLevel::Warning,
         "[ISLAND_DASHBOARD] HTTP 302 fetching session dashboards",
         1},
    };
    for (const auto& c : cases) {
        // Every case needs its own peer: an overridden answer or a recorded request left from the
        // previous case would spoil the counts below.
        SetUp();
        answer(c.answer);
        // Opened inside the loop, after the setup, so a line logged by an earlier case can't
        // satisfy this one.
        LogCapture logs;
        EXPECT_FALSE(fetch_session_dashboard(peer->http_url(), std::string("tok"), Json()).has_value()) << c.what;
        bool found = false;
        for (const auto& r : logs.records())
            found = found || (r.level == c.level && r.message.find(c.message) != std::string::npos);
        EXPECT_TRUE(found) << c.what << "\n" << logs.dump();
        EXPECT_EQ(requests_after(c.requests).size(), c.requests) << c.what;
    }
}

// A relative redirect stays on the same host, so it is followed and keeps the token. The three
// requests are the original audience path, its new path and then revenue.
TEST_F(DashboardFetchTest, ARedirectWithinTheBackendIsFollowed) {
    answer({{"path", "/api/audience/dashboard"}, {"status", 307}, {"location", "/api/audience/v2?range=session"}});
    answer({{"path", "/api/audience/v2"}, {"json", kAudience}});
    const auto out = fetch_session_dashboard(peer->http_url(), std::string("tok"));
    ASSERT_TRUE(out.has_value());
    const auto reqs = requests_after(3);
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[1]["path"], "/api/audience/v2");
    EXPECT_EQ(reqs[1]["authorization"], "Bearer tok");
}

// A refused connection has its own log prefix, separate from HTTP failures and unexpected errors.
TEST_F(DashboardFetchTest, NetworkErrorWhenNothingListens) {
    LogCapture logs;
    EXPECT_FALSE(fetch_session_dashboard(std::string("http://127.0.0.1:9"), std::string("tok")).has_value());
    EXPECT_TRUE(logs.contains_substring("[ISLAND_DASHBOARD] network error: ")) << logs.dump();
}

// The answer is held back for 13 seconds, longer than the fetch is willing to wait.
TEST_F(DashboardFetchTest, AnAnswerSlowerThanTheTimeOutIsAnUnexpectedError) {
    answer({{"path", "/api/audience/dashboard"}, {"delay", 13000}, {"json", kAudience}});
    LogCapture logs;
    // The steady clock is used because a change of the system time during the wait would distort
    // the measurement.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(fetch_session_dashboard(peer->http_url(), std::string("tok")).has_value());
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The window from 11.5 to 13.0 seconds shows that the fetch gave up by itself: returning
    // earlier would mean another failure, and later would mean that it had waited for the answer.
    EXPECT_GE(took, 11.5);
    EXPECT_LT(took, 13.0);
    bool found = false;
    for (const auto& r : logs.records())
        found = found || (r.level == LogLevel::Error && r.message.find("[ISLAND_DASHBOARD] unexpected error:") == 0);
    EXPECT_TRUE(found) << logs.dump();
    // Revenue is not asked after the audience request has timed out.
    EXPECT_EQ(requests_after(1).size(), 1u);
}

}  // namespace stelvane
