// ctest: TIMEOUT 180
// The backend client's stream, card, engagement and interview handling
// against the real Node socket.io 4.8 server: events sent by the server reach
// the overlay's view as island events, in order, and what the client sends
// back arrives on the server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "backend/backend_test_support.h"
#include "backend/program_event_handlers.h"
#include "backend/simple_websocket_client.h"
#include "base/log_capture.h"
#include "net/node_peer.h"
#include "support/file_environment.h"
#include "support/wait.h"

namespace stelvane {

namespace {

STELVANE_FILE_ENVIRONMENT(new BackendTestFolders);

// Waits in the client shrink by this factor, while the timeouts of the tests' own waits are real
// milliseconds. A card shown for 20 s takes 200 ms.
constexpr double kScale = 0.01;  // one second of the client's time is 10 ms

// Gives each test its own Node server and a client that is already connected to it. The view is a
// recorder, but the event handlers are the program's own, so a server event runs through the real
// handling before it is logged.
class BackendStreamEventsTest : public ::testing::Test {
public:
    void SetUp() override {
        server = std::make_unique<NodePeer>("realtime/server.js");
        // The server has to listen before the client is made, because make_client takes the
        // server's URL for both the API and the realtime host.
        ASSERT_GT(server->wait_listening(), 0);
        client = make_client();
        // Replaces the dashboard fetch before connecting, so that no push can use another one. It
        // notes the cursor it was given and answers with a small snapshot whose own cursor, "c1",
        // can be recognised in the island payload.
        client->core().dashboard().set_fetcher([this](const std::string&, const std::string&, const Json& cursor) {
            fetches.add(Call{"fetch", "", cursor});
            return std::optional<Json>(Json{{"session", {{"streamId", "s"}}}, {"metricSeriesCursor", "c1"}});
        });
        QObject::connect(client.get(), &SimpleWebSocketClient::stream_id_changed, client.get(),
                         [this](const Json& id) { streams.push_back(id); });
        ASSERT_TRUE(client->connect());
        // The status request is part of the traffic that follows a connect. Waiting for it before
        // clearing the log keeps the island events of connecting out of the counts the tests make.
        ASSERT_TRUE(server->wait_for([](const Json& j) { return j.value("event", "") == "request:status"; }));
        view->log.clear();
    }

    std::unique_ptr<SimpleWebSocketClient> make_client() {
        BackendClientEnvironment env;
        env.api_host = server->http_url();
        env.handlers = make_program_event_handlers();
        env.time_scale = kScale;
        env.probe_timeout_ms = 3000;
        env.me_timeout_ms = 5000;
        return std::make_unique<SimpleWebSocketClient>(std::string("good-token"), server->http_url(), view, Json(),
                                                       env);
    }

    // The payload is wrapped in a one-element array because the server's emit command takes a list
    // of arguments. The event then travels over a real socket, so a test must wait for its effect.
    void server_emit(const std::string& event, const Json& payload) {
        server->command({{"cmd", "emit"}, {"event", event}, {"args", Json::array({payload})}});
    }

    // The island events of these handlers; the producer conversation's own
    // (its view reset on a new stream) are another room's.
    std::vector<Call> island_calls() const {
        std::vector<Call> out;
        for (const auto& c : view->log.of("island"))
            if (c.event.rfind("conversation:", 0) != 0) out.push_back(c);
        return out;
    }
    std::vector<std::string> island_names() const {
        std::vector<std::string> names;
        for (const auto& c : island_calls()) names.push_back(c.event);
        return names;
    }
    // Succeeds on n or more events, so it only tells when to look. The exact comparison of names
    // or payloads that follows is what catches a surplus event.
    bool wait_island_count(std::size_t n, int timeout_ms = 10000) {
        return wait_until([&] { return island_calls().size() >= n; }, timeout_ms);
    }
    // Collects the first argument of each matching event that reached the server, or null for an
    // event without arguments. The lines go back to the server's start and are not emptied by
    // clearing the view's log, so counts keep growing through a test.
    std::vector<Json> received(const std::string& event) const {
        std::vector<Json> out;
        for (const Json& l : server->lines())
            if (l.value("type", "") == "event" && l.value("event", "") == event)
                out.push_back(l["args"].empty() ? Json() : l["args"][0]);
        return out;
    }
    bool wait_received(const std::string& event, std::size_t n, int timeout_ms = 10000) {
        return wait_until([&] { return received(event).size() >= n; }, timeout_ms);
    }

