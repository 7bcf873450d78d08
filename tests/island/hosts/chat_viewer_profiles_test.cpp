// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 240
// Viewer profiles from an express fake of the backend, as the shipped pages
// show them: the chat page's user card (the profile or its not-found state)
// and the island page's viewer card ("viewer-detail:avatar"); the request on
// the wire; and the island's user-card action opening the chat panel's card.
#include <QWebEnginePage>
#include <set>

#include "app/storage/user_storage.h"
#include "base/log_capture.h"
#include "chat_host_fixture.h"
#include "net/node_peer.h"
#include "support/backend_token.h"

namespace stelvane {
namespace island_test {
namespace {

// Looks viewers up through the real island and chat pages and checks what each page shows, what
// reached the wire and what was logged. The suite setup starts two fake peers, saves a session and
// teaches the first peer its answers; only that one is the configured API host, and the second
// merely records requests that stray to it. A test starts a lookup with show_island_viewer or
// open_chat_card, then polls with avatar_event_for or chat_card. Peers, overlay and saved session
// are shared by the suite, so request counts keep growing and a changed session must be put back.
class ChatViewerProfilesTest : public ChatHostTest {
public:
    static void SetUpTestSuite() {
        api_ = new NodePeer("backend/viewer_profile_api.js");
        elsewhere_ = new NodePeer("backend/viewer_profile_api.js");
        // Both peers must be listening before their addresses are used: the first goes into the
        // environment, the second into the redirect answer.
        ASSERT_GT(api_->wait_listening(), 0);
        ASSERT_GT(elsewhere_->wait_listening(), 0);
        token_ = backend_token();
        // build runs this after the temporary folders are set and before the overlay exists, so
        // the session lands in the test's own folder and the API host is in place when the
        // configuration is read. A failed ASSERT in here leaves only the lambda; build still
        // carries on.
        build([](EnvGuard& env, TempDir&) {
            env.set("STELVANE_API_HOST", api_->http_url() + "/");
            ASSERT_TRUE(user_storage().save_user_data({{"jwt", token_}, {"user", {{"id", "user-1"}}}}));
        });
        const Json profile = {{"displayName", "Prof Name"},
                              {"profileImageUrl", ""},
                              {"profileImageURL", "  https://cdn.test/a.png "},
                              {"messageCount", 42}};
        // u-404 is not taught here, so its case rests on the fake's own default. u-array sends a
        // good profile wrapped in an array: valid JSON with status 200, yet not usable as a
        // profile.
        for (const Json& answer : {
                 Json{{"userId", "u-200"}, {"status", 200}, {"json", profile}},
                 Json{{"userId", "a/b&c"}, {"status", 200}, {"json", profile}},
                 Json{{"userId", "u-500"}, {"status", 500}, {"json", {{"error", "boom"}}}},
                 Json{{"userId", "u-array"}, {"status", 200}, {"json", Json::array({profile})}},
                 Json{{"userId", "u-stall"}, {"stall", true}},
                 Json{{"userId", "u-redirect"},
                      {"status", 302},
                      {"location", elsewhere_->http_url() + "/api/community/viewers/profile?userId=u-200"}},
             }) {
            // Taken before the command goes out, so the wait below accepts only this command's ack
            // and not the one left by the answer before it.
            const std::size_t from = api_->line_count();
            Json command = answer;
            command["cmd"] = "answer";
            api_->command(command);
            ASSERT_TRUE(api_->wait_type("ack", 5000, from));
        }
    }
    // Hides the base class's function of the same name, so that one must be called by hand. It
    // goes first because the overlay has to be gone before the peers it talks to.
    static void TearDownTestSuite() {
        ChatHostTest::TearDownTestSuite();
        delete api_;
        delete elsewhere_;
    }

protected:
    void SetUp() override {
        overlay_->event_queue().release_island_idle();
        overlay_->event_queue().set_bootstrap_connecting(false);
        ASSERT_TRUE(chat_idle());
        // Cleared only after chat_idle, otherwise a delivery still under way from the previous
        // test would land in the fresh log.
        js(chat(), "window.__log=[];window.__results={};");
        js(island(), "window.__events=[];");
    }

