// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 240
// The chat page's actions through the real chat panel, the island's chat
// widget host and our backend client to the Node socket.io 4.8 fake: each
// action's event and payload as the backend receives it; without a client or
// without a connection, the answer false and the error event the page shows.
#include <gtest/gtest.h>

#include <regex>

#include "app/ui/chat_widget_delivery.h"
#include "app/ui/chat_widget_overlay.h"
#include "chat_host_fixture.h"
#include "island/controller/overlay_preferences.h"
#include "island/hosts/chat_widget_host.h"
#include "net/node_peer.h"
#include "platform/fake_url_opener.h"

namespace stelvane {
namespace island_test {
namespace {

// Calls the chat page's bridge functions as script text and checks three outcomes for each: the
// answer given to the callback, the events the page was sent, and the message the backend fake
// received. One overlay, host and panel serve the whole suite, so SetUp waits for pending
// deliveries and empties the page's logs before a test begins. Within a test, slot() makes the
// call and page_events() then drains what it caused, so the two must run in that order. The link
// test skips the page and asks the host directly, with a fake opener recording what would be
// opened.
ChatWidgetOverlay* panel = nullptr;

class ChatWidgetRelaysTest : public IslandOverlayTest {
public:
    static void SetUpTestSuite() {
        host_ =
            std::make_shared<ChatWidgetHost>([](IslandHostsHost& overlay, const std::string& url, const Json& settings,
                                                ChatWidgetCallbacks callbacks) -> ChatWidgetPanel* {
                // The host receives this factory and runs it when the chat is enabled below. The
                // raw pointer kept here does not own the panel, and the probe goes into the page
                // before the host gets the panel back.
                panel = new ChatWidgetOverlay(url, settings, std::move(callbacks), &overlay.island_window());
                install_chat_probe(panel->page());
                return panel;
            });
        stelvane::OverlaySubsystems subsystems;
        subsystems.chat = host_;
        ASSERT_NO_FATAL_FAILURE(build_overlay(subsystems, false));
        host_->set_chat_widget_enabled(*overlay_, true);
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(wait_until([] { return panel->native_ready(); }, 30000));
    }
    static void TearDownTestSuite() {
        // Switching the panel off needs overlay_, so it comes before the base teardown, and the
        // suite's own hold on the host is dropped last.
        host_->set_chat_widget_enabled(*overlay_, false);
        IslandOverlayTest::TearDownTestSuite();
        host_.reset();
    }
    void SetUp() override {
        // An event still queued from the previous test would otherwise land in the log after it
        // was emptied and be counted against this test.
        ASSERT_TRUE(
            wait_until([] { return !panel->delivery().in_flight() && panel->delivery().queued_count() == 0; }, 15000));
        js(panel->page(), "window.__log=[];window.__results={};");
    }

protected:
    // Runs a bridge function written as source text and returns what its callback received.
    // "followUser('u1')" splits at the first parenthesis into the name followUser and the argument
    // 'u1', and the callback is appended as the last argument. The text must end with the closing
    // parenthesis, because its last character is cut off.
    static Json slot(const std::string& call) {
        static int serial = 0;
        // A new key for each call keeps a late callback from an earlier call from being read as
        // this call's answer.
        const std::string key = "k" + std::to_string(++serial);
        const std::string name = call.substr(0, call.find('('));
        const std::string args = call.substr(name.size() + 1, call.size() - name.size() - 2);
        // JSON has no undefined, so such an answer is stored as null and still counts as one.
        const std::string cb = "function(r){window.__results['" + key + "']=(r===undefined?null:r);}";
        js(panel->page(), QString::fromStdString("window.diduzUhatNative." + name + "(" + args +
                                                 (args.empty() ? "" : ",") + cb + ");"));
        Json got;
        wait_until(
            [&] {
                // The answer comes wrapped in an array, so that [false] or [null] means answered
                // while a bare null means not yet.
                got = js_json(panel->page(),
                              QString::fromStdString("('" + key + "' in window.__results) ? [window.__results['" + key +
                                                     "']] : null"));
                return got.is_array();
            },
            5000);
        // This string equals neither true nor false, so a missing answer fails the comparison and
        // shows up by name.
        return got.is_array() ? got[0] : Json("<no answer>");
    }
    // Returns the events logged since the last read and empties the log. The first pause lets an
    // event enter the queue, the wait lets the queue drain, and the second pause lets the page
    // handle what it was given.
    static Json page_events() {
        process_events_for(100);
        wait_until([] { return !panel->delivery().in_flight() && panel->delivery().queued_count() == 0; }, 5000);
        process_events_for(50);
        Json log = js_json(panel->page(), "window.__log");
        js(panel->page(), "window.__log=[];");
        Json errors = Json::array();
        // Visibility, the language the host sends again 1.2 s after the page
        // is ready, and the settings a late reposition of the panel sends
        // again (a loaded machine settles the windows late) can land between
        // any two actions.
        for (const Json& e : log)
            if (e[0] != "chat:widget:visibility" && e[0] != "set-language" && e[0] != "chat:widget:config")
                errors.push_back(e);
        return errors;
    }