    std::unique_ptr<NodePeer> server;
    std::shared_ptr<RecordingView> view = std::make_shared<RecordingView>();
    std::unique_ptr<SimpleWebSocketClient> client;
    std::vector<Json> streams;
    CallLog fetches;
};

// The smallest status the tests need for a stream that is live: connected, an active stream id,
// and a stream object with the status "live".
Json live_status(const std::string& stream) {
    return {{"connected", true},
            {"twitchUserId", "u1"},
            {"activeStreamId", stream},
            {"activeStream", {{"status", "live"}, {"startedAt", "2026-05-31T18:00:00Z"}}}};
}

}  // namespace

TEST_F(BackendStreamEventsTest, StatusAndStreamEventsMoveTheIslandInOrder) {
    // With a completed interview on record, a live stream goes straight to the compact view.
    // Without it the interview would start by itself, as a later test shows.
    client->core().handler_state().set_wizard_completed_at("2026-01-01T00:00:00Z");
    server_emit("status:response", live_status("s1"));
    ASSERT_TRUE(wait_island_count(3));  // set-online, set-compact, the dashboard
    // The viewers request is the one waited for; the engagement request is then read without a
    // wait of its own, which relies on it being sent first.
    ASSERT_TRUE(wait_received("request:viewers", 1));
    EXPECT_EQ(received("request:engagement").at(0), (Json{{"streamId", "s1"}}));
    EXPECT_EQ(received("request:viewers").at(0), (Json{{"streamId", "s1"}}));
    EXPECT_EQ(island_names(), (std::vector<std::string>{"set-online", "set-compact", "update-dashboard-params"}));
    EXPECT_EQ(island_calls()[2].payload["dashboard"]["metricSeriesCursor"], "c1");
    EXPECT_EQ(fetches.of("fetch").at(0).payload, Json());  // a forced push asks for the full snapshot
    ASSERT_TRUE(wait_until([&] { return streams.size() == 1; }));
    EXPECT_EQ(streams[0], "s1");

    // The same stream again: the island events and requests repeat, no new announcement.
    view->log.clear();
    server_emit("status:response", live_status("s1"));
    // Two in total, counting the one from the first status, since the server's record was not
    // cleared.
    ASSERT_TRUE(wait_received("request:viewers", 2));
    ASSERT_TRUE(wait_island_count(3));

    view->log.clear();
    server_emit("stream:inactive", {{"timestamp", 1}});
    ASSERT_TRUE(wait_island_count(3));
    // The dashboard is cleared before the island goes offline, and the end of the stream is
    // announced as a null id.
    EXPECT_EQ(island_names(), (std::vector<std::string>{"update-dashboard-params", "set-offline", "set-compact-idle"}));
    EXPECT_EQ(island_calls()[0].payload, (Json{{"clear", true}}));
    ASSERT_TRUE(wait_until([&] { return streams.size() == 2; }));
    EXPECT_EQ(streams[1], Json());

    view->log.clear();
    server_emit("stream:active", {{"streamId", "s2"}, {"startedAt", "x"}});
    ASSERT_TRUE(wait_island_count(3));
    EXPECT_EQ(island_names(), (std::vector<std::string>{"set-online", "set-compact", "update-dashboard-params"}));
    ASSERT_TRUE(wait_until([&] { return streams.size() == 3; }));
    EXPECT_EQ(streams[2], "s2");

    // An error for another stream changes nothing; one without a stream id ends the current one.
    view->log.clear();
    // Both errors are sent before the check. Had the first one also ended stream s2, the island
    // would show more than the single pair of events compared below.
    server_emit("stream:error", {{"streamId", "other"}, {"message", "m"}});
    server_emit("stream:error", {{"streamId", nullptr}});
    ASSERT_TRUE(wait_island_count(2));
    EXPECT_EQ(island_names(), (std::vector<std::string>{"set-offline", "set-compact-idle"}));
    ASSERT_TRUE(wait_until([&] { return streams.size() == 4; }));
    EXPECT_EQ(client->core().handler_state().current_stream_id(), std::nullopt);

    view->log.clear();
    // No stream is current any more, yet a disconnected status pushes the offline pair again.
    server_emit("status:response", {{"connected", false}});
    ASSERT_TRUE(wait_island_count(2));
    EXPECT_EQ(island_names(), (std::vector<std::string>{"set-offline", "set-compact-idle"}));
}

TEST_F(BackendStreamEventsTest, ServerCaptureStateEndsTheLocalLiveStateAndReconnectReannounces) {
    auto& state = client->core().handler_state();
    client->core().handler_state().set_wizard_completed_at("done");
    server_emit("stream:active", {{"streamId", "s1"}});
    ASSERT_TRUE(wait_until([&] { return streams.size() == 1; }));
    // Marks a local capture as running, so that the server's word about its end has something to
    // switch off.
    state.set_capture_session_active(true);
    // These three differ in one respect each: a status that is no end, an end for another stream
    // given under "state" in capitals, and an end for the current stream. The last one matches
    // both in status and in stream.
    server_emit("stream:capture:state", {{"status", "reconnecting"}, {"streamId", "s1"}});
    server_emit("stream:capture:state", {{"state", "DISCONNECTED"}, {"streamId", "another"}});
    server_emit("stream:capture:state", {{"status", "disconnected"}, {"streamId", "s1"}});
    ASSERT_TRUE(wait_until([&] { return streams.size() == 2; }));
    EXPECT_FALSE(state.capture_session_active());
    EXPECT_EQ(state.current_stream_id(), std::nullopt);

    // A capture still running after the socket came back is announced to the backend.
    state.set_capture_session_active(true);
    // The current stream id was cleared above, so the announcement has to take its id from the
    // pending activation.
    client->core().stream_lifecycle().mark_stream_activation_pending(std::string("pending-1"));
    client->core().stream_lifecycle()._restore_capture_state_after_connect();
    ASSERT_TRUE(wait_received("stream:capture:state", 1));
    // The server's record holds what the client sent, not the events the server emitted under the
    // same name, so the first entry is the client's announcement.
    const Json sent = received("stream:capture:state").at(0);
    EXPECT_EQ(sent["streamId"], "pending-1");
    EXPECT_EQ(sent["state"], "CONNECTED");
    EXPECT_EQ(sent["attempt"], 0);
    EXPECT_TRUE(sent["timestamp"].is_number_integer());
}

TEST_F(BackendStreamEventsTest, CardsAreShownInOrderAfterTheirDelayAndAcknowledged) {
    const std::string long_text(400, 'x');  // 20 s on the island
    server_emit("nba:received",
                {{"nba", {{"id", "card-1"}, {"message", long_text}, {"streamId", "s1"}, {"title", "T"}}}});
    // Has the id of a card already taken in, so it is neither shown nor acknowledged: three cards
    // are sent and two acknowledgements come back.
    server_emit("nba:received", {{"nba", {{"id", "card-1"}, {"message", "again"}}}});
    // The delay of 3 s is 30 ms here and ends long before the first card's 200 ms, so the queue,
    // not the delay, decides when this card appears. Its display value is matched despite the
    // capitals and the trailing space.
    server_emit("nba:received",
                {{"delayApplied", 3}, {"nba", {{"id", "card-2"}, {"message", "short"}, {"display", "JACKPOT "}}}});
    ASSERT_TRUE(wait_received("nba:acknowledged", 2, 20000));
    const auto acks = received("nba:acknowledged");
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[0]["nbaId"], "card-1");
    EXPECT_EQ(acks[0]["streamId"], "s1");
    // In an ISO date and time the "T" follows the ten characters of the date, so its index is 10.
    EXPECT_TRUE(acks[0]["timestamp"].get<std::string>().find('T') == 10u);
    EXPECT_EQ(acks[1]["nbaId"], "card-2");
    EXPECT_EQ(acks[1]["streamId"], "unknown");