    // Counts since the peer started, not since the test began. The type is tested first so that
    // userId is looked up only on request lines.
    static std::size_t requests_for(NodePeer& peer, const std::string& user_id) {
        return peer.count([&](const Json& l) { return l.value("type", "") == "request" && l["userId"] == user_id; });
    }
    // The island's viewer card for this viewer, without an avatar of its own.
    static void show_island_viewer(const std::string& user_id, const std::string& name = "Viewer") {
        overlay_->inject_island_event("set-viewer-detail", {{"viewerUsername", name},
                                                            {"viewerMessage", "hola"},
                                                            {"twitchUserId", user_id},
                                                            {"viewerDetailDuration", 120}});
    }
    static Json avatar_events() {
        Json found = Json::array();
        for (const Json& e : js_json(island(), "window.__events"))
            if (e[0] == "viewer-detail:avatar") found.push_back(e[1]);
        return found;
    }
    static Json avatar_event_for(const std::string& user_id, int timeout_ms) {
        Json hit;
        wait_until(
            [&] {
                // There is no break, so the latest event for the viewer wins. On timeout the
                // result stays null, which fails the caller's comparison.
                for (const Json& e : avatar_events())
                    if (e["twitchUserId"] == user_id) hit = e;
                return !hit.is_null();
            },
            timeout_ms);
        return hit;
    }
    // The chat page's viewer card: {state, name, avatar} once it has left "loading".
    static Json chat_card(int timeout_ms) {
        Json card;
        wait_until(
            [&] {
                // One script reads all the fields, so they belong to the same moment. A hidden
                // avatar reads as an empty string whatever its src still holds.
                card = js_json(chat(),
                               "({open: document.getElementById('viewerModalBackdrop').classList.contains('open'),"
                               " state: document.getElementById('viewerModal').dataset.profile || '',"
                               " name: document.getElementById('viewerName').textContent,"
                               " avatar: document.getElementById('viewerAvatar').hidden ? '' :"
                               " document.getElementById('viewerAvatar').getAttribute('src'),"
                               " text: document.getElementById('viewerState').textContent})");
                // Any state but "loading" ends the wait, including the empty one of a card without
                // a profile state. On timeout the last snapshot is returned, so a failing check
                // can print it.
                return card.is_object() && card["state"] != "loading";
            },
            timeout_ms);
        return card;
    }
    static void open_chat_card(const std::string& user_id) {
        // The JSON dump doubles as a script literal, so ids such as a/b&c need no quoting of their
        // own. "Shown" differs from the profile's "Prof Name", which lets a test tell whether the
        // profile replaced it.
        js(chat(), QString::fromStdString("window.diduzUhatWidget.openViewerProfile(" +
                                          py_dumps(Json{{"userId", user_id}, {"displayName", "Shown"}}) + ");"));
    }

