// ctest: TIMEOUT 240
// The Twitch chat relay against the real Node socket.io 4.8 fake backend:
// every relayed event reaches the chat widget signal (never the island), the
// re-authorisation events, and the streamer's chat messages and moderation
// actions as the backend receives them.
#include <gtest/gtest.h>

#include "backend/backend_chat_fixture.h"
#include "backend/backend_event_names.h"
#include "base/log_capture.h"
#include "support/file_environment.h"

namespace stelvane {

namespace {

STELVANE_FILE_ENVIRONMENT(new BackendTestFolders);

// Adds nothing to the shared fixture; the separate name gives these tests their own suite.
class TwitchChatRelayTest : public BackendChatFixture {};

}  // namespace

TEST_F(TwitchChatRelayTest, EveryConnectActivatesTheFeedAfterTheCommandCatalogue) {
    ASSERT_TRUE(wait_received("twitch:chat:connect"));
    EXPECT_EQ(received("twitch:chat:connect"), std::vector<Json>{Json::object()});
    // Takes the names of all events the server has received, in arrival order. The whole list is
    // compared, so an extra or repeated event fails as well as a swapped one.
    std::vector<std::string> order;
    for (const Json& line : server->lines())
        if (line.value("type", "") == "event") order.push_back(line["event"]);
    EXPECT_EQ(order,
              (std::vector<std::string>{"request:status", "conversation:commands:request", "twitch:chat:connect"}));
    // No record of having activated it: every call sends again.
    EXPECT_TRUE(client->connect_twitch_chat());
    EXPECT_TRUE(client->connect_twitch_chat());
    // Three in total: one from connecting and one from each of the two calls above.
    EXPECT_TRUE(wait_received("twitch:chat:connect", 3));
}

TEST_F(TwitchChatRelayTest, EveryRelayedEventReachesTheChatWidgetInOrderAndNeverTheIsland) {
    ASSERT_TRUE(wait_received("twitch:chat:connect"));
    // Drops what connecting logged, so the checks below see just the relayed events.
    view->log.clear();
    std::vector<Json> expected;
    int n = 0;
    for (const char* event : CHAT_RELAY_EVENTS) {
        // The running number makes a swapped or repeated event visible, and the non-ASCII text
        // shows that UTF-8 survives the trip.
        const Json payload = {{"n", n++}, {"text", std::string("¡hola ") + event}};
        emit_from_backend(event, Json::array({payload}));
        expected.push_back(Json::array({event, payload}));
    }
    // A payload that is no object reaches the widget as an empty object.
    emit_from_backend("twitch:chat:message", Json::array({Json::array({1, 2})}));
    emit_from_backend("twitch:chat:notification", Json::array({"just text"}));
    // No argument at all, after an array and a plain string: the third kind of payload that is not
    // an object.
    emit_from_backend("twitch:chat:cleared", Json::array());
    for (const char* event : {"twitch:chat:message", "twitch:chat:notification", "twitch:chat:cleared"})
        expected.push_back(Json::array({event, Json::object()}));
    emit_from_backend("twitch:reauth:required", Json::array({{{"scopes", {"moderator:manage:banned_users"}}}}));
    expected.push_back(Json::array({"twitch:reauth:required", {{"scopes", {"moderator:manage:banned_users"}}}}));
    // A string payload becomes an empty object for this event too.
    emit_from_backend("twitch:reauth:completed", Json::array({"done"}));
    expected.push_back(Json::array({"twitch:reauth:completed", Json::object()}));

    // Uses >= so that a surplus event ends the wait and fails in the exact comparison below,
    // rather than slipping past an equality test and timing out.
    ASSERT_TRUE(wait_until([&] { return chat_signal.size() >= expected.size(); }, 15000)) << chat_signal.size();
    EXPECT_EQ(Json(chat_signal), Json(expected));
    // The view's chat host got the same, in the same order, on the UI thread.
    const std::vector<Call> chat = chat_events();
    // Fatal, because the loop indexes `expected` by positions in `chat`.
    ASSERT_EQ(chat.size(), expected.size());
    for (std::size_t i = 0; i < chat.size(); ++i) {
        EXPECT_EQ(Json::array({chat[i].event, chat[i].payload}), expected[i]) << i;
        EXPECT_TRUE(chat[i].on_ui_thread);
    }
    // Covers the whole relay, since the log was cleared before the first event was emitted.
    EXPECT_TRUE(island_events().empty());
    // The completed consent activated the feed again on the same socket.
    EXPECT_TRUE(wait_received("twitch:chat:connect", 2));
}

TEST_F(TwitchChatRelayTest, ChatMessagesReachTheBackendWithoutTheirTextInTheLog) {
    LogCapture logs;
    // The text is sent trimmed, and a reply id of blanks counts as none: the first message below
    // has no replyParentMessageId key.
    EXPECT_TRUE(client->send_twitch_chat_message(Json("  ¡Buenas noches, chat! 🎉 "), Json("  ")));
    EXPECT_TRUE(client->send_twitch_chat_message(Json("¡Buenas noches, chat! 🎉"), Json(" msg-9 ")));
    // Text that is blank or null is refused with false, and nothing goes out.
    EXPECT_FALSE(client->send_twitch_chat_message(Json(" \t\n ")));
    EXPECT_FALSE(client->send_twitch_chat_message(Json()));
    ASSERT_TRUE(wait_received("twitch:chat:send", 2));
    // Two messages are already in; the extra time lets a wrongly sent third one arrive before the
    // size check.
    process_events_for(200);
    const std::vector<Json> sent = received("twitch:chat:send");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(is_uuid4(sent[0]["clientMessageId"])) << sent[0];
    EXPECT_NE(sent[0]["clientMessageId"], sent[1]["clientMessageId"]);
    // The id is random, so it is checked apart and removed before the rest is compared. Comparing
    // dumps also fixes the key order, which comparing values alone might not.
    Json first = sent[0];
    first.erase("clientMessageId");
    EXPECT_EQ(first.dump(), Json({{"text", "¡Buenas noches, chat! 🎉"}}).dump());
    Json second = sent[1];
    second.erase("clientMessageId");
    EXPECT_EQ(second.dump(), Json({{"text", "¡Buenas noches, chat! 🎉"}, {"replyParentMessageId", "msg-9"}}).dump());
    // Length in code points: the emoji counts once.
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[WS_SENDING] twitch:chat:send client=" +
                                                  sent[0]["clientMessageId"].get<std::string>() + " chars=23"));
    // Searches all captured lines, whatever their level. The logged 23 is the trimmed length: 21
    // up to the exclamation mark, a space and the emoji. Untrimmed it would be 26, and in UTF-8
    // bytes 27.
    EXPECT_FALSE(logs.contains_substring("Buenas noches"));
}