    // The acknowledgement leaves before the island events reach the UI thread.
    std::vector<Call> marquee;
    const Call* first = nullptr;
    const Call* second = nullptr;
    // The pointers refer to elements of marquee, which is replaced on every pass. They are
    // therefore reset and looked up again each time, and stay valid afterwards because marquee is
    // not touched again.
    ASSERT_TRUE(wait_until([&] {
        marquee = island_calls();
        first = second = nullptr;
        for (const auto& c : marquee) {
            if (c.event == "activate-marquee") first = &c;
            if (c.event == "activate-jackpot") second = &c;
        }
        return first && second;
    }));
    EXPECT_EQ(first->payload["marqueeDuration"], 20.0);
    EXPECT_EQ(first->payload["marqueeTitle"], "T");
    EXPECT_EQ(second->payload["jackpotBody"], "short");
    // The second waits for the first's 20 s plus the 0.25 s hand-off (scaled).
    const double gap = std::chrono::duration<double>(second->at - first->at).count();
    // 20.25 s scale to 202.5 ms, and the factor 0.95 lowers the bound to about 192 ms to allow for
    // timer inaccuracy. There is no upper bound, so a slow machine does not fail the test.
    EXPECT_GE(gap, 20.25 * kScale * 0.95);
    // Counts cards as they arrive, including the refused duplicate.
    EXPECT_EQ(client->core().connection().nba_count(), 3);
    // A copy of a card already shown is refused, also after a disconnect.
    client->disconnect();
    client->core().cards()._on_nba({{"id", "card-1"}, {"message", "m"}});
    EXPECT_EQ(client->core().cards()._nba_display_queue().pending_count(), 0);
}

