// ctest: TIMEOUT 240
// The producer conversation against the real Node socket.io 4.8 fake
// backend: messages with their attachment, the session kept per stream across
// a restart of the client, approvals, history and commands, the errors the
// island is told of, and the nine events relayed to the island and then the
// chat widget.
#include <gtest/gtest.h>

#include <cstdio>

#include "app/helpers/localization.h"
#include "backend/backend_chat_fixture.h"
#include "backend/backend_event_names.h"
#include "base/files.h"
#include "base/log_capture.h"
#include "support/file_environment.h"

namespace stelvane {

namespace {

STELVANE_FILE_ENVIRONMENT(new BackendTestFolders);

// Each test starts with no session file, an empty view log and a client whose own first commands
// request is already recorded, so the pushes compared below come from the test's own steps. That
// first request stays in the backend's record, which is why a later one is counted as the second.
class ConversationTest : public BackendChatFixture {
public:
    // The base set-up must run first, since the store path is read from its client. Waiting for
    // the commands request before clearing the log keeps the traffic of connecting out of the
    // test's part.
    void SetUp() override {
        BackendChatFixture::SetUp();
        std::remove(store_path().c_str());
        ASSERT_TRUE(wait_received("conversation:commands:request"));
        view->log.clear();
    }
    // The path is asked of the current client, so it also works after a test has replaced that
    // client with a new one.
    std::string store_path() const { return client->core().handler_state()._conversation_sessions_path(); }
    // Sets the state directly, without an event from the backend. The text goes in as given,
    // blanks included, so trimming is left to the code under test. The id must not be null,
    // because a std::string is built from it.
    void set_stream(const char* id) { client->core().handler_state().set_current_stream_id(std::string(id)); }