    static inline std::shared_ptr<ChatWidgetHost> host_;
};

struct OfflineCase {
    std::string call;
    Json event;  // [name, payload] the page gets, or null for none
};

TEST_F(ChatWidgetRelaysTest, WithoutAClientOrAConnectionEveryActionAnswersFalseAndThePageShowsWhy) {
    const std::string offline = "WebSocket no disponible";
    overlay_->set_ws_client(nullptr);
    // The refused moderation echoes its arguments untouched, so ' Ban ' comes back with its spaces
    // and capital, whereas a connected client sends ' Timeout ' as "timeout".
    const std::vector<OfflineCase> no_client = {
        {"sendMessage('twitch', 'hola')",
         {"twitch:chat:error", {{"operation", "send"}, {"code", "offline"}, {"message", offline}}}},
        {"moderateMessage(' Ban ', ' u1 ', ' m1 ', 0, '')",
         {"twitch:moderation:error",
          {{"action", " Ban "}, {"userId", " u1 "}, {"messageId", " m1 "}, {"code", "offline"}, {"message", offline}}}},
        {"followUser('u1')", {"twitch:user:follow:error", {{"code", "offline"}, {"message", offline}}}},
    };
    for (const OfflineCase& c : no_client) {
        EXPECT_EQ(slot(c.call), false) << c.call;
        // The whole list is compared, so a second error event for the same action fails as well.
        EXPECT_EQ(page_events(), Json::array({c.event})) << c.call;
    }
    // The page tells the streamer, in words.
    const Json toasts = js_json(panel->page(), "document.getElementById('toasts').textContent");
    // The toasts of the three refusals share one element, hence a search within its text.
    EXPECT_NE(toasts.get<std::string>().find("Sin conexión con el servicio"), std::string::npos) << toasts;

    // A client whose connection is down: the two delegating relays stay quiet.
    std::shared_ptr<BackendView> view = overlay_->backend_view();
    // The test does not call connect() on this client, so the relays find a client but no
    // connection.
    overlay_->set_ws_client(std::make_unique<SimpleWebSocketClient>(
        std::optional<std::string>("t"), std::optional<std::string>("http://127.0.0.1:9"), view));
    // A nullptr event becomes a null Json, which stands for silence. Here the errors carry trimmed
    // values: ' clear ' is reported as "clear" and the link without its spaces.
    const std::vector<OfflineCase> not_connected = {
        {"sendMessage('twitch', 'hola')", nullptr},
        {"moderateMessage('ban', 'u1', '', 0, '')", nullptr},
        {"followUser('u1')", {"twitch:user:follow:error", {{"code", "offline"}, {"message", offline}}}},
        {"lookupUser('ann')", {"twitch:user:lookup:error", {{"message", offline}}}},
        {"sendAnnouncement('hola')", {"twitch:chat:announce:error", {{"message", offline}}}},
        {"updateChatSettings('{\"slowMode\": true}')", {"twitch:chat:settings:error", {{"message", offline}}}},
        {"executeBuiltinChatCommand(' clear ')",
         {"twitch:chat:command:error", {{"action", "clear"}, {"message", offline}}}},
        {"requestLinkPreview(' https://example.test/a ')",
         {"chat:link:preview:error", {{"url", "https://example.test/a"}, {"message", offline}}}},
    };
    for (const OfflineCase& c : not_connected) {
        EXPECT_EQ(slot(c.call), false) << c.call;
        EXPECT_EQ(page_events(), c.event.is_null() ? Json::array() : Json::array({c.event})) << c.call;
    }
    overlay_->set_ws_client(nullptr);
}

// The answer and the event are checked separately, because a blank follow answers false and sends
// nothing while a blank lookup answers true and is sent.
struct SentCase {
    std::string call;
    Json answer;
    std::string event;  // empty: nothing is sent
    Json payload;       // without the generated ids
};

TEST_F(ChatWidgetRelaysTest, EachActionReachesTheBackendAsItsEvent) {
    NodePeer backend("realtime/server.js");
    ASSERT_GT(backend.wait_listening(), 0);
    auto client = connected_realtime_client(backend, *overlay_);
    ASSERT_TRUE(client);
    overlay_->set_ws_client(std::move(client));

    // The rows fix how input is normalised. Message text and reply id are trimmed, and a blank
    // reply id is left out of the payload, but an empty messageId or reason stays in a moderation.
    // A missing colour becomes "purple" while ' Blue ' passes through as written, and empty
    // settings text becomes an empty object.
    const std::vector<SentCase> cases = {
        {"sendMessage(' Twitch ', ' hola ', ' p-1 ')",
         true,
         "twitch:chat:send",
         {{"text", "hola"}, {"replyParentMessageId", "p-1"}}},
        {"sendMessage('channel', 'hola', '   ', '{\"x\":1}')", true, "twitch:chat:send", {{"text", "hola"}}},
        {"moderateMessage(' Timeout ', ' u1 ', '', 600, '')",
         true,
         "twitch:moderation:action",
         {{"action", "timeout"}, {"userId", "u1"}, {"messageId", ""}, {"durationSeconds", 600}, {"reason", ""}}},
        {"followUser(' u9 ')", true, "twitch:user:follow", {{"targetUserId", "u9"}}},
        {"followUser('   ')", false, "", nullptr},
        {"lookupUser('')", true, "twitch:user:lookup", {{"login", ""}}},
        {"sendAnnouncement(' hola ')", true, "twitch:chat:announce", {{"message", "hola"}, {"color", "purple"}}},
        {"sendAnnouncement('hola', ' Blue ')",
         true,
         "twitch:chat:announce",
         {{"message", "hola"}, {"color", " Blue "}}},
        {"updateChatSettings('{\"slowMode\": true, \"slowModeWaitTime\": 30}')",
         true,
         "twitch:chat:settings",
         {{"slowMode", true}, {"slowModeWaitTime", 30}}},
        {"updateChatSettings('')", true, "twitch:chat:settings", Json::object()},
        {"executeBuiltinChatCommand('clear')", true, "twitch:chat:command", {{"action", "clear"}, {"value", ""}}},
        {"requestLinkPreview(' https://example.test/a ', true)",
         true,
         "chat:link:preview",
         {{"url", "https://example.test/a"}, {"includeThumbnail", true}}},
        {"requestLinkPreview('https://example.test/b')",
         true,
         "chat:link:preview",
         {{"url", "https://example.test/b"}, {"includeThumbnail", false}}},
    };
    // The fixed 4 is the UUID version digit, and the group after it must start with 8, 9, a or b,
    // the standard variant.
    const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::size_t seen = 0;
    // Counts the chat messages the backend has received so far. The channel connection event is
    // left out because no row of the table asks for it.
    auto chat_events = [&] {
        return backend.count([](const Json& j) {
            const std::string e = j.value("event", "");
            return j.value("type", "") == "event" && (e.rfind("twitch:", 0) == 0 || e.rfind("chat:", 0) == 0) &&
                   e != "twitch:chat:connect";
        });
    };
    for (const SentCase& c : cases) {
        EXPECT_EQ(slot(c.call), c.answer) << c.call;
        if (c.event.empty()) {
            // Gives a message that should not exist time to arrive before the count is compared.
            process_events_for(200);
            EXPECT_EQ(chat_events(), seen) << c.call;
            continue;
        }
        ASSERT_TRUE(wait_until([&] { return chat_events() == seen + 1; }, 10000)) << c.call;
        std::size_t n = 0;
        // Picks the chat line at position seen: when seen is 2, the first two matches are passed
        // over and the third is returned. n advances only on chat lines because && stops earlier
        // on others. No waiting is needed, since the count above already includes the line.
        const std::optional<Json> line = backend.wait_for(
            [&](const Json& j) {
                const std::string e = j.value("event", "");
                const bool chat = j.value("type", "") == "event" &&
                                  (e.rfind("twitch:", 0) == 0 || e.rfind("chat:", 0) == 0) &&
                                  e != "twitch:chat:connect";
                return chat && n++ == seen;
            },
            0);
        ++seen;
        ASSERT_TRUE(line) << c.call;
        EXPECT_EQ((*line)["event"], c.event) << c.call;
        Json payload = (*line)["args"][0];
        // Generated ids differ on each run, so their form is checked and they are removed before
        // the exact comparison of the payload.
        for (const char* id : {"clientMessageId", "clientActionId"}) {
            if (!payload.contains(id)) continue;
            EXPECT_TRUE(std::regex_match(payload[id].get<std::string>(), uuid4)) << c.call;
            payload.erase(id);
        }
        EXPECT_EQ(payload, c.payload) << c.call;
    }
    // Chat modes in a preferences push go out through the panel's relay too.
    OverlayPreferencesAdapter adapter(*overlay_);
    // The pushed object also holds "enabled", which must not appear among the chat modes that are
    // sent.
    apply_pushed_preferences(
        adapter, {{"data", {{"chatWidget", {{"enabled", true}, {"slowMode", true}, {"slowModeWaitTime", 60}}}}}});
    ASSERT_TRUE(wait_until([&] { return chat_events() == seen + 1; }, 10000));
    std::optional<Json> last;
    // The table already caused two settings events, so the last one is the one that belongs to
    // this push.
    for (const Json& j : backend.lines())
        if (j.value("type", "") == "event" && j.value("event", "") == "twitch:chat:settings") last = j;
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)["args"][0], Json({{"slowMode", true}, {"slowModeWaitTime", 60}}));