TEST_F(BackendStreamEventsTest, ACardTheIslandCannotShowIsNeitherAcknowledgedNorForgottenByTheBackend) {
    auto& handoff = client->core().handoff();
    // While the interview flow is active the island refuses cards, which is how this test gets a
    // card that is received but can't be shown.
    handoff.set_interview_flow_active(true);
    server_emit("nba:received", {{"id", "held"}, {"message", "during the interview"}});
    ASSERT_TRUE(wait_until([&] { return client->core().connection().nba_count() == 1; }));
    // The count shows that the card arrived, and an empty active id that the queue has let it go.
    // The further 100 ms, or 10 s of the client's time, give a late acknowledgement the chance to
    // appear.
    ASSERT_TRUE(wait_until([&] { return !client->core().cards()._nba_display_queue().active_id(); }));
    process_events_for(100);
    EXPECT_TRUE(received("nba:acknowledged").empty());
    EXPECT_TRUE(island_calls().empty());
    // The interview is over; the backend sends the card again and it is shown.
    handoff.set_interview_flow_active(false);
    // The same id is accepted this time. An id counts as a duplicate once its card was shown, not
    // when it was merely received, so the backend can send a held card again.
    server_emit("nba:received", {{"id", "held"}, {"message", "during the interview"}});
    ASSERT_TRUE(wait_received("nba:acknowledged", 1));
    EXPECT_EQ(received("nba:acknowledged")[0]["nbaId"], "held");
}

TEST_F(BackendStreamEventsTest, LogoutWithCardsPendingIsClean) {
    server_emit("nba:received", {{"id", "a"}, {"message", "first"}});
    server_emit("nba:received", {{"id", "b"}, {"message", "waits behind a"}});
    server_emit("nba:received", {{"id", "c"}, {"delayApplied", 30}, {"message", "later"}});
    ASSERT_TRUE(wait_received("nba:acknowledged", 1));
    // Card a is on the island, b waits for it to finish and c for its delay of 30 s, which is 300
    // ms here.
    ASSERT_TRUE(wait_until([&] { return client->core().cards()._nba_display_queue().pending_count() == 2; }));
    // A weak pointer observes the core without keeping it alive. Expiry is waited for rather than
    // checked at once, since other holders may let go of the core slightly later than the client
    // does.
    std::weak_ptr<BackendClientCore> weak = client->shared_core();
    // Dropped at logout without a disconnect, timers armed: the client goes,
    // and its queue's timers find nothing to run on.
    client.reset();
    EXPECT_TRUE(wait_until([&] { return weak.expired(); }));
    // 40 s of the client's time are 400 ms, longer than the 300 ms delay of card c, so its timer
    // would have fired by now. The single acknowledgement is still that of card a.
    process_events_for(static_cast<int>(40 * kScale * 1000));
    EXPECT_EQ(received("nba:acknowledged").size(), 1u);
}

TEST_F(BackendStreamEventsTest, EngagementFiguresReachTheIsland) {
    // The first figure has nothing to be compared with, so its change is 0.0. The next is 52, sent
    // as text, and its change is 52 - 50 = 2.0; the "delta" sent along becomes avgDelta.
    server_emit("engagement:response", {{"engagementPercentage", 50}, {"streamId", "s1"}});
    server_emit("engagement:update", {{"engagement", "52"}, {"delta", 1.5}});
    // With engagementChange present but null, the figure 70 is neither passed on nor remembered:
    // the payload carries the viewers and defaults only, and the next change is measured from 52.
    server_emit("update-stream-params", {{"viewers", 42}, {"engagementChange", nullptr}, {"engagement", 70}});
    server_emit("update-stream-params", {{"viewers", 43}, {"engagement", "NaN"}});
    server_emit("engagement:update", {{"engagement", 51}});
    ASSERT_TRUE(wait_island_count(5));
    const auto calls = island_calls();
    EXPECT_EQ(calls[0].payload, (Json{{"progressPercentage", 50.0}, {"engagementChange", 0.0}}));
    EXPECT_EQ(calls[1].payload,
              (Json{{"progressPercentage", 52.0}, {"engagementChange", 2.0}, {"avgDelta", 1.5}, {"trend", "flat"}}));
    EXPECT_EQ(calls[2].event, "update-stream-params");
    EXPECT_EQ(calls[2].payload,
              (Json{{"viewers", 42}, {"streamId", "unknown"}, {"userId", "unknown"}, {"timestamp", nullptr}}));
    // "NaN" counts as no number: 0.0, and the next figure's delta is a number again.
    EXPECT_EQ(calls[3].payload["progressPercentage"], 0.0);
    // 0.0 - 52 = -52.0, measured from the last figure shown. The zero then becomes the new base,
    // so 51 gives a change of 51.0.
    EXPECT_EQ(calls[3].payload["engagementChange"], -52.0);
    EXPECT_EQ(calls[4].payload["engagementChange"], 51.0);
    EXPECT_EQ(calls[4].payload["avgDelta"], Json());
}