    static inline NodePeer* api_ = nullptr;
    static inline NodePeer* elsewhere_ = nullptr;
    static inline std::string token_;
};

TEST_F(ChatViewerProfilesTest, TheRequestCarriesTheTokenItsHeadersAndTheEncodedId) {
    open_chat_card("a/b&c");
    const auto request =
        api_->wait_for([](const Json& l) { return l.value("type", "") == "request" && l["userId"] == "a/b&c"; }, 10000);
    ASSERT_TRUE(request);
    // The url is compared as sent: "/" becomes %2F and "&" becomes %26. A bare "&" would end the
    // id at "a/b" and start another parameter.
    EXPECT_EQ((*request)["url"], "/api/community/viewers/profile?userId=a%2Fb%26c");
    EXPECT_EQ((*request)["authorization"], "Bearer " + token_);
    EXPECT_EQ((*request)["ua"], "StelvaneDesktop/ChatWidget");
    EXPECT_EQ((*request)["accept"], "application/json");
    const Json card = chat_card(10000);
    EXPECT_EQ(card["state"], "found") << card;
    EXPECT_EQ(card["name"], "Prof Name") << card;
}

// log_line is matched as a prefix, and level matters only when log_line is not empty.
struct ProfileCase {
    std::string user_id;
    std::string avatar;    // crmAvatarUrl the island gets
    bool found;            // the chat card shows the profile
    std::string log_line;  // a record that must be logged; empty: nothing about this id
    LogLevel level;
};

TEST_F(ChatViewerProfilesTest, EachAnswerReachesBothCardsAndOnlyRealFailuresAreLogged) {
    const std::vector<ProfileCase> cases = {
        {"u-200", "https://cdn.test/a.png", true, "", LogLevel::Info},
        {"u-404", "", false, "", LogLevel::Info},
        {"u-500", "", false, "[CHAT_WIDGET] HTTP 500 obteniendo perfil de u-500", LogLevel::Warning},
        {"u-array", "", false, "", LogLevel::Info},
        {"u-redirect", "", false, "[CHAT_WIDGET] HTTP 302 obteniendo perfil de u-redirect", LogLevel::Warning},
        {"u-stall", "", false, "[CHAT_WIDGET] error inesperado obteniendo perfil: ", LogLevel::Error},
    };
    // Must exist before the first lookup, since the log checks at the end count records from both
    // rounds.
    LogCapture log;
    // The island asks for all of them at once; the answers may come in any order.
    for (const ProfileCase& c : cases) show_island_viewer(c.user_id);
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.user_id);
        // Events stay in the page's log, so an answer that came while another viewer was awaited
        // is still found. The stalled one gets 15 s to outlast its 10 s limit.
        const Json event = avatar_event_for(c.user_id, c.user_id == "u-stall" ? 15000 : 8000);
        // Failed lookups must send an event too, with an empty crmAvatarUrl.
        EXPECT_EQ(event, (Json{{"twitchUserId", c.user_id}, {"crmAvatarUrl", c.avatar}}));
    }
    // The chat page's card, one viewer at a time (the stall costs its 10 s once more).
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.user_id);
        open_chat_card(c.user_id);
        const Json card = chat_card(c.user_id == "u-stall" ? 15000 : 8000);
        EXPECT_EQ(card["open"], true);
        // The requests the fake saw for this viewer (both cards) tell a request
        // that never left from an answer that never came back.
        EXPECT_EQ(card["state"], c.found ? "found" : "not-found")
            << card << "; requests seen for it: " << requests_for(*api_, c.user_id);
        if (c.found) {
            EXPECT_EQ(card["name"], "Prof Name");
            EXPECT_EQ(card["avatar"], "https://cdn.test/a.png");
        } else {
            EXPECT_EQ(card["text"], "Sin perfil en Stelvane");
        }
    }
    // The redirect's target names u-200, so a followed redirect would be recorded under that id
    // and not under u-redirect.
    EXPECT_EQ(requests_for(*elsewhere_, "u-200"), 0u) << "the token followed a redirect to another origin";
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.user_id);
        std::size_t about = 0, expected = 0;
        for (const CapturedRecord& r : log.records()) {
            // Any warning or error naming the id counts here, whatever its text; a warning quoting
            // the redirect's target would therefore count against u-200.
            if (r.level >= LogLevel::Warning && r.message.find(c.user_id) != std::string::npos) ++about;
            // rfind with position 0 tests for a prefix. The stall's line does not name its viewer
            // in that prefix, so it is recognised by text and level alone.
            if (!c.log_line.empty() && r.level == c.level && r.message.rfind(c.log_line, 0) == 0) ++expected;
        }
        if (c.log_line.empty()) {
            EXPECT_EQ(about, 0u) << log.dump();
        } else {
            EXPECT_GE(expected, 2u) << log.dump();  // once for the island, once for the chat card
        }
    }
    // Looks for the part after the token's last dot, which also catches a log line holding only a
    // piece of it. Without a dot, npos + 1 wraps to 0 and the whole token is searched for.
    EXPECT_FALSE(log.contains_substring(token_.substr(token_.rfind('.') + 1))) << log.dump();
}

