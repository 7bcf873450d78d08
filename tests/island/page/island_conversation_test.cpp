// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 240
// The producer conversation through the shipped island page in a real web
// view, against the real Node socket.io 4.8 fake backend: the composer's text
// with an image, the producer's answer and approval request, the approval
// answer, the history and the command list, and an error shown readably.
#include <gtest/gtest.h>

#include <QDir>
#include <cstdio>

#include "app/helpers/localization.h"
#include "island/island_queue_fixture.h"
#include "net/node_peer.h"

namespace stelvane {

namespace island_test {
namespace {

// Drives both ends of the conversation. received() reads what the fake backend logged,
// send_from_backend() makes it emit, and wait_js() polls the page until the result shows. Each of
// these crossings is asynchronous, so a step waits for its effect before the next one builds on
// it.
class IslandConversationTest : public IslandOverlayTest {
public:
    // The base fixture's page and overlay are shared, so an open panel or an attached client would
    // reach the next test. The click runs only when the panel is not hidden, because the || stops
    // at a true left side.
    void TearDown() override {
        js(page(), "document.getElementById('producer').hidden || document.getElementById('producer-close').click();");
        overlay_->set_ws_client(nullptr);
    }

    std::vector<Json> received(NodePeer& backend, const std::string& event) {
        std::vector<Json> out;
        // The whole log is read again on each call, so index 0 is the first such event since the
        // backend started. An event without arguments counts as a null entry, which keeps the
        // number of entries equal to the number of events. Arguments after the first are ignored.
        for (const Json& line : backend.lines())
            if (line.value("type", "") == "event" && line.value("event", "") == event)
                out.push_back(line["args"].empty() ? Json() : line["args"][0]);
        return out;
    }
    // The count is a total since the backend started, not since the previous wait. To wait for a
    // second request a caller passes 2.
    bool wait_received(NodePeer& backend, const std::string& event, std::size_t count = 1) {
        return wait_until([&] { return received(backend, event).size() >= count; }, 10000);
    }
    // The payload is wrapped as the only element of args, the same shape from which received()
    // takes element 0.
    static void send_from_backend(NodePeer& backend, const std::string& event, const Json& payload) {
        backend.command({{"cmd", "emit"}, {"event", event}, {"args", Json::array({payload})}});
    }
    // The expression must yield a real boolean. A merely truthy value such as an element or a
    // string does not compare equal to true, hence the === and !! in the callers.
    static bool wait_js(const QString& expression) {
        return wait_until([&] { return js_json(page(), expression) == true; }, 10000);
    }
};

TEST_F(IslandConversationTest, ARoundTripWithAnImageAnApprovalAndTheHistory) {
    NodePeer backend("realtime/server.js");
    ASSERT_GT(backend.wait_listening(), 0);
    auto client = connected_realtime_client(backend, *overlay_);
    ASSERT_TRUE(client);
    // This id must come back as streamId in the message and in the history request.
    client->core().handler_state().set_current_stream_id(std::string("stream-7"));
    // A session stored by an earlier run could be picked up again and put a sessionId in the first
    // message, which is checked below to have none. The result is ignored because the file may not
    // exist.
    std::remove(client->core().handler_state()._conversation_sessions_path().c_str());
    // The overlay takes ownership two lines down, so this plain pointer is kept to clear the
    // stream id at the end. It is valid only while the overlay holds the client.
    SimpleWebSocketClient* ws = client.get();
    overlay_->set_ws_client(std::move(client));
    // The first catalogue request comes before the panel is opened, so the click below has to
    // bring the total to 2.
    ASSERT_TRUE(wait_received(backend, "conversation:commands:request"));

    // Opening the panel from the pill asks for the command catalogue.
    js(page(), "document.getElementById('producer-toggle').click();");
    ASSERT_TRUE(wait_js("!document.getElementById('producer').hidden"));
    ASSERT_TRUE(wait_received(backend, "conversation:commands:request", 2));
    // The extra pair of braces makes groups and commands arrays of one object each. Without it the
    // list of key and value pairs would become a plain object.
    send_from_backend(
        backend, "conversation:commands",
        {{"groups", {{{"title", "Escena"}, {"commands", {{{"command", "/clip"}, {"description", "Crear clip"}}}}}}}});
    ASSERT_TRUE(wait_js("document.querySelectorAll('#producer-commands .producer-command').length === 1"));
    // Choosing a command only fills the composer, with a trailing space ready for arguments.
    js(page(), "document.querySelector('#producer-commands .producer-command').click();");
    EXPECT_EQ(js_json(page(), "document.getElementById('producer-input').value"), "/clip ");

    // An image picked in the composer (the eight bytes of a PNG signature) and a text.
    js(page(), R"JS(
      (function () {
        var bytes = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
        var dt = new DataTransfer();
        dt.items.add(new File([bytes], 'captura.png', { type: 'image/png' }));
        var input = document.getElementById('producer-file');
        input.files = dt.files;
        input.dispatchEvent(new Event('change'));
      })();
    )JS");
    ASSERT_TRUE(wait_js("!document.getElementById('producer-attachment').hidden"));
    // This overwrites the "/clip " left by the command. requestSubmit() raises the submit event as
    // a click would, while submit() would bypass the page's handler.
    js(page(),
       "document.getElementById('producer-input').value = '  Mira esta escena ';"
       "document.getElementById('producer-composer').requestSubmit();");
    ASSERT_TRUE(wait_received(backend, "conversation:message"));
    const Json message = received(backend, "conversation:message")[0];
    EXPECT_EQ(message["text"], "Mira esta escena");
    EXPECT_EQ(message["streamId"], "stream-7");
    // The data is bare base64: eight bytes give twelve characters, the last one padding. The data:
    // prefix appears only in the page's own img, checked below.
    EXPECT_EQ(message["attachment"].dump(),
              Json({{"mimeType", "image/png"}, {"data", "iVBORw0KGgo="}, {"name", "captura.png"}}).dump());
    // No acknowledgement has arrived yet, so there is no session to name.
    EXPECT_FALSE(message.contains("sessionId"));
    ASSERT_TRUE(wait_js("document.getElementById('producer-input').value === ''"));
    EXPECT_EQ(js_json(page(), "document.getElementById('producer-attachment').hidden"), true);
    EXPECT_EQ(js_json(page(), "document.querySelector('.producer-message[data-role=\"user\"] img').src"),
              "data:image/png;base64,iVBORw0KGgo=");

    // The producer acknowledges, answers and asks for an approval.
    send_from_backend(backend, "conversation:message:ack", {{"sessionId", "sess-7"}});
    send_from_backend(backend, "conversation:assistant:start", Json::object());
    send_from_backend(backend, "conversation:tool:start", {{"toolName", "obs.create_clip"}, {"toolCallId", "t1"}});
    send_from_backend(backend, "conversation:assistant:message", {{"text", "¡Buena toma! ¿Creo un clip?"}});
    send_from_backend(
        backend, "conversation:approval:required",
        {{"approvalId", "ap-1"}, {"title", "Crear un clip"}, {"description", "30 s de la escena actual"}});
    // The card comes from the last of the five events, so the checks below read the page once and
    // count on the earlier events having been handled.
    ASSERT_TRUE(wait_js("!!document.querySelector('.producer-approval[data-approval-id=\"ap-1\"]')"));
    EXPECT_EQ(js_json(page(), "document.querySelector('.producer-message[data-role=\"user\"]').dataset.state"), "sent");
    EXPECT_EQ(js_json(page(),
                      "Array.from(document.querySelectorAll('.producer-message[data-role=\"assistant\"]'))"
                      ".map(function (e) { return e.textContent; })[0]"),
              "¡Buena toma! ¿Creo un clip?");
    EXPECT_EQ(js_json(page(), "document.querySelectorAll('.producer-typing').length"), 0);
    // The checkbox must be set before the click, since the click sends the answer. It becomes
    // rememberForAction, and the button becomes approved.
    js(page(),
       "var card = document.querySelector('.producer-approval');"
       "card.querySelector('input[type=checkbox]').checked = true;"
       "card.querySelector('button[data-answer=approve]').click();");
    ASSERT_TRUE(wait_received(backend, "conversation:approval:reply"));
    EXPECT_EQ(received(backend, "conversation:approval:reply")[0].dump(),
              Json({{"approvalId", "ap-1"}, {"approved", true}, {"rememberForAction", true}}).dump());
    ASSERT_TRUE(wait_js("document.querySelector('.producer-approval').dataset.answered === 'approve'"));

    // The history asks with the session the acknowledgement gave, and replaces the list.
    js(page(), "document.getElementById('producer-history').click();");
    ASSERT_TRUE(wait_received(backend, "conversation:history:request"));
    EXPECT_EQ(received(backend, "conversation:history:request")[0].dump(),
              Json({{"streamId", "stream-7"}, {"limit", 40}, {"sessionId", "sess-7"}}).dump());
    // The texts differ from the live conversation, so messages left over from it would show in the
    // comparison below.
    send_from_backend(
        backend, "conversation:history",
        {{"streamId", "stream-7"},
         {"sessionId", "sess-7"},
         {"messages", {{{"role", "user"}, {"text", "Hola"}}, {{"role", "assistant"}, {"text", "¿Qué tal?"}}}}});
    ASSERT_TRUE(wait_js("document.querySelectorAll('#producer-messages .producer-message').length === 2"));
    EXPECT_EQ(js_json(page(),
                      "Array.from(document.querySelectorAll('#producer-messages .producer-message'))"
                      ".map(function (e) { return [e.dataset.role, e.textContent]; })"),
              Json::array({{"user", "Hola"}, {"assistant", "¿Qué tal?"}}));

    process_events_for(300);  // the compositor's frame catches up with the page
    QDir().mkpath(QString::fromStdString(output_folder()));
    overlay_->grab().save(QString::fromStdString(output_folder() + "/producer-conversation.png"));

    // Without a stream the composer's message is refused, and the page says why.
    ws->core().handler_state().set_current_stream_id(std::nullopt);
    js(page(),
       "document.getElementById('producer-input').value = 'otra';"
       "document.getElementById('producer-composer').requestSubmit();");
    ASSERT_TRUE(wait_js("document.getElementById('producer-error').dataset.code === 'no_stream'"));
    // The first check ties the text to the translation of the key. The second wants the sentence
    // at the very start, in either language, so a raw code or key in front of it would fail.
    const std::string shown = js_json(page(), "document.getElementById('producer-error').textContent");
    EXPECT_NE(shown.find(tr("error.no_stream_for_conversation")), std::string::npos) << shown;
    EXPECT_TRUE(shown.rfind("No hay un stream activo", 0) == 0 || shown.rfind("There is no active stream", 0) == 0)
        << shown;
    // A refused text stays in the composer, whereas the accepted one above was cleared. The
    // backend's count is still 1, so nothing was sent.
    EXPECT_EQ(js_json(page(), "document.getElementById('producer-input').value"), "otra");
    EXPECT_EQ(received(backend, "conversation:message").size(), 1u);
}

}  // namespace
}  // namespace island_test

}  // namespace stelvane