    // The follow without a target told the page.
    bool invalid = false;
    // The log has not been drained since SetUp, so it holds events from the whole test and is
    // searched rather than compared.
    for (const Json& e : page_events())
        invalid |= e[0] == "twitch:user:follow:error" && e[1].value("code", "") == "invalid_user";
    EXPECT_TRUE(invalid);
    overlay_->set_ws_client(nullptr);
}

// A chat link is handed to the browser only for the web's own schemes; any
// other scheme is refused even with an ordinary host (a file share, an
// application's handler, a script).
TEST_F(ChatWidgetRelaysTest, AChatLinkOpensOnlyForHttpAndHttpsWhateverItsHost) {
    auto opener = std::make_shared<FakeUrlOpener>();
    set_url_opener(opener);
    struct Case {
        const char* url;
        bool opened;
    };
    // An upper-case scheme and surrounding spaces are accepted, while an https link with an empty
    // host is refused like one with no scheme.
    const Case cases[] = {
        {"https://example.test/a", true},
        {"http://example.test/b?q=1", true},
        {"HTTPS://Example.test/c", true},
        {" https://example.test/d ", true},
        {"file://example.test/etc/passwd", false},
        {"ftp://example.test/f", false},
        {"smb://example.test/share", false},
        {"ssh://example.test", false},
        {"javascript://example.test/%0aalert(1)", false},
        {"chrome://settings", false},
        {"mailto:someone@example.test", false},
        {"data:text/html,<b>x</b>", false},
        {"https:///no-host", false},
        {"example.test/no-scheme", false},
    };
    // Running total of accepted links. It reaches 4 after the first four rows and must stay there,
    // which shows that a refused link was not handed over despite the false answer.
    std::size_t expected = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(host_->open_chat_external_url_from_ui(*overlay_, c.url), c.opened) << c.url;
        if (c.opened) ++expected;
        EXPECT_EQ(opener->urls().size(), expected) << c.url;
    }
    // The opener is set for the whole process, so the fake is taken out again.
    set_url_opener(nullptr);
}

}  // namespace
}  // namespace island_test
}  // namespace stelvane