TEST_F(BackendStreamEventsTest, InterviewRunsFromStartToAchievementWithItsGate) {
    server_emit("stream:active", {{"streamId", "s9"}});  // no completed interview yet: it starts by itself
    ASSERT_TRUE(wait_received("interview:start", 1));
    EXPECT_EQ(received("interview:start")[0], (Json{{"entryPoint", "auto"}, {"streamId", "s9"}}));
    ASSERT_TRUE(wait_island_count(3));
    EXPECT_EQ(island_names(), (std::vector<std::string>{"set-online", "interview:checkpoint-state", "activate-ai"}));
    EXPECT_TRUE(client->core().handoff()._interview_flow_active());

    view->log.clear();
    server_emit("interview:open", {{"surveyId", "sv"}});
    // Sent between two interview events on purpose: the names compared below contain no engagement
    // event, so the gate held it back.
    server_emit("engagement:response", {{"engagementPercentage", 10}});  // not shown while the interview runs
    server_emit("interview:round", {{"surveyId", "sv"}, {"rounds", Json::array({1, 2, 3})}});
    server_emit("interview:complete", {{"completedAt", "2026-06-01T10:00:00Z"}});
    ASSERT_TRUE(wait_received("request:viewers", 1));
    // Nine are the eight names compared below and one dashboard update. The update is left out of
    // the comparison, so its place among the others is not prescribed.
    ASSERT_TRUE(wait_island_count(9));
    const auto calls = island_calls();
    std::vector<std::string> names;
    for (const auto& c : calls)
        if (c.event != "update-dashboard-params") names.push_back(c.event);
    EXPECT_EQ(names,
              (std::vector<std::string>{"deactivate-ai", "open-interview", "deactivate-ai", "interview:next-round",
                                        "deactivate-ai", "set-online", "activate-achievement", "interview:close"}));
    for (const auto& c : calls)
        if (c.event == "activate-achievement") {
            // The achievement names compact as the state to return to, since the stream is still
            // live once the interview is over.
            EXPECT_EQ(c.payload,
                      (Json{{"interviewDone", true}, {"achievementDuration", 5}, {"revertState", "compact"}}));
        }
    EXPECT_FALSE(client->core().handoff()._interview_flow_active());
    // The completion time comes from the server's event. Once it is stored, a stream that goes
    // live no longer starts the interview by itself.
    EXPECT_EQ(client->core().handler_state()._wizard_completed_at(), "2026-06-01T10:00:00Z");
}

TEST_F(BackendStreamEventsTest, InterviewErrorPutsTheIslandBack) {
    ASSERT_TRUE(client->core().interview()._start_interview_wizard("gear"));
    ASSERT_TRUE(wait_received("interview:start", 1));
    // No stream is live, so the request carries the entry point alone, without a streamId.
    EXPECT_EQ(received("interview:start")[0], (Json{{"entryPoint", "gear"}}));
    view->log.clear();
    server_emit("interview:error", {{"message", "boom"}});
    ASSERT_TRUE(wait_island_count(3));
    // The error closes the interview and, with no live stream, returns the island to its idle
    // compact form. The gate is open again afterwards, so cards and figures can be shown.
    EXPECT_EQ(island_names(), (std::vector<std::string>{"deactivate-ai", "interview:close", "set-compact-idle"}));
    EXPECT_FALSE(client->core().handoff()._interview_flow_active());
    // Not connected: the start does nothing.
    client->disconnect();
    EXPECT_FALSE(client->core().interview()._start_interview_wizard("gear"));
}

}  // namespace stelvane