    // Returns the names in the order the object iterates them, so a comparison checks the order of
    // the fields as well as which are present.
    static std::vector<std::string> keys(const Json& object) {
        std::vector<std::string> out;
        for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
        return out;
    }
    // The conversation events that reached the island and the chat widget, in
    // the order they arrived (a disconnect's own pushes are not counted).
    std::vector<std::string> pushes() const {
        // Each entry joins target, event and payload, as in "island conversation:commands {...}",
        // so comparing two lists checks the routing, the exact payload and the order at once. The
        // rfind call with position 0 is a test for the prefix.
        std::vector<std::string> out;
        for (const Call& c : view->log.calls())
            if ((c.what == "island" || c.what == "chat") && c.event.rfind("conversation:", 0) == 0)
                out.push_back(c.what + " " + c.event + " " + c.payload.dump());
        return out;
    }
    // Succeeds as soon as at least n pushes are in and gives up after 10 seconds. Callers compare
    // the whole list afterwards, which catches a surplus or wrongly ordered push that has arrived.
    bool wait_pushes(std::size_t n) const {
        return wait_until([&] { return pushes().size() >= n; }, 10000);
    }
};

}  // namespace

TEST_F(ConversationTest, AMessageWithAnImageGetsItsSessionWhichSurvivesARestartForThatStreamOnly) {
    set_stream(" stream-a ");
    // Every field is untidy on purpose: the type and the data carry data URL parts and the name
    // has blanks around it. The message must go out with "image/png", the bare base64 text and
    // "shot.png".
    const Json attachment = {
        {"mimeType", "data:image/png;base64"}, {"data", "data:image/png;base64,iVBORw0KGgo="}, {"name", " shot.png "}};
    // The attachment is passed here as JSON text; the test of an image alone passes an object, so
    // both forms have to be accepted.
    EXPECT_TRUE(client->send_conversation_message(Json("  Hola productor  "), Json(attachment.dump())));
    ASSERT_TRUE(wait_received("conversation:message"));
    Json first = received("conversation:message")[0];
    // Before the first acknowledgement the sessionId key is absent altogether, not present with an
    // empty value.
    EXPECT_EQ(keys(first), (std::vector<std::string>{"clientMessageId", "text", "streamId", "attachment"}));
    EXPECT_TRUE(is_uuid4(first["clientMessageId"]));
    EXPECT_EQ(first["text"], "Hola productor");
    EXPECT_EQ(first["streamId"], "stream-a");
    EXPECT_EQ(first["attachment"].dump(),
              Json({{"mimeType", "image/png"}, {"data", "iVBORw0KGgo="}, {"name", "shot.png"}}).dump());

    // The acknowledgement names no stream: the session is the current stream's.
    emit_from_backend("conversation:message:ack", Json::array({{{"sessionId", " sess-1 "}, {"messageId", "m1"}}}));
    ASSERT_TRUE(wait_until([&] { return file_exists(store_path()); }));
    // The session is stored trimmed and under the trimmed stream id, although both came with
    // blanks around them. The comparison also fixes the two-space indent and the lack of a final
    // newline.
    EXPECT_EQ(*read_file(store_path()), "{\n  \"byStream\": {\n    \"stream-a\": \"sess-1\"\n  }\n}");
    EXPECT_EQ(client->core().handler_state().conversation_session_id(), "sess-1");
    ASSERT_TRUE(wait_pushes(2));
    // The relayed payload keeps the blanks in " sess-1 ": trimming applies to what is stored, not
    // to what the views receive.
    EXPECT_EQ(pushes(),
              (std::vector<std::string>{R"(island conversation:message:ack {"sessionId":" sess-1 ","messageId":"m1"})",
                                        R"(chat conversation:message:ack {"sessionId":" sess-1 ","messageId":"m1"})"}));

    EXPECT_TRUE(client->send_conversation_message(Json("¿Y ahora?")));
    ASSERT_TRUE(wait_received("conversation:message", 2));
    const Json second = received("conversation:message")[1];
    // With no attachment given its key is left out, and the session learned from the
    // acknowledgement now goes along.
    EXPECT_EQ(keys(second), (std::vector<std::string>{"clientMessageId", "text", "streamId", "sessionId"}));
    EXPECT_EQ(second["sessionId"], "sess-1");
    EXPECT_NE(second["clientMessageId"], first["clientMessageId"]);

    // A new client (the program started again) finds the session of the same stream...
    client->disconnect();
    client = make_client();
    ASSERT_TRUE(client->connect());
    // The file already holds sess-1, but sessions are looked up by stream, so the new client has
    // none until a stream is set.
    EXPECT_EQ(client->core().handler_state().conversation_session_id(), std::nullopt);
    set_stream("stream-a");
    EXPECT_TRUE(client->request_conversation_history());
    ASSERT_TRUE(wait_received("conversation:history:request"));
    EXPECT_EQ(received("conversation:history:request")[0].dump(),
              Json({{"streamId", "stream-a"}, {"limit", 40}, {"sessionId", "sess-1"}}).dump());
    // ...and none for another stream.
    set_stream("stream-b");
    EXPECT_TRUE(client->request_conversation_history());
    ASSERT_TRUE(wait_received("conversation:history:request", 2));
    EXPECT_EQ(received("conversation:history:request")[1].dump(),
              Json({{"streamId", "stream-b"}, {"limit", 40}}).dump());
    // The session loaded for stream-a must not linger in memory after the switch, or stream-b
    // would continue the other stream's conversation.
    EXPECT_EQ(client->core().handler_state().conversation_session_id(), std::nullopt);
    // The history answer records its own stream's session, the other entry kept.
    emit_from_backend("conversation:history",
                      Json::array({{{"streamId", "stream-b"}, {"sessionId", "sess-b"}, {"messages", Json::array()}}}));
    // The file has existed since the first acknowledgement, so waiting for its existence would
    // return at once; the new content is what shows that the answer was handled.
    ASSERT_TRUE(wait_until([&] { return read_file(store_path())->find("sess-b") != std::string::npos; }));
    EXPECT_EQ(*read_file(store_path()),
              "{\n  \"byStream\": {\n    \"stream-a\": \"sess-1\",\n    \"stream-b\": \"sess-b\"\n  }\n}");
}

// Each row is one refused send, with the error the island should get or none. The rows that are
// both offline and have a bad attachment expect "validation", which fixes that the attachment is
// checked before the connection.
TEST_F(ConversationTest, MissingPrerequisitesAreToldToTheIslandAndNothingIsSent) {
    struct Case {
        const char* label;
        bool connected;
        const char* stream;
        Json text;
        Json attachment;
        std::string code;  // empty: no page event
        std::string message;
    };
    const Json svg = {{"mimeType", "image/svg+xml"}, {"data", "PHN2Zz4="}};
    // The connected rows have to come before the offline ones, because the loop disconnects and
    // never connects again. Nothing to send, meaning blank or null text with no attachment or an
    // empty attachment object, is refused silently, while a list as attachment is an error.
    const std::vector<Case> cases = {
        {"no stream", true, "", Json("hola"), Json(), "no_stream", tr("error.no_stream_for_conversation")},
        {"blank stream", true, "   ", Json("hola"), Json(), "no_stream", tr("error.no_stream_for_conversation")},
        {"attachment of a list", true, "s1", Json("hola"), Json("[1]"), "validation", tr("error.attachment_invalid")},
        {"blank text, no attachment", true, "s1", Json(" \n "), Json(), "", ""},
        {"none text, empty attachment object", true, "s1", Json(), Json("{}"), "", ""},
        {"offline", false, "s1", Json("hola"), Json(), "offline", tr("error.ws_not_connected")},
        {"a bad type while offline", false, "s1", Json("hola"), svg, "validation", tr("error.attachment_type")},
        {"unreadable data while offline", false, "s1", Json(""),
         Json({{"mimeType", "image/png"}, {"data", "iVBO\nRw0KGgo="}}), "validation",
         tr("error.attachment_unreadable")},
    };
    for (const Case& c : cases) {
        set_stream(c.stream);
        if (!c.connected) {
            client->disconnect();
            process_events_for(100);
            // As after a transient loss: a lasting one holds the island idle,
            // and its gate would drop the error (which the next case shows).
            client->core().handoff().set_island_block_injections(false);
        }
        // Lets pushes caused by the change of stream or the disconnect arrive before the log is
        // cleared, so they are not counted for this row.
        process_events_for(100);
        view->log.clear();
        EXPECT_FALSE(client->send_conversation_message(c.text, c.attachment)) << c.label;
        // A fixed wait, because rows that expect no push have nothing to wait for.
        process_events_for(100);
        std::vector<std::string> expected;
        // Only an island entry is expected, so an error that also reached the chat widget would
        // fail the row.
        if (!c.code.empty())
            expected.push_back("island conversation:error " + Json({{"code", c.code}, {"message", c.message}}).dump());
        EXPECT_EQ(pushes(), expected) << c.label;
    }
    // The backend's record is not cleared between rows, so this one check covers all of them.
    EXPECT_TRUE(received("conversation:message").empty());

    // While the island is held idle its gate drops the error; the send is still refused.
    client->core().handoff().set_island_block_injections(true);
    view->log.clear();
    // The client is still offline and the stream is still s1 from the last row, so this send meets
    // the same condition as the "offline" row; only the gate differs.
    EXPECT_FALSE(client->send_conversation_message(Json("hola")));
    process_events_for(200);
    EXPECT_TRUE(pushes().empty());
}

TEST_F(ConversationTest, AnImageAloneIsSentWithEmptyTextAndApprovalsAndCommandsCarryTheirFields) {
    set_stream("s1");
    // Null text is accepted because there is an image, and it goes out as an empty string. The
    // attachment has no name, and none is added to what is sent.
    EXPECT_TRUE(client->send_conversation_message(Json(), Json({{"mimeType", "image/gif"}, {"data", "R0lGOA=="}})));
    ASSERT_TRUE(wait_received("conversation:message"));
    EXPECT_EQ(received("conversation:message")[0]["text"], "");
    EXPECT_EQ(received("conversation:message")[0]["attachment"].dump(),
              Json({{"mimeType", "image/gif"}, {"data", "R0lGOA=="}}).dump());

    LogCapture logs;
    // A blank id is refused while connected. It comes before the two valid replies, so the exact
    // count of two below shows that it was not sent.
    EXPECT_FALSE(client->send_conversation_approval(Json("   "), true));
    EXPECT_TRUE(client->send_conversation_approval(Json(" ap-1 "), true, true));
    // The remember argument is left out here, yet the reply still carries rememberForAction, as
    // false.
    EXPECT_TRUE(client->send_conversation_approval(Json("ap-2"), false));
    EXPECT_TRUE(client->request_conversation_commands());
    ASSERT_TRUE(wait_received("conversation:approval:reply", 2));
    // The first of the two requests is the one made during set-up, so the request of this test is
    // at index 1.
    ASSERT_TRUE(wait_received("conversation:commands:request", 2));
    const std::vector<Json> replies = received("conversation:approval:reply");
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].dump(),
              Json({{"approvalId", "ap-1"}, {"approved", true}, {"rememberForAction", true}}).dump());
    EXPECT_EQ(replies[1].dump(),
              Json({{"approvalId", "ap-2"}, {"approved", false}, {"rememberForAction", false}}).dump());
    EXPECT_EQ(received("conversation:commands:request")[1], Json::object());
    EXPECT_TRUE(
        logs.contains(LogLevel::Info, "[WS_SENDING] conversation:approval:reply id=ap-1 approved=True remember=True"));

    // Without a stream the history is not asked for, and nothing is pushed.
    set_stream("");
    // The client is still connected, so the missing stream alone causes this refusal.
    EXPECT_FALSE(client->request_conversation_history());
    client->disconnect();
    // The id is valid this time, so the refusal comes from the lost connection.
    EXPECT_FALSE(client->send_conversation_approval(Json("ap-3"), true));
    EXPECT_FALSE(client->request_conversation_commands());
    process_events_for(200);
    EXPECT_EQ(received("conversation:approval:reply").size(), 2u);
    EXPECT_TRUE(received("conversation:history:request").empty());
    // The log has not been cleared since set-up, so this covers the successful sends as well as
    // the refusals.
    EXPECT_TRUE(pushes().empty());
}

