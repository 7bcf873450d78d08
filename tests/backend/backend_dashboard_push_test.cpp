// The session dashboard push: guards, the 60-second throttle, the metric
// cursor and the island gates, with the fetch replaced by a recording fake
// and the client's clock moved by hand.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backend/backend_test_support.h"
#include "backend/program_event_handlers.h"
#include "backend/simple_websocket_client.h"
#include "support/file_environment.h"
#include "support/wait.h"

namespace stelvane {

namespace {

STELVANE_FILE_ENVIRONMENT(new BackendTestFolders);

class DashboardPushTest : public ::testing::Test {
public:
    void SetUp() override {
        BackendClientEnvironment env;
        env.handlers = make_program_event_handlers();
        env.clock = [this] { return now; };
        client = std::make_unique<SimpleWebSocketClient>(std::string("tok"), std::nullopt, view, Json(), env);
        client->core().dashboard().set_fetcher(
            [this](const std::string& base, const std::string& token, const Json& cursor) -> std::optional<Json> {
                asked.push_back(cursor);
                bases.push_back(base + " " + token);
                if (while_fetching) while_fetching();
                if (fail) return std::nullopt;
                return Json{{"session", {{"streamId", "s1"}}},
                            {"audience", {{"series", Json::array({1, 2, 3})}}},
                            {"metricSeriesCursor", next_cursor}};
            });
        state().set_current_stream_id(std::string("s1"));
    }

    BackendHandlerState& state() { return client->core().handler_state(); }
    void push(bool force = false) { client->core().dashboard()._push_island_dashboard(force); }
    std::size_t pushed() { return view->log.of("island").size(); }

    double now = 1000.0;
    bool fail = false;
    std::function<void()> while_fetching;  // runs inside the fetch, as another thread would meanwhile
    Json next_cursor = "2026-07-21T12:11:00Z";
    std::vector<Json> asked;
    std::vector<std::string> bases;
    std::shared_ptr<RecordingView> view = std::make_shared<RecordingView>();
    std::unique_ptr<SimpleWebSocketClient> client;
};

}  // namespace

TEST_F(DashboardPushTest, ThrottleAndCursor) {
    push();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], Json());
    EXPECT_EQ(bases[0], "https://api.example.test tok");
    ASSERT_TRUE(wait_until([&] { return pushed() == 1; }));
    const auto event = view->log.of("island")[0];
    EXPECT_EQ(event.event, "update-dashboard-params");
    EXPECT_EQ(event.payload["dashboard"]["metricSeriesCursor"], "2026-07-21T12:11:00Z");
    EXPECT_EQ(state()._last_dashboard_push_at(), 1000.0);

    now += 59;
    push();
    EXPECT_EQ(asked.size(), 1u);  // throttled
    now += 1;
    next_cursor = Json();  // a delta without new rows
    push();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], "2026-07-21T12:11:00Z");
    now += 60;
    push();
    EXPECT_EQ(asked.at(2), "2026-07-21T12:11:00Z");  // the cursor stayed

    // Forced: at once, and the full snapshot.
    push(true);
    EXPECT_EQ(asked.at(3), Json());
    // Another stream: no cursor, and it becomes the cursor's stream.
    next_cursor = "c-s2";
    state().set_current_stream_id(std::string("s2"));
    now += 60;
    push();
    EXPECT_EQ(asked.at(4), Json());
    EXPECT_EQ(state()._dashboard_metric_cursor_stream_id(), "s2");
    EXPECT_EQ(state()._dashboard_metric_cursor(), "c-s2");
}

TEST_F(DashboardPushTest, AFailedFetchLeavesTheThrottleSoTheNextPushFetchesAgain) {
    fail = true;
    push();
    EXPECT_EQ(state()._last_dashboard_push_at(), 0.0);
    now += 1;
    push();
    EXPECT_EQ(asked.size(), 2u);
    process_events_for(50);
    EXPECT_EQ(pushed(), 0u);
}

TEST_F(DashboardPushTest, GuardsAndGatesMakeNoRequest) {
    struct Case {
        const char* what;
        std::function<void(DashboardPushTest&)> arrange;
    };
    const std::vector<Case> cases = {
        {"detached", [](DashboardPushTest& t) { t.state().set_manual_stream_detached(true); }},
        {"no stream", [](DashboardPushTest& t) { t.state().set_current_stream_id(std::nullopt); }},
        {"no token", [](DashboardPushTest& t) { t.client->core().connection().set_jwt_token(std::string()); }},
        // The island would drop the event: the rows must not be spent on it.
        {"interview", [](DashboardPushTest& t) { t.client->core().handoff().set_interview_flow_active(true); }},
        {"manual idle", [](DashboardPushTest& t) { t.client->core().handoff().set_island_block_injections(true); }},
    };
    for (const auto& c : cases) {
        SetUp();
        c.arrange(*this);
        asked.clear();
        push(true);
        push(false);
        EXPECT_TRUE(asked.empty()) << c.what;
        EXPECT_EQ(state()._last_dashboard_push_at(), 0.0) << c.what;
    }
}

TEST_F(DashboardPushTest, ClearForgetsTheCursorAndTellsTheIsland) {
    push();
    client->core().dashboard()._clear_island_dashboard();
    EXPECT_EQ(state()._dashboard_metric_cursor(), Json());
    EXPECT_EQ(state()._dashboard_metric_cursor_stream_id(), std::nullopt);
    ASSERT_TRUE(wait_until([&] { return pushed() == 2; }));
    EXPECT_EQ(view->log.of("island")[1].payload, (Json{{"clear", true}}));
    EXPECT_EQ(state()._last_dashboard_push_at(), 1000.0);
}

// The fetch takes its time; the stream may end, or another begin, before it
// returns. What was fetched then describes a stream the island no longer shows.
TEST_F(DashboardPushTest, ADashboardFetchedForAStreamThatEndedMeanwhileIsNotPushed) {
    struct Case {
        const char* what;
        std::optional<std::string> stream_after;
    };
    const Case cases[] = {{"ended", std::nullopt}, {"another stream", std::string("s2")}};
    for (const Case& c : cases) {
        state().set_current_stream_id(std::string("s1"));
        while_fetching = [&] { state().set_current_stream_id(c.stream_after); };
        const std::size_t fetches = asked.size();
        push(true);
        EXPECT_EQ(asked.size(), fetches + 1) << c.what;
        EXPECT_EQ(state()._last_dashboard_push_at(), 0.0) << c.what;
    }
    // The same fetch with the stream still on is pushed, and is the only push.
    while_fetching = nullptr;
    state().set_current_stream_id(std::string("s1"));
    push(true);
    ASSERT_TRUE(wait_until([&] { return pushed() >= 1; }));
    process_events_for(50);
    EXPECT_EQ(pushed(), 1u);
    EXPECT_EQ(state()._last_dashboard_push_at(), 1000.0);
}

}  // namespace stelvane