TEST_F(TwitchChatRelayTest, ModerationActionsAlwaysCarryTheirSixKeys) {
    LogCapture logs;
    // Shows the clean-up in one call: the action is trimmed and lower-cased, the user id and
    // reason are trimmed, and the duration passes through as a number.
    EXPECT_TRUE(
        client->send_twitch_moderation_action(Json("  TIMEOUT "), Json(" u-42 "), Json("m-1"), 600, Json(" spam ")));
    // Arguments left out still produce their keys, as empty strings and a duration of 0.
    EXPECT_TRUE(client->send_twitch_moderation_action(Json("ban"), Json("u-7")));
    // Nothing is checked here: the backend decides.
    EXPECT_TRUE(client->send_twitch_moderation_action(Json(""), Json()));
    ASSERT_TRUE(wait_received("twitch:moderation:action", 3));
    const std::vector<Json> sent = received("twitch:moderation:action");
    const std::vector<Json> expected = {
        {{"action", "timeout"}, {"userId", "u-42"}, {"messageId", "m-1"}, {"durationSeconds", 600}, {"reason", "spam"}},
        {{"action", "ban"}, {"userId", "u-7"}, {"messageId", ""}, {"durationSeconds", 0}, {"reason", ""}},
        {{"action", ""}, {"userId", ""}, {"messageId", ""}, {"durationSeconds", 0}, {"reason", ""}},
    };
    ASSERT_EQ(sent.size(), expected.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_TRUE(is_uuid4(sent[i]["clientActionId"]));
        // The id must be the first key. Json keeps insertion order here, since sorted keys would
        // put "action" first.
        EXPECT_EQ(sent[i].begin().key(), "clientActionId");
        Json rest = sent[i];
        rest.erase("clientActionId");
        // With the id gone, five keys remain, and their order has to match as well as their
        // values.
        EXPECT_EQ(rest.dump(), expected[i].dump()) << i;
    }
    // The log line carries the cleaned values, not the raw "  TIMEOUT " and " u-42 ".
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[WS_SENDING] twitch:moderation:action action=timeout user=u-42"));
}

TEST_F(TwitchChatRelayTest, WhileDisconnectedNothingIsSentAndTheWidgetStillHearsOfTheConsent) {
    // Lets the activation sent on connecting arrive first, so the count of exactly one at the end
    // has a fixed starting point.
    ASSERT_TRUE(wait_received("twitch:chat:connect"));
    client->disconnect();
    view->log.clear();
    chat_signal.clear();
    EXPECT_FALSE(client->connect_twitch_chat());
    EXPECT_FALSE(client->send_twitch_chat_message(Json("hola")));
    EXPECT_FALSE(client->send_twitch_moderation_action(Json("ban"), Json("u-1")));
    // The handler itself, as the table would run it after a late event.
    client->core().twitch_chat()._on_twitch_reauth_completed(Json{{"ok", true}});
    // Picks the payloads of this one event, so anything else on the signal does not disturb the
    // comparison.
    auto reauth = [&] {
        std::vector<Json> out;
        for (const Json& e : chat_signal)
            if (e[0] == "twitch:reauth:completed") out.push_back(e[1]);
        return out;
    };
    ASSERT_TRUE(wait_until([&] { return !reauth().empty(); }));
    EXPECT_EQ(reauth(), std::vector<Json>{Json({{"ok", true}})});
    // Gives a wrongly sent event time to reach the server; without the pause the checks for
    // nothing received could pass too early.
    process_events_for(300);
    // The one from the first connection: the completed consent sent no new activation while
    // disconnected.
    EXPECT_EQ(received("twitch:chat:connect").size(), 1u);
    EXPECT_TRUE(received("twitch:chat:send").empty());
    EXPECT_TRUE(received("twitch:moderation:action").empty());
}

}  // namespace stelvane
