// ctest: TIMEOUT 240
// The shipped chat page in the chat panel's real web view under Xvfb: the six
// page behaviours the native side relies on, partial settings, rows placed by
// their time, ids named like built-ins, the page's
// bridge slots (one table over all 28, omitted trailing arguments included)
// reaching the host's callbacks with their cleaned arguments and answers, the
// deferred consent hand-off and close, viewer profiles from a worker thread,
// a screenshot of a busy feed with a user card open, and the page's scripts:
// each one named by the page, and all run without an error.
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cstdio>
#include <filesystem>
#include <set>
#include <tuple>

#include "app/helpers/chat_widget_config.h"
#include "base/log_capture.h"
#include "chat_panel_fixture.h"
#include "support/temp_dir.h"

namespace stelvane {
namespace chat_panel_test {
namespace {

// Builds the smallest payload the tests use for a chat message. The user id is derived from the
// login, so "ann" always becomes "id-ann" and messages of one login share one user. There is no
// timestamp, colour, badge or fragment list; a test that needs one adds it to the returned object
// before pushing.
Json message(const std::string& id, const std::string& login, const std::string& text) {
    return {
        {"messageId", id}, {"user", {{"id", "id-" + login}, {"login", login}, {"displayName", login}}}, {"text", text}};
}

// What went wrong while the page's own scripts ran, recorded from before the
// first of them: an uncaught error, or a script that could not be fetched
// (its element's "error" event, seen by the window on its way down). The
// record closes once the document is parsed, when every script of it has run.
void record_load_errors(QWebEnginePage* page) {
    QWebEngineScript probe;
    probe.setName("chat-page-load-errors");
    // Document creation comes before any script of the page has run, so the listener is in place
    // when the first of them is fetched or executed.
    probe.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // The main world is the one the page's own scripts run in. In an isolated world, the
    // window.__loadErrors set here would not be visible to an expression evaluated among the
    // page's globals.
    probe.setWorldId(QWebEngineScript::MainWorld);
    probe.setRunsOnSubFrames(false);
    // The listener is registered for the capture phase because the error event of an element that
    // failed to load does not bubble up to the window. For an uncaught error the target is the
    // window itself, which has no tagName, so the message, file and line are recorded instead of a
    // src.
    probe.setSourceCode(R"JS(
(function(){
  var errors=[], open=true;
  window.__loadErrors=errors;
  window.addEventListener('error',function(e){
    if(!open) return;
    var s=e.target;
    errors.push(s&&s.tagName==='SCRIPT' ? 'not loaded: '+s.getAttribute('src')
                                        : String(e.message)+' ('+e.filename+':'+e.lineno+')');
  },true);
  document.addEventListener('DOMContentLoaded',function(){ open=false; });
})();
)JS");
    // The collection is consulted when a document is created, so a script inserted after the page
    // has loaded would record nothing for it.
    page->scripts().insert(probe);
}

// All tests share one panel and one loaded page, started once for the suite. Anything a test
// changes in the page or the panel outlives it: SetUp restores rows, settings and the host's fake
// answers, but not the interface language, the stream, the link state or an open card, so the
// tests that touch those put them back themselves.
class ChatWidgetPageTest : public ChatPanelTest {
public:
    static void SetUpTestSuite() {
        start_panel(8650, [](ChatWidgetOverlay& panel) {
            // The recorder goes in before the panel is shown, so that it is present when the
            // page's document comes into being.
            record_load_errors(panel.page());
            panel.show_panel();
        });
    }
    static void TearDownTestSuite() { stop_panel(); }

protected:
    // The order matters. Events still on their way from the previous test are delivered first,
    // then the feed is emptied and the default settings are sent, and the two records are cleared
    // last because the settings event would otherwise be the first entry a test finds. A fatal
    // failure here keeps the test body from running.
    void SetUp() override {
        // The fake host agrees to everything and does not fail unless a test says otherwise; a
        // test that flips these need not flip them back.
        calls().answer = true;
        calls().fail = false;
        calls().profile = Json::object();
        ASSERT_TRUE(wait_delivered());
        // The reference state: no rows, every setting at its default.
        js(page(), "document.getElementById('feed').textContent='';");
        send_config(Json::object());
        clear_log();
        calls().take();
    }
    // A full settings event: the defaults overlaid with the given members
    // (experience members merged into the default experience).
    static void send_config(const Json& changes) {
        // Each call starts again from the defaults, so changes do not add up over several calls:
        // sending {"experience": {"showDeletedMessages": true}} after a call that set lineStyle
        // also returns lineStyle to its default. A test that wants a truly partial event must push
        // "chat:widget:config" itself.
        Json config = DEFAULT_CHAT_WIDGET_SETTINGS();
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            // Experience is merged member by member, one level deep. Any other member, such as
            // highlightRules, replaces the default as a whole, so the caller has to supply all of
            // it.
            if (it.key() == "experience") {
                for (auto e = it->begin(); e != it->end(); ++e) config["experience"][e.key()] = e.value();
            } else {
                config[it.key()] = it.value();
            }
        }
        panel_->push_event("chat:widget:config", config);
        // A fatal assertion in a helper returns from the helper alone. The test is marked as
        // failed, but its body carries on with the next statement.
        ASSERT_TRUE(wait_delivered());
    }
    // Sends one event and waits until it has been delivered, so that an expression evaluated right
    // afterwards sees its effect. Tests about bursts or large numbers of rows call push_event
    // directly, because waiting after every event would keep the events from queueing together.
    static void push(const std::string& event, const Json& payload) {
        panel_->push_event(event, payload);
        ASSERT_TRUE(wait_delivered());
    }
    // Takes a single JavaScript expression and gives back its value as JSON. Code that needs
    // several statements is wrapped in a function that is called on the spot, or run through js()
    // when no value is wanted.
    static Json eval(const std::string& expression) { return js_json(page(), expression); }
};

TEST_F(ChatWidgetPageTest, ThePageNamesEachOfItsScriptsAndAllOfThemRunWithoutAnError) {
    // getAttribute gives the src as written in the page, which can be compared with a bare file
    // name; the src property would give the resolved absolute address.
    const Json named = eval("Array.from(document.scripts).filter(s => s.src).map(s => s.getAttribute('src'))");
    ASSERT_TRUE(named.is_array());
    std::set<std::string> names;
    for (const Json& n : named) names.insert(n.get<std::string>());
    // The chat page's scripts are the folder's chat-*.js; a part left out of
    // the page would only fail once the streamer reached it.
    const std::filesystem::path folder =
        std::filesystem::path(STELVANE_SOURCE_DIR) / "resources" / "dynamic_island_static";
    std::size_t in_folder = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string file = entry.path().filename().string();
        // rfind with start position 0 can match only at the beginning, so it serves as a "starts
        // with" test without searching the rest of the name.
        if (file.rfind("chat-", 0) != 0 || entry.path().extension() != ".js") continue;
        ++in_folder;
        EXPECT_EQ(names.count(file), 1u) << file << " is not loaded by chat-widget.html";
    }
    // Without this, a folder where no file matches the pattern would let the loop pass having
    // checked nothing.
    EXPECT_GT(in_folder, 0u);
    // An empty array also proves that the recorder ran; had it not been installed, the property
    // would be undefined and the comparison would fail.
    EXPECT_EQ(eval("window.__loadErrors"), Json::array());
}

// One web setting with the value it must have. The name is repeated as text so that a failure says
// which setting was wrong instead of printing an enum number.
struct WebAttributeCase {
    QWebEngineSettings::WebAttribute attribute;
    const char* name;
    bool value;
};

// Checks the widget side first (transparency, focus, the layout that lets the view fill its host)
// and then the web settings twice: as Qt reports them, and as their effect is seen from inside the
// page.
TEST_F(ChatWidgetPageTest, TheWindowIsBuiltTransparentFocusableAndWithTheSharedWebSettings) {
    ChatWidgetOverlay& window = *panel_;
    QWidget* host = window.content_host();
    QWebEngineView* view = window.web_view();
    // These two are fatal because the pointers are dereferenced in the checks that follow.
    ASSERT_NE(host, nullptr);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(window.objectName(), "diduzUhatWidget");
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(window.testAttribute(Qt::WA_NoSystemBackground));
    EXPECT_EQ(window.focusPolicy(), Qt::StrongFocus);
    EXPECT_TRUE(host->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(host->testAttribute(Qt::WA_NoSystemBackground));
    ASSERT_NE(host->layout(), nullptr);
    EXPECT_EQ(host->layout()->spacing(), 0);
    // Any margin or spacing would leave a strip around the web view in which the page draws
    // nothing.
    EXPECT_EQ(host->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(view->parentWidget(), host);
    EXPECT_TRUE(view->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(view->focusPolicy(), Qt::StrongFocus);
    EXPECT_TRUE(view->hasMouseTracking());
    EXPECT_EQ(view->page(), page());
    const WebAttributeCase cases[] = {
        {QWebEngineSettings::ShowScrollBars, "ShowScrollBars", false},
        {QWebEngineSettings::JavascriptEnabled, "JavascriptEnabled", true},
        {QWebEngineSettings::LocalStorageEnabled, "LocalStorageEnabled", false},
        {QWebEngineSettings::Accelerated2dCanvasEnabled, "Accelerated2dCanvasEnabled", true},
        {QWebEngineSettings::WebGLEnabled, "WebGLEnabled", true},
        {QWebEngineSettings::ScrollAnimatorEnabled, "ScrollAnimatorEnabled", false},
    };
    for (const WebAttributeCase& c : cases) {
        EXPECT_EQ(view->settings()->testAttribute(c.attribute), c.value) << c.name;
    }
    // What the page itself sees of them: no storage of its own, no scroll bars taking width.
    EXPECT_EQ(eval("(function(){try{return typeof window.localStorage.getItem('x');}catch(e){return 'refused';}})()"),
              "refused");
    // The probe element has no border, so offsetWidth and clientWidth can differ only by the width
    // of a vertical scroll bar. With overflow:scroll a bar is requested even though there is
    // nothing to scroll, so 0 means that no bar takes up room.
    EXPECT_EQ(eval("(function(){var d=document.createElement('div');d.style.cssText='overflow:scroll;width:100px;"
                   "height:100px;position:absolute';document.body.appendChild(d);var w=d.offsetWidth-d.clientWidth;"
                   "d.remove();return w;})()"),
              0);
}

// The pattern "ann" occurs inside "joanna", so a substring search would mark the first row. The
// second row is "ANN", which has to match since the rule is not case sensitive. The expected pair
// is therefore false, true.
TEST_F(ChatWidgetPageTest, LiteralUserHighlightMatchesTheWholeNameOnly) {
    // All four rule lists are given because send_config replaces highlightRules as a whole.
    Json rules = {{"messages", Json::array()}, {"badges", Json::array()}, {"blacklistedUsers", Json::array()}};
    rules["users"] = Json::array({{{"pattern", "ann"},
                                   {"enabled", true},
                                   {"regex", false},
                                   {"caseSensitive", false},
                                   {"color", "#ffd45d"},
                                   {"showWidget", false},
                                   {"flash", false},
                                   {"playSound", false}}});
    send_config({{"highlightRules", rules}});
    push("twitch:chat:message", message("h1", "joanna", "hola"));
    push("twitch:chat:message", message("h2", "ANN", "hola"));
    // Dataset values are strings, hence "true" and "false" in quotes instead of JSON booleans.
    EXPECT_EQ(eval("Array.from(document.querySelectorAll('#feed .row.chat-row')).map(r => r.dataset.highlighted)"),
              Json::array({"false", "true"}));
    // No widget, flash or sound asked for: no highlight call.
    EXPECT_TRUE(calls().take().empty());
}

// Each kind of highlight rule marks the messages it names and only those;
// with no rule at all nothing is marked.
TEST_F(ChatWidgetPageTest, EachKindOfHighlightRuleMarksOnlyTheMessagesItNames) {
    const auto rule = [](const std::string& pattern) {
        return Json::array({{{"pattern", pattern},
                             {"enabled", true},
                             {"regex", false},
                             {"caseSensitive", false},
                             {"color", "#ffd45d"}}});
    };
    // Puts the rule under one kind and leaves the other three lists empty, so a mark on the row
    // can come from that kind alone.
    const auto rules = [&](const std::string& kind, const std::string& pattern) {
        Json r = {{"messages", Json::array()},
                  {"users", Json::array()},
                  {"badges", Json::array()},
                  {"blacklistedUsers", Json::array()}};
        r[kind] = rule(pattern);
        return Json{{"highlightRules", r}};
    };
    // The message text is the same in every case, "a penguin walks by"; what varies is the
    // settings, the login and the VIP badge. The "no rule" case carries the badge on purpose, to
    // show that a badge marks nothing unless a rule names it. Rules that should miss are paired
    // with ones that should hit.
    const struct {
        const char* what;
        Json config;
        const char* login;
        bool vip;
        bool highlighted;
    } cases[] = {
        {"no rule", Json::object(), "ann", true, false},
        {"user rule", rules("users", "ann"), "ann", false, true},
        {"user rule, another user", rules("users", "bob"), "ann", false, false},
        {"message rule", rules("messages", "penguin"), "ann", false, true},
        {"badge rule", rules("badges", "vip"), "ann", true, true},
        {"badge rule, no badge", rules("badges", "vip"), "ann", false, false},
        {"highlight term", {{"highlightTerms", Json::array({"penguin"})}}, "ann", false, true},
        {"nickname", {{"nicknames", Json::array({"penguin"})}}, "ann", false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Starting from the defaults drops the rule of the previous case, so the cases do not
        // depend on their order.
        send_config(c.config);
        // A fresh id per case, hl1 to hl8, gives each case its own row, and the query below looks
        // at that row alone even though the earlier ones are still in the feed.
        const std::string id = "hl" + std::to_string(++n);
        Json m = message(id, c.login, "a penguin walks by");
        if (c.vip) m["user"]["badges"] = Json::array({{{"setId", "vip"}, {"id", "vip"}}});
        push("twitch:chat:message", m);
        EXPECT_EQ(eval("document.querySelector('#feed .row[data-message-id=\"" + id + "\"]').dataset.highlighted"),
                  c.highlighted ? "true" : "false")
            << c.what;
    }
}

// A name shows its own colour, lifted when too dark to read, or without one
// a colour of the login's own: the same for each of a login's rows whatever
// came before them, and not the same for every login.
TEST_F(ChatWidgetPageTest, ANamesColourIsItsOwnOrItsLoginsWhateverCameBefore) {
    // Reads the inline colour, which the browser returns in its own notation: "#ff8800" comes back
    // as "rgb(255, 136, 0)".
    const auto colour_of = [](const std::string& id) {
        return eval("document.querySelector('#feed .row[data-message-id=\"" + id + "\"] .name').style.color");
    };
    const auto said = [](const std::string& id, const std::string& login, const std::string& colour) {
        Json m = message(id, login, "hola");
        m["user"]["color"] = colour;
        return m;
    };
    // Eight logins without a colour are sent once in order and once in reverse, with coloured
    // names in between. A colour handed out by order of arrival would differ between the two
    // rounds; one computed from the login cannot.
    const std::vector<std::string> logins = {"ann", "bob", "cid", "dee", "eve", "fay", "gus", "hal"};
    for (std::size_t i = 0; i < logins.size(); ++i)
        push("twitch:chat:message", said("nc-a" + std::to_string(i), logins[i], ""));
    // The same logins again, in the other order, after coloured names.
    push("twitch:chat:message", said("nc-lit", "ivy", "#ff8800"));
    // "#000010" is rgb(0, 0, 16), too dark to read, so the shown colour must be another one.
    // Sending the same value later for a different login shows that the lifted colour depends on
    // the given colour and not on who wrote the message.
    push("twitch:chat:message", said("nc-dark1", "jon", "#000010"));
    // The index is tested and then decremented, so it runs from 7 down to 0 and the loop ends
    // without needing a negative value, which an unsigned index cannot hold.
    for (std::size_t i = logins.size(); i-- > 0;)
        push("twitch:chat:message", said("nc-b" + std::to_string(i), logins[i], ""));
    push("twitch:chat:message", said("nc-dark2", "kim", "#000010"));
    std::set<std::string> seen;
    for (std::size_t i = 0; i < logins.size(); ++i) {
        const Json first = colour_of("nc-a" + std::to_string(i)), again = colour_of("nc-b" + std::to_string(i));
        ASSERT_TRUE(first.is_string()) << logins[i];
        EXPECT_NE(first, "") << logins[i];
        EXPECT_EQ(first, again) << logins[i];
        seen.insert(first.get<std::string>());
    }
    // Two logins may well share a colour, so the test asks for more than one distinct colour among
    // the eight and not for eight.
    EXPECT_GT(seen.size(), 1u) << "every login got the same colour";
    EXPECT_EQ(colour_of("nc-lit"), "rgb(255, 136, 0)");
    EXPECT_NE(colour_of("nc-dark1"), "rgb(0, 0, 16)");
    EXPECT_EQ(colour_of("nc-dark1"), colour_of("nc-dark2"));
}

// A deleted message is hidden, not removed: its row stays in the feed, which is what lets a later
// settings change bring it back. The same row serves to check that the separator settings end up
// in the row's inline style.
TEST_F(ChatWidgetPageTest, DeletedRowsHideAndRowsCarryTheirSeparator) {
    send_config({{"experience", {{"showDeletedMessages", false}, {"lineStyle", "solid"}, {"lineColor", "#123456"}}}});
    push("twitch:chat:message", message("d1", "ann", "se borrará"));
    const std::string row = "document.querySelector('#feed .row.chat-row[data-message-id=\"d1\"]')";
    // The separator colour is looked up in the browser's notation: 0x12, 0x34 and 0x56 are 18, 52
    // and 86.
    const Json style = eval(row + ".getAttribute('style')");
    ASSERT_TRUE(style.is_string());
    EXPECT_NE(style.get<std::string>().find("solid"), std::string::npos) << style;
    EXPECT_NE(style.get<std::string>().find("rgb(18, 52, 86)"), std::string::npos) << style;
    EXPECT_EQ(eval(row + ".hidden"), false);
    push("twitch:chat:message:deleted", {{"messageId", "d1"}});
    // The same selector is evaluated again each time, so a row that had been taken out of the feed
    // would make the expression fail and not merely read as hidden.
    EXPECT_EQ(eval(row + ".hidden"), true);
    // Shown deleted messages stay, marked.
    send_config({{"experience", {{"showDeletedMessages", true}}}});
    EXPECT_EQ(eval(row + ".hidden"), false);
    EXPECT_EQ(eval(row + ".classList.contains('deleted')"), true);
}

// Turning emotes off and on must act on the elements already in the feed and not rebuild them. The
// emote's element is kept in a page global and compared by identity after the change; the image
// and its text label then trade places through their computed display.
TEST_F(ChatWidgetPageTest, EmotesSwitchInPlace) {
    Json m = message("e1", "ann", "hola Kappa");
    // The fragments split the same text that the message carries, with the emote as a piece of its
    // own holding the id and name from which the page makes the image.
    m["fragments"] =
        Json::array({{{"type", "text"}, {"text", "hola "}},
                     {{"type", "emote"}, {"text", "Kappa"}, {"emote", {{"id", "25"}, {"name", "Kappa"}}}}});
    push("twitch:chat:message", m);
    const std::string token = "document.querySelector('#feed .row[data-message-id=\"e1\"] .chat-emote-token')";
    EXPECT_EQ(eval(token + ".querySelector('.chat-emote-label').textContent"), "Kappa");
    // Holds on to the element itself, since evaluating the selector again after the change could
    // find a new element that merely looks the same.
    js(page(), QString::fromStdString("window.__token=" + token + ";"));
    send_config({{"experience", {{"enableEmotes", false}}}});
    EXPECT_EQ(eval("window.__token === " + token), true);
    EXPECT_EQ(eval("getComputedStyle(window.__token.querySelector('.chat-emote')).display"), "none");
    EXPECT_NE(eval("getComputedStyle(window.__token.querySelector('.chat-emote-label')).display"), "none");
    send_config({{"experience", {{"enableEmotes", true}}}});
    EXPECT_NE(eval("getComputedStyle(window.__token.querySelector('.chat-emote')).display"), "none");
    // With both switches off the emote's address must point to the static image, and the image
    // already shown has to change its src, since no new message is sent here.
    send_config({{"experience", {{"animateEmotes", false}, {"animateEmotesWhenFocused", false}}}});
    const Json src = eval("window.__token.querySelector('.chat-emote').src");
    EXPECT_NE(src.get<std::string>().find("/static/dark/"), std::string::npos) << src;
    send_config({{"experience", {{"linkThumbnailSize", "large"}}}});
    EXPECT_EQ(eval("document.documentElement.classList.contains('link-thumb-large')"), true);
}

// The same emote and badge in many messages: each row shows its own image
// and badge, and a row that comes after a change of the emote settings shows
// the image those settings ask for, as the rows already shown do.
TEST_F(ChatWidgetPageTest, RepeatedEmotesAndBadgesFollowTheSettingsOfTheirMoment) {
    // Produces messages that differ in nothing but their id. One badge comes without an image and
    // one with an image address, so both ways of drawing a badge are covered in each row.
    const auto emote_message = [](const std::string& id) {
        Json m = message(id, "ann", "hola Kappa");
        m["user"]["badges"] = Json::array({{{"setId", "moderator"}, {"id", "moderator"}},
                                           {{"setId", "premium"},
                                            {"imageUrl", "https://static-cdn.jtvnw.net/badges/v1/premium/2"},
                                            {"title", "Prime"}}});
        m["fragments"] =
            Json::array({{{"type", "text"}, {"text", "hola "}},
                         {{"type", "emote"}, {"text", "Kappa"}, {"emote", {{"id", "25"}, {"name", "Kappa"}}}}});
        return m;
    };
    const auto src_of = [&](const std::string& id) {
        return eval("document.querySelector('#feed .row[data-message-id=\"" + id + "\"] .chat-emote').src")
            .get<std::string>();
    };
    push("twitch:chat:message", emote_message("r1"));
    push("twitch:chat:message", emote_message("r2"));
    // A DOM node can have only one place. If the page kept one finished image and inserted that
    // same node for each message, the second row would take it away from the first; two distinct
    // images, the first still in r1, rule that out.
    EXPECT_EQ(eval("(function(){var i=document.querySelectorAll('#feed .chat-emote');"
                   "return i.length===2&&i[0]!==i[1]&&i[0].closest('.row').dataset.messageId==='r1';})()"),
              true);
    // Each badge is summed up as tag, text and tooltip. The moderator badge has no image and
    // appears as a span with the letter M; the one with an address becomes an image, which has no
    // text, hence the two colons in a row.
    EXPECT_EQ(eval("Array.from(document.querySelectorAll('#feed .row[data-message-id=\"r2\"] .badge')).map("
                   "b => b.tagName + ':' + b.textContent + ':' + b.title)"),
              Json::array({"SPAN:M:moderator", "IMG::Prime"}));
    EXPECT_EQ(eval("document.querySelectorAll('#feed .row[data-message-id=\"r1\"] .badge').length"), 2);
    EXPECT_NE(src_of("r1").find("/default/dark/"), std::string::npos) << src_of("r1");
    send_config(
        {{"experience", {{"animateEmotes", false}, {"animateEmotesWhenFocused", false}, {"emoteSize", "large"}}}});
    push("twitch:chat:message", emote_message("r3"));
    // r1 was in the feed when the settings changed and r3 came afterwards, and both must show the
    // static image in the large size. A remembered image that was not renewed with the settings
    // would fail for one of them.
    for (const std::string id : {"r1", "r3"}) {
        EXPECT_NE(src_of(id).find("/static/dark/3.0"), std::string::npos) << id << " " << src_of(id);
    }
    // Back at the defaults, a new row must not get the static 3.0 image remembered from the
    // settings before.
    send_config(Json::object());
    push("twitch:chat:message", emote_message("r4"));
    EXPECT_NE(src_of("r4").find("/default/dark/2.0"), std::string::npos) << src_of("r4");
}

// Under a line limit, a message that overflows it offers its "more": one
// that arrives while the limit is on as well as one shown before the limit
// was set; a message within the limit offers none.
TEST_F(ChatWidgetPageTest, ALineLimitGivesTheRowsThatOverflowItTheirMore) {
    // The word with its space has 8 characters, so the loop stops after 32 of them, at 256. That
    // is long enough to overflow three lines, yet the row offers no "more" while there is no
    // limit, unlike the 400 character messages of other tests, which fold by themselves.
    std::string words;
    while (words.size() < 250) words += "palabra ";
    // The percent sign stands for the message id. A button that is missing and one that is present
    // but hidden both count as not offered.
    const std::string visible_more =
        "(function(m){return !!m && !m.hidden;})(document.querySelector('#feed .row[data-message-id=\"%\"] .more'))";
    const auto offers = [&](const std::string& id) {
        // Works on a copy, because replacing the placeholder in the shared pattern would tie it to
        // the first id asked for.
        std::string probe = visible_more;
        probe.replace(probe.find('%'), 1, id);
        return eval(probe);
    };
    push("twitch:chat:message", message("before", "ann", words));
    push("twitch:chat:message", message("short-before", "ann", "corto"));
    EXPECT_EQ(offers("before"), false) << "no limit yet";
    send_config({{"experience", {{"messageMaxLines", 3}}}});
    EXPECT_EQ(offers("before"), true);
    EXPECT_EQ(offers("short-before"), false);
    push("twitch:chat:message", message("during", "ann", words));
    push("twitch:chat:message", message("short-during", "ann", "corto"));
    // Whether a new row overflows is not certain to be known the moment the message is delivered,
    // so this waits for the button. The short row is checked afterwards, when the page has
    // demonstrably got round to measuring.
    ASSERT_TRUE(wait_until([&] { return offers("during") == true; }));
    EXPECT_EQ(offers("short-during"), false);
    // A limit of 0 means no limit, and both rows must lose their button, whichever way they came
    // to have it.
    send_config({{"experience", {{"messageMaxLines", 0}}}});
    EXPECT_EQ(offers("before"), false);
    EXPECT_EQ(offers("during"), false);
}

// A long message's "more" folds it open and shut again, in the feed and in
// a reply thread; a row's name opens its viewer card with the row's user.
TEST_F(ChatWidgetPageTest, ARowsOwnControlsActOnThatRow) {
    push("twitch:chat:message", message("long1", "ann", std::string(400, 'a')));
    push("twitch:chat:message", message("short1", "bob", "corto"));
    const std::string row = "document.querySelector('#feed .row[data-message-id=\"long1\"]')";
    // Reads three things in one evaluation: whether the text is collapsed, whether the button is
    // hidden, and the button's label. The label is compared between states and not with a fixed
    // text, so the test does not depend on the wording.
    const auto state = [&] {
        return eval(
            "(function(r){return [r.querySelector('.message').classList.contains('collapsed'),"
            "r.querySelector('.more').hidden, r.querySelector('.more').textContent];})(" +
            row + ")");
    };
    const Json folded = state();
    // Fatal, because the clicks below make sense only if the 400 character message starts out
    // folded.
    ASSERT_EQ(folded[0], true);
    EXPECT_EQ(folded[1], false);
    js(page(), QString::fromStdString(row + ".querySelector('.more').click();"));
    const Json open = state();
    EXPECT_EQ(open[0], false);
    EXPECT_NE(open[2], folded[2]);
    js(page(), QString::fromStdString(row + ".querySelector('.more').click();"));
    // The second click has to restore all three values, the label included.
    EXPECT_EQ(state(), folded);
    EXPECT_EQ(eval("(function(m){return !m || m.hidden;})(document.querySelector('#feed "
                   ".row[data-message-id=\"short1\"] .more'))"),
              true)
        << "a short row offers to fold";

    js(page(), "document.querySelector('#feed .row[data-message-id=\"short1\"] .name').click();");
    EXPECT_EQ(eval("document.getElementById('viewerLogin').textContent"), "@bob");
    EXPECT_EQ(eval("document.getElementById('viewerModalBackdrop').classList.contains('open')"), true);
    // The page is shared with the tests that follow, so the card is closed again.
    js(page(), "document.querySelector('#viewerModal [data-close]').click();");

    Json reply = message("reply1", "cid", "sí");
    reply["replyParentMessageId"] = "long1";
    push("twitch:chat:message", reply);
    js(page(), "document.querySelector('#feed .row[data-message-id=\"reply1\"] .reply-context').click();");
    EXPECT_EQ(eval("document.getElementById('replyThreadBackdrop').dataset.open"), "true");
    // The thread lists the parent first and then the reply, as rows of its own next to those in
    // the feed. From here on a message id alone no longer identifies one element, which is why the
    // selectors begin with #feed or #threadList.
    EXPECT_EQ(eval("Array.from(document.querySelectorAll('#threadList .row.chat-row')).map(r => r.dataset.messageId)"),
              Json::array({"long1", "reply1"}));
    const std::string thread_more = "document.querySelector('#threadList .row[data-message-id=\"long1\"] .more')";
    js(page(), QString::fromStdString(thread_more + ".click();"));
    // The click reached the thread's row, which is now open, while the feed's row with the same id
    // must still be collapsed.
    EXPECT_EQ(eval(thread_more + ".closest('.row').querySelector('.message').classList.contains('collapsed')"), false);
    EXPECT_EQ(eval(row + ".querySelector('.message').classList.contains('collapsed')"), true)
        << "the thread's copy folded the feed's row";
    js(page(), "document.querySelector('#replyThreadBackdrop [data-close]').click();");
}

// Two kinds of pause are told apart. Resting the pointer on the feed holds it silently and ends
// when the pointer leaves; scrolling up holds it until the follow button is pressed, and that
// button counts what arrived meanwhile.
TEST_F(ChatWidgetPageTest, HoverPauseIsTemporaryAndScrollPauseShowsTheFollowButton) {
    send_config({{"experience", {{"pauseOnHover", true}}}});
    // Forty rows make the feed taller than its view, without which neither the scroll position nor
    // the distance to the end would mean anything.
    for (int i = 0; i < 40; ++i) push("twitch:chat:message", message("p" + std::to_string(i), "ann", "línea"));
    // The pointer's arrival is simulated with an event in the page, so the test does not depend on
    // where the real pointer of the display happens to be.
    js(page(), "document.getElementById('feed').dispatchEvent(new MouseEvent('mouseenter'));");
    push("twitch:chat:message", message("p-hover", "ann", "mientras el puntero está dentro"));
    EXPECT_EQ(eval("document.getElementById('liveFollowButton').classList.contains('visible')"), false);
    js(page(), "document.getElementById('feed').dispatchEvent(new MouseEvent('mouseleave'));");
    push("twitch:chat:message", message("p-after", "ann", "después"));
    // The feed follows the new row in the page's next frame.
    const std::string at_end =
        "(function(f){return f.scrollHeight-f.scrollTop-f.clientHeight<24;})(document.getElementById('feed'))";
    EXPECT_TRUE(wait_until([&] { return eval(at_end) == true; }));
    // The user's own scroll upwards pauses the feed and offers the way back.
    js(page(), "var f=document.getElementById('feed');f.dispatchEvent(new WheelEvent('wheel'));f.scrollTop=0;");
    ASSERT_TRUE(wait_until(
        [&] { return eval("document.getElementById('liveFollowButton').classList.contains('visible')") == true; }));
    push("twitch:chat:message", message("p-paused", "ann", "en pausa"));
    // One message came in during the pause, so the button's text must contain a 1.
    EXPECT_NE(eval("document.getElementById('liveFollowButton').textContent").get<std::string>().find("1"),
              std::string::npos);
    js(page(), "document.getElementById('liveFollowButton').click();");
    EXPECT_EQ(eval("document.getElementById('liveFollowButton').classList.contains('visible')"), false);
}

// The reply thread is never opened here, yet its backdrop must have a display other than "none". A
// closed backdrop is thus still laid out, and the "none" found on the user card's backdrop comes
// from streamer mode and not from the card being closed.
TEST_F(ChatWidgetPageTest, StreamerModeHidesTheUserCardButNotTheReplyThread) {
    send_config({{"experience", {{"streamerMode", "always"}, {"hideUsercardsInStreamerMode", true}}}});
    push("twitch:chat:message", message("s1", "ann", "hola"));
    js(page(), "document.querySelector('#feed .row[data-message-id=\"s1\"] .name').click();");
    EXPECT_EQ(eval("getComputedStyle(document.getElementById('viewerModalBackdrop')).display"), "none");
    EXPECT_NE(eval("getComputedStyle(document.getElementById('replyThreadBackdrop')).display"), "none");
    // The click may have opened the card as far as the page is concerned even though nothing of it
    // is displayed, so it is closed like a visible one.
    js(page(), "document.querySelector('#viewerModal [data-close]').click();");
}

// Folding by length has to work independently of the line limit. The same settings are sent twice
// on purpose: applying them to a row already in the feed must not strip the classes the row got
// when it was made.
TEST_F(ChatWidgetPageTest, LongMessagesStayCollapsedWithoutALineLimit) {
    send_config({{"experience", {{"messageMaxLines", 0}, {"messageOverflow", "highlight"}}}});
    push("twitch:chat:message", message("l1", "ann", std::string(400, 'a')));
    const std::string cls = "document.querySelector('#feed .row[data-message-id=\"l1\"] .message').className";
    // Looks for the name anywhere in the class attribute, reading it anew on each call so that the
    // checks after the second settings event see the current state.
    auto has = [&](const char* c) { return eval(cls).get<std::string>().find(c) != std::string::npos; };
    EXPECT_TRUE(has("long-message"));
    EXPECT_TRUE(has("collapsed"));
    send_config({{"experience", {{"messageMaxLines", 0}, {"messageOverflow", "highlight"}}}});
    EXPECT_TRUE(has("long-message"));
    EXPECT_TRUE(has("collapsed"));
    // A short one is neither.
    push("twitch:chat:message", message("l2", "ann", "corto"));
    EXPECT_EQ(eval("document.querySelector('#feed .row[data-message-id=\"l2\"] .message').className"), "message");
}

// Pushes settings without the defaults underneath, then a message with no members at all, and then
// fills the feed past its limit. The later part follows what happens to the layout when old rows
// are dropped from the top.
TEST_F(ChatWidgetPageTest, PartialSettingsAndEmptyPayloadsAreAccepted) {
    push("chat:widget:config", {{"showTimestamps", false}});
    // An empty payload must produce no row and must not stop the next message from being shown;
    // the count of one row further down confirms both.
    push("twitch:chat:message", Json::object());
    push("twitch:chat:message", message("x1", "ann", "hola"));
    EXPECT_EQ(eval("document.querySelector('#feed .row[data-message-id=\"x1\"] .time').hidden"), true);
    // Keys a partial config leaves out keep their values.
    push("chat:widget:config", {{"experience", {{"separateMessages", true}}}});
    EXPECT_EQ(eval("document.querySelector('#feed .row[data-message-id=\"x1\"] .time').hidden"), true);
    EXPECT_EQ(eval("document.querySelectorAll('#feed .row.chat-row').length"), 1);
    // Row cap: the feed keeps the newest 500.
    for (int i = 0; i < 520; ++i) {
        // The messages are queued without waiting for each, with a pause after every hundred so
        // that the queue stays bounded. The longer limit allows for the work of hundreds of rows;
        // the wait after the loop covers the last 20.
        panel_->push_event("twitch:chat:message", message("c" + std::to_string(i), "b", "x"));
        if (i % 100 == 99) {
            ASSERT_TRUE(wait_delivered(60000));
        }
    }
    ASSERT_TRUE(wait_delivered(60000));
    EXPECT_EQ(eval("document.querySelectorAll('#feed .row').length"), 500);
    // The loop sends c0 to c519, and with 500 rows kept the oldest is number 520 - 500 = 20. The
    // earlier row x1 has been dropped as well.
    EXPECT_EQ(eval("document.querySelector('#feed .row').dataset.messageId"), "c20");

    // Where a row sits in the feed's content, whatever the scroll position.
    const auto offset_of = [](const std::string& id) {
        // Adding scrollTop to the distance between the two tops cancels the scrolling, so two
        // readings can be compared even if the feed moved in between.
        return eval("(function(){var f=document.getElementById('feed'),r=f.querySelector('.row[data-message-id=\"" +
                    id + "\"]');return r.getBoundingClientRect().top-f.getBoundingClientRect().top+f.scrollTop;})()")
            .get<double>();
    };
    // The feed's own top padding, as its style sheet gives it (the producer
    // feed shares the rule).
    const double padding =
        eval("parseFloat(getComputedStyle(document.getElementById('producerFeed')).paddingTop)").get<double>();
    // The oldest row goes without moving the rows that stay.
    const double kept = offset_of("c519");
    // Remembered because a change in the feed's visible height would shift things for a reason
    // other than the dropped row.
    const Json box = eval("document.getElementById('feed').clientHeight");
    push("twitch:chat:message", message("c520", "b", "x"));
    EXPECT_EQ(eval("document.getElementById('feed').clientHeight"), box);
    EXPECT_EQ(eval("document.querySelectorAll('#feed .row').length"), 500);
    EXPECT_EQ(eval("document.querySelector('#feed .row').dataset.messageId"), "c21");
    // c20 was removed from above, yet c519 keeps its offset, so the room of the removed row is
    // still accounted for. The tolerance absorbs fractions of a pixel.
    EXPECT_NEAR(offset_of("c519"), kept, 0.01);
    // Scrolled to the top, the oldest row sits right under the feed's own padding.
    js(page(), "var f=document.getElementById('feed');f.scrollTop=0;f.dispatchEvent(new Event('scroll'));");
    // Once the user is at the top that room must be gone: c21, now the oldest, sits directly below
    // the padding.
    EXPECT_NEAR(offset_of("c21"), padding, 0.01);
    // Rows cleared by other code leave no gap above the next one.
    push("twitch:chat:message", message("c521", "b", "x"));
    // Pushing c521 has just dropped another row, so there is reserved room again when the feed is
    // emptied behind the page's back. The next row must start at the padding regardless.
    js(page(), "document.getElementById('feed').textContent='';");
    push("twitch:chat:message", message("c522", "b", "x"));
    EXPECT_NEAR(offset_of("c522"), padding, 0.01);
}

TEST_F(ChatWidgetPageTest, EachRowTakesThePlaceItsTimeGivesIt) {
    // Milliseconds since the epoch, too large for 32 bits. The tests depend only on the offsets
    // added to it.
    const std::int64_t now = 1765000000000;
    // Uses the id as the text too, so a row is easy to recognise, and gives the message an
    // explicit time, which message() leaves out.
    const auto at = [&](const std::string& id, std::int64_t offset_ms) {
        Json m = message(id, "ann", id);
        m["timestamp"] = now + offset_ms;
        return m;
    };
    push("twitch:chat:message", at("live1", 1000));
    push("twitch:chat:message", at("live2", 2000));
    // History that comes after the live messages goes above them, oldest first.
    push("twitch:chat:history", {{"messages", Json::array({at("old1", -2000), at("old2", -1000)})}});
    // A late message of a time between two rows goes between them; one of the
    // same time as a row comes after it.
    push("twitch:chat:message", at("between", 1500));
    // This one arrives after "between" but has the time of live1, so it goes below live1 and above
    // "between".
    push("twitch:chat:message", at("same", 1000));
    push("twitch:chat:message", at("live3", 3000));
    // By offset the rows are -2000, -1000, 1000, 1000, 1500, 2000 and 3000. The two at 1000 keep
    // their order of arrival, which puts live1 before "same".
    EXPECT_EQ(eval("Array.from(document.querySelectorAll('#feed .row.chat-row')).map(r => r.dataset.messageId)"),
              Json::array({"old1", "old2", "live1", "same", "between", "live2", "live3"}));
}

// A burst reaches the feed in one or two updates of it (one frame each), not
// in one per message; a row still waiting to go in is found by what comes
// after it, and nothing is lost or reordered.
TEST_F(ChatWidgetPageTest, ABurstGoesIntoTheFeedTogetherAndWaitingRowsAreFoundByLaterEvents) {
    // An observer is called once for all changes made in one go, and each call that saw added
    // nodes appends their number to the list. The length of the list is therefore the number of
    // separate updates of the feed.
    js(page(),
       "window.__updates=[];window.__updatesObserver=new MutationObserver(function(r){var n=0;"
       "r.forEach(function(m){n+=m.addedNodes.length;});if(n)window.__updates.push(n);});"
       "window.__updatesObserver.observe(document.getElementById('feed'),{childList:true});");
    // Queues the messages without waiting in between, which is what makes them a burst.
    const auto burst = [&](const std::string& prefix, int n) {
        for (int i = 0; i < n; ++i)
            panel_->push_event("twitch:chat:message",
                               message(prefix + std::to_string(i), "ann", "hola " + std::to_string(i)));
    };
    const QString ids = "Array.from(document.querySelectorAll('#feed .row.chat-row')).map(r => r.dataset.messageId)";
    // One script (at most 100 events) carries the burst and a deletion of
    // its last message, which is still waiting when the deletion arrives.
    burst("a", 99);
    // With the 99 messages this makes exactly 100 events. The message is looked for before its row
    // is in the feed, so the deletion has to search the waiting rows as well.
    panel_->push_event("twitch:chat:message:deleted", {{"messageId", "a98"}});
    ASSERT_TRUE(wait_delivered());
    Json expected = Json::array();
    for (int i = 0; i < 99; ++i) expected.push_back("a" + std::to_string(i));
    EXPECT_EQ(eval(ids.toStdString()), expected);
    EXPECT_EQ(eval("document.querySelector('#feed .row[data-message-id=\"a98\"]').dataset.deleted"), "true");
    const Json first = eval("window.__updates");
    ASSERT_TRUE(first.is_array());
    EXPECT_LE(first.size(), 2u) << first.dump();
    // A burst with nothing after it goes in once its wait is over.
    js(page(), "window.__updates=[];");
    burst("b", 60);
    ASSERT_TRUE(wait_delivered());
    // The list is continued and not started anew, so it also proves that the second burst went
    // below all rows of the first.
    for (int i = 0; i < 60; ++i) expected.push_back("b" + std::to_string(i));
    EXPECT_EQ(eval(ids.toStdString()), expected);
    const Json second = eval("window.__updates");
    ASSERT_TRUE(second.is_array());
    EXPECT_LE(second.size(), 2u) << second.dump();
    // The observer would otherwise go on recording every change made by later tests on the same
    // page.
    js(page(), "window.__updatesObserver.disconnect();");
}

// On a plain JavaScript object used as a table, names such as "constructor" or "toString" are
// found without ever having been stored, and assigning to "__proto__" does not create an entry. A
// message with such an id would then pass for already seen, or its parent could not be found.
TEST_F(ChatWidgetPageTest, MessageIdsNamedLikeObjectBuiltInsAreShownRepliedToAndDeleted) {
    const std::vector<std::string> ids = {"toString", "__proto__", "constructor", "hasOwnProperty", "valueOf"};
    for (const std::string& id : ids) push("twitch:chat:message", message(id, "ann", "soy " + id));
    // Seen once, each is a duplicate the second time.
    push("twitch:chat:message", message("constructor", "ann", "otra vez"));
    // Five rows in order of arrival show two things: no id was taken for a duplicate the first
    // time, and the second "constructor" was dropped.
    EXPECT_EQ(eval("Array.from(document.querySelectorAll('#feed .row.chat-row')).map(r => r.dataset.messageId)"),
              Json(ids));
    // A reply to one of them finds its parent's text.
    Json reply = message("r-proto", "bob", "respuesta");
    reply["replyParentMessageId"] = "__proto__";
    push("twitch:chat:message", reply);
    EXPECT_EQ(eval("document.querySelector('#feed .row[data-message-id=\"r-proto\"] .reply-context').textContent"),
              "↪ @ann: soy __proto__");
    push("twitch:chat:message:deleted", {{"messageId", "toString"}});
    EXPECT_EQ(eval("document.querySelector('#feed .row[data-message-id=\"toString\"]').dataset.deleted"), "true");
    // A badge named like a built-in gets the plain badge.
    Json badged = message("b-ctor", "cid", "insignia");
    // Here the badge is given as a bare string instead of an object with a setId; the page accepts
    // both forms.
    badged["user"]["badges"] = Json::array({"constructor"});
    push("twitch:chat:message", badged);
    EXPECT_EQ(eval("document.querySelector('#feed .row[data-message-id=\"b-ctor\"] .badge').className"), "badge other");
}

// One call into the bridge as the page would write it, the lines the fake host should record for
// it in order, and the value the page should get back. A null answer stands for a slot that
// returns nothing.
struct SlotCase {
    std::string call;
    std::vector<std::string> reached;
    Json answer;
};

TEST_F(ChatWidgetPageTest, EverySlotReachesItsOperationWithCleanedArgumentsAndDefaults) {
    // The order of the rows carries meaning. Calls to one slot stand together, because slots are
    // counted by the change of name; pinning is undone at once, so later saves report
    // pinned=false; the two toggles cancel each other; closing comes last. Cleaning differs from
    // slot to slot: sendMessage trims its text and ignores the case of the target, while
    // startVoiceDictation trims the device but passes the language on with its spaces, and
    // moderateMessage passes its strings unchanged and turns a null duration into 0.
    const std::vector<SlotCase> cases = {
        {"ready()", {}, nullptr},
        {"sendMessage(' COPILOT ', ' hola ')", {"send_copilot hola|"}, true},
        {"sendMessage('twitch', 'hey', '   ')", {"send_channel hey|"}, true},
        {"sendMessage('channel', 'hey', ' p-1 ', '{\"a\":1}')", {"send_channel hey|p-1"}, true},
        {"sendMessage('copilot', '', '', ' {\"img\":1} ')", {"send_copilot |{\"img\":1}"}, true},
        {"sendMessage('mastodon', 'hey')", {}, false},
        {"sendMessage('twitch', '  ', '', '  ')", {}, false},
        {"startVoiceDictation('es-AR')", {"start_voice_dictation es-AR <default>"}, nullptr},
        {"startVoiceDictation(' es-AR ', '  mic 2  ')", {"start_voice_dictation  es-AR  mic 2"}, nullptr},
        {"startVoiceDictation('en-US', '   ')", {"start_voice_dictation en-US <default>"}, nullptr},
        {"stopVoiceDictation()", {"stop_voice_dictation"}, nullptr},
        {"getSystemVoiceLang()", {"get_system_voice_lang"}, "es-AR"},
        {"sendApproval('ap-1', true, false)", {"send_approval ap-1 true false"}, true},
        {"moderateMessage(' Timeout ', ' u1 ', 'm1', 600, ' spam ')",
         {"moderate_message  Timeout | u1 |m1|600| spam "},
         true},
        {"moderateMessage('ban', 'u1', '', null, '')", {"moderate_message ban|u1||0|"}, true},
        {"followUser(' u9 ')", {"follow_user u9"}, true},
        {"lookupUser(' Ann ')", {"lookup_user Ann"}, true},
        {"sendAnnouncement(' hola ')", {"send_announcement hola|purple"}, true},
        {"sendAnnouncement('hola', ' Blue ')", {"send_announcement hola| Blue "}, true},
        {"sendAnnouncement('hola', '')", {"send_announcement hola|purple"}, true},
        {"updateChatSettings('{\"slowMode\": true, \"slowModeWaitTime\": 30}')",
         {"update_chat_settings {\"slowMode\":true,\"slowModeWaitTime\":30}"},
         true},
        {"updateChatSettings('')", {"update_chat_settings {}"}, true},
        {"updateChatSettings('[1, 2]')", {"update_chat_settings {}"}, true},
        {"updateChatSettings('not json')", {}, false},
        {"executeBuiltinChatCommand(' clear ')", {"execute_builtin_chat_command clear|"}, true},
        {"executeBuiltinChatCommand('timeout', ' ann 60 ')", {"execute_builtin_chat_command timeout|ann 60"}, true},
        {"openStreamlink(' #ann ')", {"open_streamlink #ann"}, true},
        {"requestModerationAuthorization()", {"request_moderation_authorization"}, true},
        {"openExternalUrl(' https://example.test/a ')", {"open_external_url https://example.test/a"}, true},
        {"requestCommands()", {"request_commands"}, true},
        {"requestLinkPreview(' https://example.test ')", {"request_link_preview https://example.test false"}, true},
        {"requestLinkPreview('https://example.test', true)", {"request_link_preview https://example.test true"}, true},
        {"setPinned(true)", {"settings_changed pinned=true"}, nullptr},
        {"setPinned(false)", {"settings_changed pinned=false"}, nullptr},
        {"setAutoHideSeconds(0)", {"settings_changed pinned=false"}, nullptr},
        {"updateSettings('{\"showTimestamps\": false, \"enabled\": false}')",
         {"settings_changed pinned=false"},
         nullptr},
        {"updateSettings('')", {"settings_changed pinned=false"}, nullptr},
        {"updateSettings('[1]')", {}, nullptr},
        {"updateSettings('{oops')", {}, nullptr},
        {"previewSettings('{\"widthPx\": 500}')", {}, nullptr},
        {"previewSettings('5')", {}, nullptr},
        {"setComposerFocused(true)", {}, nullptr},
        {"setComposerFocused(false)", {}, nullptr},
        {"reveal()", {}, nullptr},
        {"toggle()", {}, nullptr},  // open: collapses to the ear
        {"toggle()", {}, nullptr},  // and out again
        // No button is held: the drag ends at its first tick and saves the panel's place.
        {"beginVerticalDrag(300)", {"settings_changed pinned=false"}, nullptr},
        {"requestViewerProfile(' u5 ')", {"fetch_viewer_profile u5"}, nullptr},
        {"requestViewerProfile('   ')", {}, nullptr},
        {"notifyHighlight(false, false, false)", {}, true},
        {"requestClose()", {"close_widget"}, nullptr},
    };
    int slots_seen = 0;
    std::string last_slot;
    for (const SlotCase& c : cases) {
        const std::string slot = c.call.substr(0, c.call.find('('));
        if (slot != last_slot) ++slots_seen;
        last_slot = slot;
        // Cuts out what lies between the outer parentheses. For "setPinned(true)", 15 characters
        // with a name of 9, it takes 15 - 9 - 2 = 4 characters from position 10, which is "true".
        const std::string args = c.call.substr(slot.size() + 1, c.call.size() - slot.size() - 2);
        EXPECT_EQ(call_slot(slot, args), c.answer) << c.call;
        // Deferred work (consent hand-off, close, profile worker) lands on a later turn.
        if (c.reached.empty()) process_events_for(30);
        std::vector<std::string> reached;
        // take() empties the host's record, so the lines are gathered in a local list over as many
        // looks as it takes. The result of the wait is not checked, since a timeout leaves the
        // list short and the comparison below reports it with the call's text.
        wait_until(
            [&] {
                for (std::string& l : calls().take()) reached.push_back(std::move(l));
                return reached.size() >= c.reached.size();
            },
            3000);
        // Stays a little longer after the expected number has arrived, to catch a call made once
        // too often.
        process_events_for(20);
        for (std::string& l : calls().take()) reached.push_back(std::move(l));
        EXPECT_EQ(reached, c.reached) << c.call;
    }
    // Ties the table to the number of slots: a slot dropped from the table, or calls to one slot
    // that no longer stand together, change the count.
    EXPECT_EQ(slots_seen, 28);
    // What the settings slots changed, and what they left alone.
    EXPECT_EQ(panel_->settings()["autoHideDelaySeconds"], 1);
    EXPECT_EQ(panel_->settings()["showTimestamps"], false);
    // The table's updateSettings call carried enabled as false together with showTimestamps; the
    // latter was taken over and enabled was not.
    EXPECT_EQ(panel_->settings()["enabled"], true);
    // previewSettings changes the width at once, in the settings and in the window, although its
    // row in the table expects no settings_changed from the host.
    EXPECT_EQ(panel_->settings()["widthPx"], 500);
    EXPECT_EQ(panel_->width(), 500);
    // The panel lives on after this test, so the width, timestamps and delay that the table
    // altered are set again for those that follow.
    panel_->update_settings({{"widthPx", 412}, {"showTimestamps", true}, {"autoHideDelaySeconds", 3600}}, false);
}

// The page should see a plain false, or an event with a readable message, whatever goes wrong in
// the host, while the details go to the log. One part covers immediate answers, one the deferred
// consent, and one the profiles.
TEST_F(ChatWidgetPageTest, FailuresAnswerFalseAndDeferredResultsReachThePage) {
    // The panel's own visibility events may come and go meanwhile.
    auto events = [] {
        Json out = Json::array();
        for (const Json& e : page_log())
            if (e[0] != "chat:widget:visibility") out.push_back(e);
        return out;
    };
    LogCapture logs;
    calls().fail = true;
    EXPECT_EQ(call_slot("sendMessage", "'twitch', 'hola'"), false);
    EXPECT_TRUE(logs.contains_substring("[CHAT_WIDGET] Error enviando a twitch: callback failed"));
    EXPECT_EQ(call_slot("followUser", "'u1'"), false);
    EXPECT_TRUE(logs.contains_substring("[CHAT_WIDGET] Error siguiendo usuario: callback failed"));
    calls().fail = false;
    calls().answer = false;
    // The table test got "es-AR" from the same slot; with the host's answer switched off the slot
    // falls back to this language.
    EXPECT_EQ(call_slot("getSystemVoiceLang", ""), "en-US");

    // Consent: two requests in one turn open the browser once; a refusal and
    // a failure each reach the page with their message.
    calls().take();
    // Both requests answer true at once, because the browser is opened on a later turn. The host's
    // answer is still false from above, so that later attempt counts as refused and yields the
    // error event.
    EXPECT_TRUE(panel_->request_moderation_authorization());
    EXPECT_TRUE(panel_->request_moderation_authorization());
    ASSERT_TRUE(wait_until([&] { return !events().empty(); }, 5000));
    // The first event ends the wait, so this extra time is needed for a second opening or a second
    // event to appear if the two requests were not merged.
    process_events_for(100);
    std::vector<std::string> opened = calls().take();
    // Two requests, one call to the host. The record was emptied just before, so nothing from the
    // earlier checks can be mixed in.
    EXPECT_EQ(opened, std::vector<std::string>({"request_moderation_authorization"}));
    const Json log = events();
    ASSERT_EQ(log.size(), 1u) << log;
    EXPECT_EQ(log[0], Json::array({"twitch:reauth:open:error",
                                   {{"message",
                                     "No se pudo abrir Twitch. Revisá que haya un navegador "
                                     "predeterminado disponible."}}}));
    EXPECT_NE(eval("document.getElementById('toasts').textContent").get<std::string>().find("No se pudo abrir Twitch"),
              std::string::npos);
    clear_log();
    calls().fail = true;
    call_slot("requestModerationAuthorization", "");
    ASSERT_TRUE(wait_until([&] { return !events().empty(); }, 5000));
    // An entry of the page's log is a pair of event name and payload, hence the index 1. An
    // exception in the host gets a different message from a refusal.
    EXPECT_EQ(events()[0][1]["message"], "No se pudo abrir Twitch. Verificá tu sesión e intentá nuevamente.");

    // Profiles: an object passes through; a failure is notFound with a log line.
    clear_log();
    calls().fail = false;
    calls().profile = {{"displayName", "Ann"}, {"followerCount", 12}};
    call_slot("requestViewerProfile", "'u7'");
    ASSERT_TRUE(wait_until([&] { return !events().empty(); }, 5000));
    EXPECT_EQ(events()[0],
              Json::array({"viewer:profile:result",
                           {{"userId", "u7"}, {"profile", {{"displayName", "Ann"}, {"followerCount", 12}}}}}));
    clear_log();
    calls().fail = true;
    call_slot("requestViewerProfile", "'u8'");
    ASSERT_TRUE(wait_until([&] { return !events().empty(); }, 5000));
    // The page is told notFound and not the reason; the user id is sent back with it so that the
    // page can match the result to its request.
    EXPECT_EQ(events()[0], Json::array({"viewer:profile:result", {{"userId", "u8"}, {"notFound", true}}}));
    EXPECT_TRUE(logs.contains_substring("[CHAT_WIDGET] Error obteniendo perfil de u8: profile failed"));
    calls().fail = false;
}

// Fills the page with one of everything a live channel sends and saves a picture for a person to
// look at. Most assertions are there to make sure that the page is complete before the picture is
// taken.
TEST_F(ChatWidgetPageTest, ScreenshotOfABusyFeedWithAUserCardOpen) {
    // Emote images from a loopback server, as the backend's payloads name them.
    TempDir images;
    QImage emote(56, 56, QImage::Format_ARGB32);
    emote.fill(Qt::transparent);
    {
        // The painter lives in a block of its own so that it has finished with the image before
        // the image is saved.
        QPainter p(&emote);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(255, 196, 64));
        p.setPen(Qt::NoPen);
        p.drawEllipse(4, 4, 48, 48);
        p.setBrush(QColor(60, 40, 20));
        p.drawEllipse(18, 20, 6, 8);
        p.drawEllipse(32, 20, 6, 8);
        p.drawRect(18, 36, 20, 4);
    }
    QDir().mkpath(QString::fromStdString(images.path() + "/emoticons/v2/25/default/dark"));
    QDir().mkpath(QString::fromStdString(images.path() + "/emoticons/v2/25/static/dark"));
    // The file is named like the last part of the address, and "2.0" has no suffix that tells an
    // image type, so the format is given explicitly.
    emote.save(QString::fromStdString(images.path() + "/emoticons/v2/25/default/dark/2.0"), "PNG");
    emote.save(QString::fromStdString(images.path() + "/emoticons/v2/25/static/dark/2.0"), "PNG");
    // The address below takes its port from the returned pair, so the number passed here need not
    // be the one in use.
    auto emotes = start_http_server(images.path(), 8750);
    const std::string emote_url =
        "http://127.0.0.1:" + std::to_string(emotes.second) + "/emoticons/v2/25/default/dark/2.0";

    js(page(), "document.getElementById('toasts').textContent='';");
    push("set-language", {{"language", "es"}});
    push("chat:widget:stream", {{"streamId", "st-1"}});
    push("twitch:chat:status", {{"connected", true}, {"channel", "nocheretro"}});
    push("twitch:chat:count", {{"count", 128}});
    const std::vector<std::tuple<std::string, std::string, std::string, Json>> lines = {
        {"nocheretro", "#ff5f6d", "¡Bienvenidos al directo de hoy!", Json::array({"broadcaster"})},
        {"marta_plays", "#1e90ff", "holaaa, llegué justo", Json::array({"subscriber"})},
        {"ann", "#00ff7f", "esa jugada fue increíble", Json::array({"vip"})},
        {"pixel_bot", "", "Recordad seguir el canal para no perderos nada", Json::array({"moderator"})},
        {"lucas", "#daa520", "¿qué nivel es este?", Json::array()},
    };
    int n = 0;
    for (const auto& [login, color, text, badges] : lines) {
        // The ids run from b0 to b4, which makes b2 the line written by ann; the reply further
        // down refers to it.
        Json m = message("b" + std::to_string(n++), login, text);
        m["user"]["color"] = color;
        m["user"]["badges"] = badges;
        push("twitch:chat:message", m);
    }
    Json emote_message = message("b-emote", "marta_plays", "GG Kappa Kappa");
    emote_message["user"]["color"] = "#1e90ff";
    emote_message["fragments"] = Json::array(
        {{{"type", "text"}, {"text", "GG "}},
         {{"type", "emote"}, {"text", "Kappa"}, {"emote", {{"id", "25"}, {"name", "Kappa"}, {"imageUrl", emote_url}}}},
         {{"type", "text"}, {"text", " "}},
         {{"type", "emote"},
          {"text", "Kappa"},
          {"emote", {{"id", "25"}, {"name", "Kappa"}, {"imageUrl", emote_url}}}}});
    push("twitch:chat:message", emote_message);
    Json reply = message("b-reply", "lucas", "@ann totalmente, qué reflejos");
    reply["replyParentMessageId"] = "b2";
    reply["replyParentUserLogin"] = "ann";
    push("twitch:chat:message", reply);
    push("twitch:chat:notification", {{"noticeType", "sub"},
                                      {"systemMessage", "marta_plays se suscribió por 6 meses"},
                                      {"text", "¡vamos!"},
                                      {"user", {{"login", "marta_plays"}}}});
    push("twitch:chat:message", message("b-del", "troll", "mensaje que un moderador borró"));
    push("twitch:chat:message:deleted", {{"messageId", "b-del"}});
    push("twitch:chat:message", message("b-long", "ann", std::string("Un mensaje largo: ") + std::string(380, 'z')));
    push("twitch:moderation:error", {{"code", "offline"}, {"message", "WebSocket no disponible"}});
    // Set before the card is opened, since opening it is what makes the page ask for the profile.
    calls().profile = {{"displayName", "Ann"},
                       {"followerCount", 1520},
                       {"followedAt", "2024-03-02T10:00:00Z"},
                       {"messageCount", 342},
                       {"description", "Speedrunner y fan de los plataformas"}};
    js(page(), "window.diduzUhatWidget.openViewerProfile({userId: 'id-ann', displayName: 'Ann'});");
    // The size is checked first because back() on an empty array is not allowed.
    ASSERT_TRUE(wait_until([&] { return log_size() > 0 && page_log().back()[0] == "viewer:profile:result"; }, 5000));
    ASSERT_TRUE(wait_delivered());
    ASSERT_TRUE(wait_until([&] { return eval("document.getElementById('viewerFacts').children.length") == 8; }, 5000));
    // An image counts as settled if it has no address, has loaded with a real width, or is hidden.
    // The complete flag alone would not do, as it is also true for an image that failed to load.
    ASSERT_TRUE(wait_until(
        [&] {
            return eval(
                       "Array.from(document.images).every(i => !i.src || (i.complete && i.naturalWidth > 0) || "
                       "i.hidden)") == true;
        },
        5000));
    // 56 is the width of the image drawn above, so the picture in the feed did come from the local
    // server.
    EXPECT_EQ(eval("document.querySelector('#feed .row[data-message-id=\"b-emote\"] img.chat-emote').naturalWidth"),
              56);
    process_events_for(400);

    QDir().mkpath(QString::fromStdString(output_folder()));
    // The window is transparent, so the grabbed image keeps its alpha channel and is laid over a
    // gradient that stands in for a desktop.
    const QImage window = panel_->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QImage desktop(window.size(), QImage::Format_ARGB32);
    QPainter painter(&desktop);
    QLinearGradient backdrop(0, 0, window.width(), window.height());
    backdrop.setColorAt(0, QColor(72, 118, 186));
    backdrop.setColorAt(1, QColor(220, 160, 96));
    // A QImage created from a size holds undefined pixels, so the backdrop has to cover all of it
    // before the window is drawn on top.
    painter.fillRect(desktop.rect(), backdrop);
    painter.drawImage(0, 0, window);
    // Ended by hand because the image is saved while the painter object is still in scope.
    painter.end();
    const std::string path = output_folder() + "/chat-busy-feed-user-card.png";
    ASSERT_TRUE(desktop.save(QString::fromStdString(path)));
    std::printf("screenshot: %s\n", path.c_str());
    js(page(), "document.querySelector('#viewerModal [data-close]').click();");
    emotes.first->shutdown();
}

// Goes through loss, recovery by a mere message, and a second loss, in both languages, since the
// header's text is composed separately from the state shown by the dot.
TEST_F(ChatWidgetPageTest, TheHeaderFollowsTheLinksPresentStateAfterALoss) {
    // A loss announced by the program, then messages arriving over the link
    // without the service saying again that it is up: the header must not keep
    // the old loss. A loss after that shows again.
    const auto dot = [&] { return eval("document.getElementById('statusDot').dataset.state"); };
    const auto sub = [&] { return eval("document.getElementById('headSub').textContent").get<std::string>(); };
    for (const char* language : {"es", "en"}) {
        SCOPED_TRACE(language);
        push("set-language", {{"language", language}});
        push("twitch:chat:status", {{"connected", false}, {"reason", "client disconnect"}});
        // Fatal, as the recovery proves nothing unless the loss was shown first.
        ASSERT_EQ(dot(), Json("disconnected"));
        ASSERT_NE(sub().find("client disconnect"), std::string::npos) << sub();
        // The language is part of the id, so the message of the second round is not dropped as a
        // duplicate of the first.
        push("twitch:chat:message", message(std::string("live-") + language, "ann", "sigo aquí"));
        EXPECT_EQ(dot(), Json("connected"));
        EXPECT_EQ(sub().find("client disconnect"), std::string::npos) << sub();
        // A different reason from the first one, so that text left over from the first loss cannot
        // satisfy the check.
        push("twitch:chat:status", {{"connected", false}, {"reason", "transport close"}});
        EXPECT_EQ(dot(), Json("disconnected"));
        EXPECT_NE(sub().find("transport close"), std::string::npos) << sub();
    }
    // Neither the link state nor the language is restored by SetUp, so they are left connected and
    // in Spanish here.
    push("twitch:chat:status", {{"connected", true}});
    push("set-language", {{"language", "es"}});
}

// Each case changes the language or format if needed, adds one row, and then checks both that row
// and the very first one. This covers new rows and the rewriting of rows already shown.
TEST_F(ChatWidgetPageTest, TimesReadOnTheInterfaceLanguagesClockAndTheHeaderNamesTheStream) {
    // Local times; the page shows each row's time in the interface language,
    // the first row's too once the language or the format changed. Rows of
    // one minute share their text, so neither a row of the next minute nor a
    // row shown again in another language or format may get the last one.
    struct Case {
        const char* language;
        const char* format;
        const char* at;
        const char* shown;
        const char* first;  // the first row, sent at 21:45:07
    };
    // The times carry no zone, and JavaScript reads such a date and time as local, so the expected
    // texts hold in any time zone. The order matters: 21:45:07 and 21:45:08 differ only where
    // seconds are shown, 21:45:59 shares its text with 21:45:07, and 21:46:00 must not, all while
    // the language and format switch back and forth between them.
    const Case cases[] = {
        {"es", "h:mm", "2026-01-05T21:45:07", "21:45", "21:45"},
        {"es", "h:mm:ss", "2026-01-05T21:45:07", "21:45:07", "21:45:07"},
        {"es", "h:mm:ss", "2026-01-05T21:45:08", "21:45:08", "21:45:07"},
        {"en", "h:mm:ss", "2026-01-05T21:45:07", "9:45:07 PM", "9:45:07 PM"},
        {"en", "h:mm", "2026-01-05T21:45:07", "9:45 PM", "9:45 PM"},
        {"es", "h:mm", "2026-01-05T21:45:07", "21:45", "21:45"},
        {"es", "h:mm", "2026-01-05T21:45:59", "21:45", "21:45"},
        {"es", "h:mm", "2026-01-05T21:46:00", "21:46", "21:45"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.format + " " + c.at);
        push("set-language", {{"language", c.language}});
        send_config({{"experience", {{"timestampFormat", c.format}}}});
        const std::string id = "t" + std::to_string(n++);
        Json m = message(id, "ann", "hola");
        m["timestamp"] = c.at;
        push("twitch:chat:message", m);
        // Whatever space the engine's clock puts before the day period.
        const auto shown = [&](const std::string& row) {
            return eval("document.querySelector('#feed .row[data-message-id=\"" + row +
                        "\"] .time').textContent.replace(/\\s/g, ' ')");
        };
        EXPECT_EQ(shown(id), Json(c.shown));
        // t0 was sent at 21:45:07, so after the fourth case it has to read "9:45:07 PM" and after
        // the last one "21:45" again.
        EXPECT_EQ(shown("t0"), Json(c.first));
    }
    // Live: the header no longer says there is no stream.
    for (const char* language : {"es", "en"}) {
        push("set-language", {{"language", language}});
        // The text is looked up in the language just set, so a header left in the other language
        // would fail the second check.
        const std::string none = std::string(language) == "es" ? "Sin stream activo" : "No active stream";
        push("chat:widget:stream", {{"streamId", "s-live"}});
        EXPECT_EQ(eval("document.getElementById('headSub').textContent").get<std::string>().find(none),
                  std::string::npos);
        // An empty stream id means that no stream is running, and the header has to return to
        // saying so.
        push("chat:widget:stream", {{"streamId", ""}});
        EXPECT_NE(eval("document.getElementById('headSub').textContent").get<std::string>().find(none),
                  std::string::npos);
    }
    // Later tests in the suite would otherwise find the page in English.
    push("set-language", {{"language", "es"}});
}

}  // namespace
}  // namespace chat_panel_test
}  // namespace stelvane