TEST_F(ChatViewerProfilesTest, WithoutATokenNoRequestIsMadeAndBothCardsSayNothingWasFound) {
    // The overlay is already running, so this passes only if the token is looked up for each
    // request and not kept from startup.
    ASSERT_TRUE(user_storage().clear_user_data());
    const std::size_t before = requests_for(*api_, "u-200");
    show_island_viewer("u-200");
    EXPECT_EQ(avatar_event_for("u-200", 8000), (Json{{"twitchUserId", "u-200"}, {"crmAvatarUrl", ""}}));
    open_chat_card("u-200");
    EXPECT_EQ(chat_card(8000)["state"], "not-found");
    // Leaves time for a stray request to reach the fake and be recorded before the count is
    // compared.
    process_events_for(300);
    EXPECT_EQ(requests_for(*api_, "u-200"), before);
    // Later tests share this session and need the token again. The checks above are EXPECTs, so a
    // failed one does not skip this line.
    ASSERT_TRUE(user_storage().save_user_data({{"jwt", token_}, {"user", {{"id", "user-1"}}}}));
}

TEST_F(ChatViewerProfilesTest, ABlankIdAsksNothing) {
    // Counts every line the peer has written, not just requests for one id, so a request with an
    // empty or blank id would show as well.
    const std::size_t before = api_->line_count();
    js(island(), "window.stelvaneNative.requestViewerProfile('   ');");
    process_events_for(500);
    EXPECT_TRUE(avatar_events().empty());
    EXPECT_EQ(api_->line_count(), before);
}

TEST_F(ChatViewerProfilesTest, TheIslandsUserCardActionRevealsThePanelAndOpensThatViewersCard) {
    // The panel starts concealed so that the reveal can be observed.
    panel_->conceal("test");
    ASSERT_TRUE(wait_until([] { return panel_->hidden(); }, 5000));
    ASSERT_TRUE(chat_idle());
    // Drops the visibility event of the conceal and closes a card left open by an earlier test, so
    // what is seen below comes from the click.
    js(chat(), "window.__log=[];document.getElementById('viewerModalBackdrop').classList.remove('open');");
    show_island_viewer("u-200", "Ann Viewer");
    // The card of the test before may still be on show with its action: the click waits for this one.
    ASSERT_TRUE(wait_until(
        [] {
            auto v = js(island(),
                        "!document.getElementById('card-open-chat').hidden &&"
                        " document.getElementById('card-title').textContent === 'Ann Viewer'");
            return v && v->toBool();
        },
        8000));
    const std::size_t before = requests_for(*api_, "u-200");
    js(island(), "document.getElementById('card-open-chat').click();");
    ASSERT_TRUE(wait_until([] { return !panel_->hidden(); }, 5000));
    ASSERT_TRUE(chat_idle());
    EXPECT_TRUE(wait_until(
        [] {
            // The whole payload must match: the reason "island" tells this reveal from one with
            // another cause.
            for (const Json& v : chat_events("chat:widget:visibility"))
                if (v == Json{{"hidden", false}, {"reason", "island"}}) return true;
            return false;
        },
        5000))
        << js_json(chat(), "window.__log");
    const Json card = chat_card(8000);
    EXPECT_EQ(card["open"], true);
    EXPECT_EQ(card["state"], "found");
    EXPECT_EQ(card["name"], "Prof Name");  // the profile's own name once it has arrived
    EXPECT_GT(requests_for(*api_, "u-200"), before);
    // The card's login line shows the display name the island gave.
    EXPECT_EQ(js_json(chat(), "document.getElementById('viewerLogin').textContent"), "@Ann Viewer");
}

}  // namespace
}  // namespace island_test
}  // namespace stelvane
