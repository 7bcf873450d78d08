// ctest: TIMEOUT 240
// What the chat page keeps while a channel runs for hours, in the shipped page
// in the panel's real web view: the rows and names it holds stay bounded and
// the bounds drop the oldest, rows without a time of their own go where they
// arrive, and the settings form's transparency control acts over its whole
// range while the stored value stays as the streamer chose.
#include <chrono>
#include <functional>
#include <string>

#include "app/helpers/chat_widget_config.h"
#include "chat_panel_fixture.h"

namespace stelvane {
namespace chat_panel_test {
namespace {

Json chat_line(const std::string& id, const std::string& login, const std::string& text) {
    return {
        {"messageId", id}, {"user", {{"id", "id-" + login}, {"login", login}, {"displayName", login}}}, {"text", text}};
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class ChatPageBoundsTest : public ChatPanelTest {
public:
    static void SetUpTestSuite() {
        start_panel(8900, [](ChatWidgetOverlay& panel) { panel.show_panel(); });
    }
    static void TearDownTestSuite() { stop_panel(); }

protected:
    void SetUp() override {
        ASSERT_TRUE(wait_delivered());
        js(page(), "document.getElementById('feed').textContent='';");
        send_config(Json::object());
    }
    static void send_config(const Json& changes) {
        Json config = DEFAULT_CHAT_WIDGET_SETTINGS();
        for (auto it = changes.begin(); it != changes.end(); ++it) config[it.key()] = it.value();
        panel_->push_event("chat:widget:config", config);
        ASSERT_TRUE(wait_delivered());
    }
    static Json eval(const std::string& expression) { return js_json(page(), expression); }
    // Many messages, in steps the panel's queue holds whole (it keeps only the newest 400).
    static void push_messages(int count, const std::function<Json(int)>& message) {
        for (int i = 0; i < count; ++i) {
            panel_->push_event("twitch:chat:message", message(i));
            if (i % 200 == 199) {
                ASSERT_TRUE(wait_delivered());
            }
        }
        ASSERT_TRUE(wait_delivered());
    }
    static Json feed_ids() {
        return eval("Array.from(document.querySelectorAll('#feed .row.chat-row')).map(r => r.dataset.messageId)");
    }
    // The composer's Tab completion of a word: what the input holds after it.
    static std::string completed(const std::string& word) {
        const Json v = eval(
            "(function(){var i=document.getElementById('composerInput')||document.querySelector('"
            "textarea,input[type=text]');i.value=" +
            Json(word).dump() +
            ";i.selectionStart=i.selectionEnd=i.value.length;"
            "i.dispatchEvent(new KeyboardEvent('keydown',{key:'Tab',bubbles:true,cancelable:true}));"
            "var v=i.value;i.value='';return v;})()");
        return v.is_string() ? v.get<std::string>() : "<no composer>";
    }
};

// A row the feed let go past its cap is forgotten with it: the same message
// sent again (a history replay after a reconnect) is shown again, where a
// row still in the feed is not shown twice.
TEST_F(ChatPageBoundsTest, RowsTrimmedFromTheFeedAreForgottenWithTheirIds) {
    push_messages(520, [](int i) { return chat_line("m" + std::to_string(i), "ann", "n" + std::to_string(i)); });
    ASSERT_TRUE(
        wait_until([] { return eval("document.querySelectorAll('#feed .row.chat-row').length") == 500; }, 10000))
        << eval("document.querySelectorAll('#feed .row.chat-row').length").dump();
    EXPECT_EQ(feed_ids().front(), "m20");

    panel_->push_event("twitch:chat:message", chat_line("m0", "ann", "again"));
    panel_->push_event("twitch:chat:message", chat_line("m519", "ann", "twice"));
    ASSERT_TRUE(wait_delivered());
    ASSERT_TRUE(wait_until([] { return feed_ids().back() == "m0"; }, 10000)) << feed_ids().back().dump();
    EXPECT_EQ(eval("document.querySelectorAll('#feed .row[data-message-id=\"m519\"]').length"), 1);
}

// Rows that leave the top of a full feed together, a few or a batch of
// them, move none of the rows that stay within the feed's content, and the
// feed stays at its newest row.
TEST_F(ChatPageBoundsTest, ABatchLeavingAFullFeedMovesNoneOfTheRowsThatStay) {
    push_messages(500, [](int i) { return chat_line("f" + std::to_string(i), "ann", "x"); });
    const auto rows = [] { return eval("document.querySelectorAll('#feed .row.chat-row').length"); };
    ASSERT_TRUE(wait_until([&] { return rows() == 500; }, 10000)) << rows().dump();
    // Where a row sits in the feed's content, whatever the scroll position.
    const auto offset_of = [](const std::string& id) {
        return eval("(function(){var f=document.getElementById('feed'),r=f.querySelector('.row[data-message-id=\"" +
                    id +
                    "\"]');return r?r.getBoundingClientRect().top-f.getBoundingClientRect().top+f.scrollTop:null;})()");
    };
    const auto at_end = [] {
        return eval(
                   "(function(f){return "
                   "f.scrollHeight-f.scrollTop-f.clientHeight<2;})(document.getElementById('feed'))") == Json(true);
    };
    int next = 500;
    for (const int batch : {1, 30}) {
        const std::string kept = "f" + std::to_string(next - 1);
        ASSERT_TRUE(wait_until(at_end, 10000)) << batch;
        const Json before = offset_of(kept);
        ASSERT_TRUE(before.is_number()) << batch;
        for (int i = 0; i < batch; ++i)
            panel_->push_event("twitch:chat:message", chat_line("f" + std::to_string(next++), "ann", "x"));
        ASSERT_TRUE(wait_delivered());
        EXPECT_EQ(rows(), 500) << batch;
        EXPECT_EQ(eval("document.querySelector('#feed .row.chat-row').dataset.messageId"),
                  "f" + std::to_string(next - 500))
            << batch;
        EXPECT_TRUE(wait_until(at_end, 10000)) << batch;
        const Json after = offset_of(kept);
        ASSERT_TRUE(after.is_number()) << batch;
        EXPECT_NEAR(after.get<double>(), before.get<double>(), 0.01) << batch;
    }
}

// Notices, subscriptions, raids and whispers carry no time of their own:
// each goes in where it arrives, after the messages already shown, not above
// them.
TEST_F(ChatPageBoundsTest, RowsWithoutATimeOfTheirOwnGoWhereTheyArrive) {
    const struct {
        const char* event;
        Json payload;
    } cases[] = {
        {"twitch:chat:notification", {{"noticeType", "sub"}, {"systemMessage", "ann se suscribió"}}},
        {"twitch:chat:notification", {{"noticeType", "raid"}, {"systemMessage", "bob trae 30 espectadores"}}},
        {"twitch:chat:notification", {{"noticeType", "announcement"}, {"systemMessage", "Sorteo a las 22:00"}}},
        {"twitch:whisper:received", {{"fromUserLogin", "cid"}, {"fromUserName", "Cid"}, {"text", "hola en privado"}}},
        {"twitch:activity", {{"message", "nuevo seguidor"}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(wait_delivered());
        js(page(), "document.getElementById('feed').textContent='';");
        Json timed = chat_line("timed-" + std::to_string(++n), "ann", "con hora");
        timed["timestamp"] = now_ms() - 5000;
        panel_->push_event("twitch:chat:message", timed);
        panel_->push_event(c.event, c.payload);
        ASSERT_TRUE(wait_delivered());
        ASSERT_TRUE(wait_until([] { return eval("document.querySelectorAll('#feed > .row').length") == 2; }, 10000))
            << c.event << ": "
            << eval("Array.from(document.getElementById('feed').children).map(r => r.className)").dump();
        EXPECT_EQ(eval("document.querySelector('#feed > .row:last-child').dataset.messageId || 'untimed'"), "untimed")
            << c.event << " " << c.payload.dump();
    }
}

// Past the bound of names offered for mentions the oldest speaker leaves
// the list, and the newest is offered.
TEST_F(ChatPageBoundsTest, TheMentionListKeepsTheNewestSpeakers) {
    const int speakers = 5001;
    push_messages(speakers, [](int i) {
        char login[16];
        std::snprintf(login, sizeof login, "s%05d", i);
        return chat_line("c" + std::to_string(i), login, "hola");
    });
    EXPECT_EQ(completed("@s05000"), "@s05000 ");
    EXPECT_EQ(completed("@s04999"), "@s04999 ");
    EXPECT_EQ(completed("@s00001"), "@s00001 ");
    EXPECT_EQ(completed("@s00000"), "@s00000") << "the oldest speaker past the bound is still offered";
}

// The channel's viewer list, however long, is offered for mentions only up
// to the same bound: its last names stay, the first ones leave, and a new
// speaker after it still pushes out the oldest.
TEST_F(ChatPageBoundsTest, TheViewerListIsOfferedForMentionsUpToTheSameBound) {
    const auto login = [](int i) {
        char name[16];
        std::snprintf(name, sizeof name, "v%05d", i);
        return std::string(name);
    };
    Json names = Json::array();
    for (int i = 0; i < 5001; ++i) names.push_back(login(i));
    panel_->push_event("twitch:chat:chatters", {{"chatters", names}, {"count", 5001}});
    ASSERT_TRUE(wait_delivered());
    EXPECT_EQ(completed("@" + login(5000)), "@" + login(5000) + " ");
    EXPECT_EQ(completed("@" + login(1)), "@" + login(1) + " ");
    EXPECT_EQ(completed("@" + login(0)), "@" + login(0)) << "the first name past the bound is still offered";
    panel_->push_event("twitch:chat:message", chat_line("after-list", "zoe_new", "hola"));
    ASSERT_TRUE(wait_delivered());
    EXPECT_EQ(completed("@zoe_n"), "@zoe_new ");
    EXPECT_EQ(completed("@" + login(1)), "@" + login(1)) << "a new speaker did not push out the oldest name";
}

// Link previews are kept for the newest links only: a link seen again after
// hundreds of others is asked for again, one still among the newest is not.
TEST_F(ChatPageBoundsTest, LinkPreviewsAreKeptForTheNewestLinksOnly) {
    send_config({{"linkPreviewsEnabled", true}});
    js(page(),
       "window.__asked=[];(function(){var n=window.diduzUhatNative,o=n.requestLinkPreview;"
       "n.requestLinkPreview=function(u){window.__asked.push(u);return o.apply(n,arguments);};})();");
    const auto link = [](int i) { return "https://example.com/p" + std::to_string(i); };
    const int links = 600;
    push_messages(links, [&](int i) { return chat_line("l" + std::to_string(i), "ann", "mirá " + link(i)); });
    ASSERT_EQ(eval("window.__asked.length"), links);
    // Half of them answered, as the service does.
    for (int i = 0; i < links; i += 2)
        panel_->push_event("chat:link:preview:result", {{"url", link(i)}, {"title", "t"}});
    ASSERT_TRUE(wait_delivered());
    js(page(), "window.__asked=[];");
    panel_->push_event("twitch:chat:message", chat_line("again-old", "ann", "otra vez " + link(0)));
    panel_->push_event("twitch:chat:message", chat_line("again-new", "ann", "otra vez " + link(links - 2)));
    ASSERT_TRUE(wait_delivered());
    EXPECT_EQ(eval("window.__asked"), Json::array({link(0)}));
    send_config({{"linkPreviewsEnabled", false}});
}

// The transparency control: each of its positions changes the card's
// backing (none is dead past the legibility floor), glass and dark differ,
// and a stored value past the control's end is kept when the form is saved
// with the control unmoved.
TEST_F(ChatPageBoundsTest, TheTransparencyControlActsOverItsWholeRangeAndKeepsTheStoredValue) {
    const auto card_background = [] {
        return eval("getComputedStyle(document.querySelector('.card')).backgroundColor").get<std::string>();
    };
    const auto range = [] {
        return eval(
            "(function(){var c=document.querySelector('[data-key=backgroundTransparencyPercent]');"
            "return c?[Number(c.min),Number(c.max)]:null;})()");
    };
    js(page(), "document.getElementById('settingsButton').click();");
    ASSERT_TRUE(wait_until([] { return eval("document.getElementById('settingsBackdrop').hidden") == false; }, 5000));
    const Json ends = range();
    ASSERT_TRUE(ends.is_array()) << ends.dump();
    const int low = ends[0].get<int>(), high = ends[1].get<int>();
    EXPECT_EQ(low, 0);
    EXPECT_GE(high, 10) << "a control that barely moves";
    std::vector<std::string> seen;
    for (const std::string appearance : {"dark", "glass"}) {
        js(page(), QString::fromStdString("document.body.dataset.appearance='" + appearance + "';"));
        std::string previous;
        for (int v = low; v <= high; ++v) {
            js(page(), QString::fromStdString(
                           "(function(){var c=document.querySelector('[data-key=backgroundTransparencyPercent]');"
                           "c.value=" +
                           std::to_string(v) + ";c.dispatchEvent(new Event('input'));})()"));
            const std::string now = card_background();
            EXPECT_NE(now, previous) << appearance << " at " << v;
            previous = now;
            if (v == high) seen.push_back(now);
        }
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0], seen[1]) << "glass and dark look the same";
    js(page(), "document.body.dataset.appearance='dark'; document.getElementById('settingsCancel').click();");

    // A stored value past the end: the form shows the end and, unmoved, saves the value as it was.
    send_config({{"backgroundTransparencyPercent", 60}});
    js(page(),
       "window.__saved=null;(function(){var n=window.diduzUhatNative,o=n.updateSettings;"
       "n.updateSettings=function(p){window.__saved=JSON.parse(p);return o.apply(n,arguments);};})();"
       "document.getElementById('settingsButton').click();");
    ASSERT_TRUE(wait_until([] { return eval("document.getElementById('settingsBackdrop').hidden") == false; }, 5000));
    EXPECT_EQ(eval("Number(document.querySelector('[data-key=backgroundTransparencyPercent]').value)"), high);
    js(page(), "document.getElementById('settingsSave').click();");
    ASSERT_TRUE(wait_until([] { return eval("window.__saved") != nullptr; }, 5000));
    EXPECT_EQ(eval("window.__saved.backgroundTransparencyPercent"), 60);
}

}  // namespace
}  // namespace chat_panel_test
}  // namespace stelvane

namespace stelvane {
namespace chat_panel_test {
namespace {

// A hovered message's moderation tools (reply, delete, timeout, ban) cover
// neither its name nor its text, for the top row of the feed as for any
// other: the streamer reads what they are about to act on.
TEST_F(ChatPageBoundsTest, AHoveredMessagesToolsLeaveItsNameAndTextInSight) {
    push_messages(6, [](int i) {
        return chat_line("h" + std::to_string(i), "viewer" + std::to_string(i),
                         "un mensaje que se lee entero antes de borrarlo " + std::to_string(i));
    });
    const std::string probe = R"JS((function(which){
  var rows = Array.from(document.querySelectorAll('#feed .row.chat-row'));
  var row = which === 'first' ? rows[0] : which === 'last' ? rows[rows.length - 1] : rows[2];
  var feed = document.getElementById('feed');
  if (which === 'first') feed.scrollTop = 0; else row.scrollIntoView({block: 'end'});
  row.querySelector('.name').dispatchEvent(new MouseEvent('mouseover', {bubbles: true}));
  var tools = row.querySelector(':scope > .tools');
  if (!tools) return ['no tools'];
  tools.style.display = 'flex';  // what :hover shows
  var t = tools.getBoundingClientRect(), out = [];
  ['.name', '.message'].forEach(function (sel) {
    var r = row.querySelector(sel).getBoundingClientRect();
    if (t.left < r.right && r.left < t.right && t.top < r.bottom && r.top < t.bottom) out.push('covers ' + sel);
  });
  var f = feed.getBoundingClientRect();
  if (t.top < f.top - 1 || t.bottom > f.bottom + 1) out.push('outside the feed');
  tools.style.display = '';
  return out;
}))JS";
    for (const std::string which : {"first", "middle", "last"})
        EXPECT_EQ(eval(probe + "('" + which + "')"), Json::array()) << which;
}

}  // namespace
}  // namespace chat_panel_test
}  // namespace stelvane