TEST_F(ConversationTest, TheNineEventsReachTheIslandThenTheChatWidget) {
    set_stream("s1");
    LogCapture logs;
    std::vector<std::string> expected;
    for (const char* event : CONVERSATION_EVENTS) {
        // The event's own name in the payload makes each push distinguishable, and the two groups
        // give the commands event a number to log. No payload here has a sessionId, so the loop
        // must leave the session store alone.
        const Json payload = {{"event", event}, {"groups", {"a", "b"}}};
        emit_from_backend(event, Json::array({payload}));
        expected.push_back(std::string("island ") + event + " " + payload.dump());
        expected.push_back(std::string("chat ") + event + " " + payload.dump());
    }
    // A payload that is not an object is relayed as an empty object. The commands payload after it
    // is an object with a field of the wrong type; it passes unchanged and is logged as 0 groups.
    emit_from_backend("conversation:assistant:message", Json::array({Json::array({"not", "an object"})}));
    emit_from_backend("conversation:commands", Json::array({{{"groups", "not a list"}}}));
    expected.push_back("island conversation:assistant:message {}");
    expected.push_back("chat conversation:assistant:message {}");
    expected.push_back(R"(island conversation:commands {"groups":"not a list"})");
    expected.push_back(R"(chat conversation:commands {"groups":"not a list"})");
    // An acknowledgement without a session leaves the store as it is.
    emit_from_backend("conversation:message:ack", Json::array({{{"sessionId", "  "}}}));
    expected.push_back(R"(island conversation:message:ack {"sessionId":"  "})");
    expected.push_back(R"(chat conversation:message:ack {"sessionId":"  "})");

    // One wait covers everything, and the comparison then checks the order across events too: both
    // pushes of one event come before those of the next.
    ASSERT_TRUE(wait_pushes(expected.size()));
    EXPECT_EQ(pushes(), expected);
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[WS_RECEIVED] conversation:commands (2 groups)"));
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[WS_RECEIVED] conversation:commands (0 groups)"));
    EXPECT_TRUE(logs.contains(LogLevel::Info,
                              "[WS_RECEIVED] conversation:tool:start: {'event': 'conversation:tool:start', "
                              "'groups': ['a', 'b']}"));
    // Set-up removed the file, so its absence shows that neither the payloads without a session
    // nor the blank one caused a write.
    EXPECT_FALSE(file_exists(store_path()));
    EXPECT_EQ(client->core().handler_state().conversation_session_id(), std::nullopt);
}

TEST_F(ConversationTest, ANewStreamClearsBothConversationViews) {
    // Called directly, with no event from the backend. The views are emptied by a history event
    // with no messages; the stream id is trimmed, and no stream at all becomes an empty string, so
    // the three fields are present either way.
    client->core().conversation()._reset_conversation_chat_for_stream(std::string(" s-9 "));
    client->core().conversation()._reset_conversation_chat_for_stream(std::nullopt);
    ASSERT_TRUE(wait_pushes(4));
    EXPECT_EQ(pushes(), (std::vector<std::string>{
                            R"(island conversation:history {"streamId":"s-9","sessionId":"","messages":[]})",
                            R"(chat conversation:history {"streamId":"s-9","sessionId":"","messages":[]})",
                            R"(island conversation:history {"streamId":"","sessionId":"","messages":[]})",
                            R"(chat conversation:history {"streamId":"","sessionId":"","messages":[]})"}));
}

}  // namespace stelvane