namespace stelvane {
namespace chat_panel_test {
namespace {

// A change of language reaches the rows already shown: every row's time
// reads on the new language's clock, old and new alike.
TEST_F(ChatPageBoundsTest, ALanguageSwitchRetimesTheRowsAlreadyShown) {
    const std::int64_t afternoon = 1765990440000;  // 16:54 UTC: past noon wherever the test runs but far east
    const auto at = [&](const std::string& id) {
        Json m = chat_line(id, "ann", id);
        m["timestamp"] = afternoon;
        return m;
    };
    const auto times = [] {
        return eval("Array.from(document.querySelectorAll('#feed .row.chat-row .time')).map(e => e.textContent)");
    };
    panel_->push_event("set-language", {{"language", "es"}});
    panel_->push_event("twitch:chat:message", at("before"));
    ASSERT_TRUE(wait_delivered());
    const Json spanish = times();
    ASSERT_EQ(spanish.size(), 1u);
    panel_->push_event("set-language", {{"language", "en"}});
    panel_->push_event("twitch:chat:message", at("after"));
    ASSERT_TRUE(wait_delivered());
    const Json english = times();
    ASSERT_EQ(english.size(), 2u);
    EXPECT_EQ(english[0], english[1]) << english.dump();
    EXPECT_NE(english[0], spanish[0]) << "the old row kept the Spanish clock";
    panel_->push_event("set-language", {{"language", "es"}});
    ASSERT_TRUE(wait_delivered());
    EXPECT_EQ(times(), Json::array({spanish[0], spanish[0]}));
}

}  // namespace
}  // namespace chat_panel_test
}  // namespace stelvane
