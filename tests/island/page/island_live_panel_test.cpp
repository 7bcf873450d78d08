// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 240
// The shipped island page's live panel in a real web view: the onboarding
// interview from its first round to its achievement or error with the
// interview gate of the island queue, the cards, the figures and the
// session dashboard with its metric chart, all pushed through the backend
// client as the backend's events would.
#include <gtest/gtest.h>

#include "app/helpers/island_dashboard_payload.h"
#include "app/helpers/localization.h"
#include "island/island_queue_fixture.h"

namespace stelvane {

namespace island_test {
namespace {

// Every balloon the island asks its tray for, then the tray's own handling.
class BalloonRecordingTray final : public OverlayTray {
public:
    // The record is made before the base class runs, so it exists whatever the tray then does or
    // returns. The icon is reduced to one flag: anything other than the warning icon is recorded
    // as false.
    bool show_balloon(TransparentOverlay& overlay, const std::string& title, const std::string& body,
                      TrayBalloonIcon icon, int msecs) override {
        balloons.push_back(
            {{"title", title}, {"body", body}, {"warning", icon == TrayBalloonIcon::warning}, {"msecs", msecs}});
        return OverlayTray::show_balloon(overlay, title, body, icon, msecs);
    }
    // The tray lives as long as the suite, so balloons from earlier tests stay here until a test
    // clears them.
    std::vector<Json> balloons;
};

class IslandLivePanelTest : public IslandOverlayTest {
public:
    // One overlay and one page serve every test in this suite, so language, cards, figures and an
    // open interview carry over from test to test. The recording tray has to be in the subsystems
    // before build_overlay receives them.
    static void SetUpTestSuite() {
        dictation_ = std::make_shared<RecordingDictation>();
        tray_ = std::make_shared<BalloonRecordingTray>();
        OverlaySubsystems subsystems;
        subsystems.dictation = dictation_;
        subsystems.tray = tray_;
        build_overlay(subsystems);
    }
    // Static because SetUpTestSuite is, and shared so that the tests can still read the balloons
    // after the overlay has been given the tray.
    static inline std::shared_ptr<BalloonRecordingTray> tray_;

protected:
    void SetUp() override {
        IslandOverlayTest::SetUp();
        // The answer list is emptied for each test, but the listeners are added only once, since
        // the page outlives a test. Without the __answerHook guard each answer would be recorded
        // once per earlier setup and the wait for exactly one answer could fail. The listeners
        // look up window.__answers when an event comes, so they write to the new list.
        js(page(),
           "window.__answers=[];"
           "if(!window.__answerHook){window.__answerHook=1;"
           "['interview:answer','interview:skip'].forEach(function(n){"
           "window.addEventListener(n,function(e){window.__answers.push([n,e.detail]);});});}");
    }
    static SimpleWebSocketClient& client() { return *overlay_->ws_client(); }
    static Json dom(const char* script) { return js_json(page(), script); }
    // Waits until the page has received every event pushed so far (a marker sent last).
    static bool settle(const std::string& marker, const std::string& language = "en") {
        // The marker travels as an extra key of an ordinary set-language event. The call therefore
        // also sets the page's language, English unless told otherwise, so a test running in
        // Spanish must pass "es". A marker still in the records would end the wait at once, which
        // is why each call needs its own.
        overlay_->inject_island_event("set-language", {{"language", language}, {"marker", marker}});
        return wait_until([&] {
            // Set-language events sent without a marker read as an empty string and are passed
            // over.
            for (const Json& e : page_events())
                if (e[0] == "set-language" && e[1].value("marker", "") == marker) return true;
            return false;
        });
    }
};

// The two rounds cover both option forms: plain text, and an object whose label is shown while its
// value is what an answer carries. Together they hold three options, numbered 0 to 2 across the
// page.
const Json kSurvey = Json::parse(R"({"surveyId": "sv-1", "title": "Setup",
  "rounds": [{"question": "What do you stream?", "options": ["Games", "Music"]},
             {"question": "How often?", "options": [{"label": "Daily", "value": "daily"}]}]})");

}  // namespace

// Calls the interview listener's handlers directly, so no message has to arrive over a socket. The
// handoff's flow flag is followed alongside the page: it is set once the interview opens and
// cleared once it completes, and figure events are kept from the page in between.
TEST_F(IslandLivePanelTest, InterviewFromQuestionsToAchievementWithTheGate) {
    auto& interview = client().core().interview();
    interview._on_interview_open(kSurvey);
    ASSERT_TRUE(wait_for_event("open-interview"));
    EXPECT_TRUE(client().core().handoff()._interview_flow_active());
    const Json shown =
        dom("({hidden: document.getElementById('interview').hidden,"
            " questions: Array.from(document.querySelectorAll('.interview-question')).map(e => e.textContent),"
            " options: document.querySelectorAll('.interview-option').length})");
    EXPECT_EQ(shown["hidden"], false);
    EXPECT_EQ(shown["questions"], (Json{"What do you stream?", "How often?"}));
    EXPECT_EQ(shown["options"], 3);

    // The interview gate is closed for the figures and open for its own events.
    overlay_->inject_island_event("update-engagement-params", {{"progressPercentage", 40.0}});
    // An event that must not arrive cannot be waited for. The marker is sent after the figures, so
    // once it is in the records, figures let through the gate would be there too. It also shows
    // that set-language passes while the gate is closed.
    ASSERT_TRUE(settle("during"));
    EXPECT_FALSE(has_event("update-engagement-params"));

    // The streamer answers the last question: the page raises the answer the listener relays.
    js(page(), "document.querySelectorAll('.interview-option')[2].click();");
    ASSERT_TRUE(wait_until([] { return dom("window.__answers.length").get<int>() == 1; }));
    EXPECT_EQ(
        dom("window.__answers[0]"),
        (Json{"interview:answer", {{"surveyId", "sv-1"}, {"roundIdx", 1}, {"selected", "daily"}, {"isLast", true}}}));

    interview._on_interview_complete({{"completedAt", "2026-06-01T10:00:00Z"}});
    ASSERT_TRUE(wait_for_event("interview:close"));
    EXPECT_FALSE(client().core().handoff()._interview_flow_active());
    // Collects the names that follow open-interview, leaving out set-language because settle sends
    // it for its own purposes. The exact comparison below fixes the order of the closing events
    // and also proves that the figures refused earlier did not slip in before the close.
    std::vector<std::string> tail;
    bool after_open = false;
    for (const std::string& n : event_names()) {
        if (n == "open-interview")
            after_open = true;
        else if (after_open && n != "set-language")
            tail.push_back(n);
    }
    // Not live (no connection): the achievement returns to compact-idle.
    EXPECT_EQ(tail, (std::vector<std::string>{"deactivate-ai", "activate-achievement", "interview:close"}));
    // This loop checks nothing if there is no achievement event, but the comparison of the tail
    // above has already required one.
    for (const Json& e : page_events())
        if (e[0] == "activate-achievement") {
            EXPECT_EQ(e[1]["revertState"], "compact-idle");
        }
    EXPECT_EQ(dom("document.getElementById('interview').hidden"), true);
    EXPECT_EQ(dom("document.getElementById('card').dataset.kind"), "achievement");

    // The gate is open again.
    overlay_->inject_island_event("update-engagement-params",
                                  {{"progressPercentage", 41.5}, {"engagementChange", 1.5}, {"trend", "up"}});
    ASSERT_TRUE(wait_for_event("update-engagement-params"));
    EXPECT_EQ(dom("document.getElementById('engagement-value').textContent"), "41.5%");
    EXPECT_EQ(dom("document.getElementById('engagement-trend').dataset.trend"), "up");
}

// Unlike a completed interview, a failed one shows no achievement: the loader is released, the box
// is closed, the pill returns to compact-idle, and a balloon tells the streamer.
TEST_F(IslandLivePanelTest, InterviewErrorClosesItAndOpensTheGate) {
    auto& interview = client().core().interview();
    // No open event is sent first: a round on its own must be enough to bring up the interview
    // box.
    interview._on_interview_round(kSurvey);
    ASSERT_TRUE(wait_for_event("interview:next-round"));
    EXPECT_EQ(dom("document.getElementById('interview').hidden"), false);
    // The tray is shared by the suite, and the comparison below expects exactly one balloon, so
    // older ones are removed before the error is raised.
    tray_->balloons.clear();
    // The capture has to exist before the error handler runs, or the line the tray logs would be
    // missed.
    LogCapture logs;
    interview._on_interview_error({{"message", "backend failed"}});
    ASSERT_TRUE(wait_for_event("set-compact-idle"));
    std::vector<std::string> tail;
    bool after = false;
    for (const std::string& n : event_names()) {
        if (n == "interview:next-round")
            after = true;
        else if (after && n != "set-language")
            tail.push_back(n);
    }
    EXPECT_EQ(tail, (std::vector<std::string>{"deactivate-ai", "interview:close", "set-compact-idle"}));
    // The streamer is told; with no tray icon here the text goes to the log instead.
    const std::string title = stelvane::tr("notify.title_brand");
    const std::string text = stelvane::tr("notify.interview_failed");
    // The page's event order says nothing about when the tray is called, so the balloon gets a
    // wait of its own.
    ASSERT_TRUE(wait_until([] { return !tray_->balloons.empty(); }));
    EXPECT_EQ(tray_->balloons,
              (std::vector<Json>{{{"title", title}, {"body", text}, {"warning", true}, {"msecs", 6000}}}));
    if (!overlay_->tray_icon()) {
        EXPECT_TRUE(logs.contains(LogLevel::Info, "[TRAY] " + title + ": " + text)) << logs.dump();
    }
    EXPECT_EQ(dom("document.getElementById('interview').hidden"), true);
    EXPECT_FALSE(client().core().handoff()._interview_flow_active());
    // A figure event reaching the page proves the gate itself is open, beyond the flag read above.
    overlay_->inject_island_event("update-stream-params", {{"viewers", 12}});
    ASSERT_TRUE(wait_for_event("update-stream-params"));
}

TEST_F(IslandLivePanelTest, CountsAndTheTrendReadInTheInterfaceLanguage) {
    struct Case {
        const char* language;
        int viewers;
        double change;
        // An empty text leaves the key out of the payload, so the page has to derive the arrow
        // from the change.
        const char* trend;  // as the backend sends it; empty: none
        const char* count;
        const char* trend_text;
    };
    // A trend that is sent decides the arrow even when the change is 0, and a change of 0 adds no
    // number. Without a trend the sign decides: 0.5 gives a rising arrow, 0 a level one. Changes
    // keep at most one decimal, so 1.25 reads "+1,3" in Spanish and -2.0 reads "-2". Thousands are
    // grouped with a point in Spanish and a comma in English, and 999 needs neither.
    const Case cases[] = {
        {"es", 1287, 0.0, "up", "1.287", "↑"},  // a rising trend whose last change is nothing
        {"en", 1287, 0.0, "up", "1,287", "↑"},
        {"es", 12, 1.25, "up", "12", "↑ +1,3"},
        {"en", 1234567, -2.0, "down", "1,234,567", "↓ -2"},
        {"es", 999, 0.0, "", "999", "→"},
        {"en", 40, 0.5, "", "40", "↑ +0.5"},
    };
    overlay_->inject_island_event("set-compact");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.viewers));
        // Events are waited for by name, so one left from the previous row would end the wait
        // before this row's figures were drawn.
        clear_page_records();
        // The language goes first so that the figures that follow are formatted in it.
        overlay_->inject_island_event("set-language", {{"language", c.language}});
        overlay_->inject_island_event("update-stream-params", {{"viewers", c.viewers}});
        Json engagement = {{"progressPercentage", 40}, {"engagementChange", c.change}};
        if (*c.trend) engagement["trend"] = c.trend;
        overlay_->inject_island_event("update-engagement-params", engagement);
        ASSERT_TRUE(wait_for_event("update-engagement-params"));
        EXPECT_EQ(dom("document.getElementById('viewer-count').textContent"), c.count);
        EXPECT_EQ(dom("document.getElementById('engagement-trend').textContent"), c.trend_text);
    }
    // The page outlives this test, so its language is set here instead of staying at the last
    // row's English.
    overlay_->inject_island_event("set-language", {{"language", "es"}});
    ASSERT_TRUE(wait_for_event("set-language"));
}

// Each language goes through fresh figures, an outage, a repeated attempt and recovery on the same
// page, so the second pass also shows that the first left no mark behind.
TEST_F(IslandLivePanelTest, DuringAnOutageTheFiguresOnShowAreMarkedAsLastKnownUntilFreshOnesCome) {
    struct Case {
        const char* language;
        const char* age;  // the age label's form
    };
    // These become JavaScript regular expressions when pasted between slashes below; the doubled
    // backslash reaches the page as a single one. The number of seconds is left open because it
    // depends on how fast the test runs.
    const Case cases[] = {{"es", "^hace \\d+ s$"}, {"en", "^\\d+ s ago$"}};
    // Reads everything in one script, so the values belong to the same moment. A missing stale
    // mark is turned into an empty text, and the opacity is a computed style, which comes back as
    // text.
    const auto row = [] {
        return dom(
            "({stale: document.getElementById('live-row').dataset.stale || '',"
            " ageShown: !document.getElementById('figures-age').hidden,"
            " age: document.getElementById('figures-age').textContent,"
            " dim: getComputedStyle(document.getElementById('viewer-figure')).opacity,"
            " viewers: document.getElementById('viewer-count').textContent})");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        overlay_->inject_island_event("set-language", {{"language", c.language}});
        overlay_->inject_island_event("set-online");
        overlay_->inject_island_event("set-compact");
        overlay_->inject_island_event("update-stream-params", {{"viewers", 321}, {"progressPercentage", 40}});
        // The marker event sets the language too, so it must repeat the one under test or the page
        // would switch to English here.
        ASSERT_TRUE(settle(std::string("fresh-") + c.language, c.language));
        Json shown = row();
        EXPECT_EQ(shown["stale"], "");
        EXPECT_EQ(shown["ageShown"], false);
        EXPECT_EQ(shown["dim"], "1");

        // The backend drops: the island says it is connecting, the figures stay, marked.
        overlay_->inject_island_event("set-reconnecting");
        ASSERT_TRUE(settle(std::string("outage-") + c.language, c.language));
        shown = row();
        EXPECT_EQ(shown["stale"], "true");
        EXPECT_EQ(shown["ageShown"], true);
        EXPECT_TRUE(
            dom((std::string("/") + c.age + "/.test(document.getElementById('figures-age').textContent)").c_str()) ==
            Json(true))
            << shown;
        // Opacity is compared as a number and only against 1.0, so the exact amount of dimming can
        // change without breaking the test.
        EXPECT_LT(std::stod(shown["dim"].get<std::string>()), 1.0);
        EXPECT_EQ(shown["viewers"], "321");
        // Further attempts keep the first time of the loss; the label is in the interface language.
        overlay_->inject_island_event("set-reconnecting");
        ASSERT_TRUE(settle(std::string("again-") + c.language, c.language));
        EXPECT_EQ(row()["stale"], "true");

        // Fresh figures: current again.
        overlay_->inject_island_event("set-online");
        overlay_->inject_island_event("update-stream-params", {{"viewers", 322}});
        ASSERT_TRUE(settle(std::string("back-") + c.language, c.language));
        shown = row();
        EXPECT_EQ(shown["stale"], "");
        EXPECT_EQ(shown["ageShown"], false);
        EXPECT_EQ(shown["dim"], "1");
        EXPECT_EQ(shown["viewers"], "322");
    }
    // A language switch during an outage relabels the age at once.
    overlay_->inject_island_event("set-language", {{"language", "es"}});
    overlay_->inject_island_event("set-reconnecting");
    ASSERT_TRUE(settle("switch-es", "es"));
    EXPECT_EQ(dom("document.getElementById('figures-age').textContent.indexOf('hace')"), 0);
    overlay_->inject_island_event("set-language", {{"language", "en"}});
    ASSERT_TRUE(settle("switch-en", "en"));
    // The word must end the label: in "3 s ago" it starts at position 4, which is the length 7
    // minus 3.
    EXPECT_EQ(row()["age"].get<std::string>().find("ago"), row()["age"].get<std::string>().size() - 3);
    // No set-online is sent before this, so fresh engagement figures alone must be enough to
    // remove the mark.
    overlay_->inject_island_event("update-engagement-params", {{"progressPercentage", 41}});
    ASSERT_TRUE(settle("engagement", "es"));
    EXPECT_EQ(row()["stale"], "");
}

// An outage's age label is redrawn only when its text changes: each second
// in its first minute, then once a minute (an idle island's page wakes for
// nothing else).
TEST_F(IslandLivePanelTest, TheAgeOfLastKnownFiguresIsRedrawnOnlyWhenItsTextChanges) {
    overlay_->inject_island_event("set-online");
    overlay_->inject_island_event("set-compact");
    overlay_->inject_island_event("update-stream-params", {{"viewers", 321}});
    overlay_->inject_island_event("set-reconnecting");
    ASSERT_TRUE(settle("age-outage", "en"));
    ASSERT_EQ(dom("document.getElementById('live-row').dataset.stale"), "true");
    // Every write of the label's text, also of the text it already shows.
    js(page(),
       "(function(){var el=document.getElementById('figures-age');"
       "var d=Object.getOwnPropertyDescriptor(Node.prototype,'textContent');window.__ageWrites=0;"
       "Object.defineProperty(el,'textContent',{configurable:true,get:function(){return d.get.call(this);},"
       "set:function(v){window.__ageWrites++;d.set.call(this,v);}});})(); 1");
    const auto writes = [] { return dom("window.__ageWrites").get<int>(); };
    // In seconds: a new text each second.
    EXPECT_TRUE(wait_until([&] { return writes() >= 2; }, 5000));
    // Past its first minute: minutes.
    js(page(), "window.stelvaneLivePanel.state.staleSince = Date.now() - 61000; 1");
    ASSERT_TRUE(
        wait_until([] { return dom("document.getElementById('figures-age').textContent") == "1 min ago"; }, 5000));
    // The change from seconds to minutes was itself a write, so counting restarts only after the
    // new text is up.
    js(page(), "window.__ageWrites=0; 1");
    // A label still redrawn every second would be written about three times in this span.
    process_events_for(3500);
    EXPECT_EQ(writes(), 0) << "the label was redrawn with the same text";
    EXPECT_EQ(dom("document.getElementById('figures-age').textContent"), "1 min ago");

    overlay_->inject_island_event("update-stream-params", {{"viewers", 322}});
    ASSERT_TRUE(settle("age-back", "en"));
    EXPECT_EQ(dom("document.getElementById('live-row').dataset.stale || ''"), "");
    // The timer has to go along with the mark, or it would go on waking the page with no age to
    // show; an empty Json stands for null.
    EXPECT_EQ(dom("window.stelvaneLivePanel.state.staleTimer"), Json());
}

TEST_F(IslandLivePanelTest, CardsFiguresAndTheDashboardChart) {
    // Events enter through the client's handoff here rather than directly at the overlay, so the
    // way from the client to the page is covered as well.
    auto& handoff = client().core().handoff();
    // Other tests on this page show figures, so it is taken offline first; the check for an empty
    // row below depends on that.
    handoff.inject_island_event("set-offline");
    handoff.inject_island_event("set-online");
    ASSERT_TRUE(settle("online"));
    // Online with no figure yet: no empty strip under the pill.
    EXPECT_EQ(dom("document.getElementById('live-row').hidden"), true);
    handoff.inject_island_event("set-compact");
    handoff.inject_island_event("update-stream-params", {{"viewers", 321}, {"progressPercentage", 12.5}});
    handoff.inject_island_event(
        "activate-marquee",
        {{"marqueeText", "Say hi to the raid"}, {"marqueeTitle", "Raid"}, {"marqueeDuration", 15.0}});
    ASSERT_TRUE(wait_for_event("activate-marquee"));
    const Json shown =
        dom("({badge: !document.getElementById('live-badge').hidden, viewers: "
            "document.getElementById('viewer-count').textContent, card: !document.getElementById('card').hidden,"
            " title: document.getElementById('card-title').textContent, text: "
            "document.getElementById('card-text').textContent})");
    EXPECT_EQ(
        shown,
        (Json{{"badge", true}, {"viewers", "321"}, {"card", true}, {"title", "Raid"}, {"text", "Say hi to the raid"}}));
    // One card element serves every kind. A viewer detail sent while the marquee is up takes its
    // place, so both the kind and the title must change.
    handoff.inject_island_event("set-viewer-detail", {{"viewerUsername", "ana"},
                                                      {"viewerMessage", "thank her"},
                                                      {"viewerFunnelStage", "DONOR"},
                                                      {"viewerProgressPercentage", 75},
                                                      {"viewerDetailDuration", 15.0}});
    ASSERT_TRUE(wait_for_event("set-viewer-detail"));
    EXPECT_EQ(dom("document.getElementById('card').dataset.kind"), "viewer");
    EXPECT_EQ(dom("document.getElementById('card-title').textContent"), "ana");

    // The second sample has no engagement value. It must still count as a point, because its
    // viewer figure is there to draw.
    Json audience = {
        {"session", {{"streamId", "s1"}, {"startedAt", "2026-07-21T12:00:00Z"}}},
        {"summary", {{"currentViewers", 710}, {"peakViewers", 800}}},
        {"rawMetrics", Json::array({{{"timestamp", "a"}, {"viewers", 700}, {"engagementPercentage", 4.2}},
                                    {{"timestamp", "b"}, {"viewers", 710}, {"engagementPercentage", nullptr}}})}};
    const auto full = build_island_dashboard_payload(audience, Json::object());
    ASSERT_TRUE(full.has_value());
    handoff.inject_island_event("update-dashboard-params", {{"dashboard", *full}});
    ASSERT_TRUE(wait_for_event("update-dashboard-params"));
    EXPECT_EQ(dom("document.getElementById('dashboard').dataset.points"), "2");
    // The line's points attribute separates its points by spaces, so two parts mean both samples
    // were really drawn and not only counted in the data attribute.
    EXPECT_EQ(dom("document.getElementById('dash-line').getAttribute('points').split(' ').length"), 2);
    EXPECT_NE(dom("document.getElementById('dash-figures').textContent").get<std::string>().find("710"),
              std::string::npos);
    // A delta appends to what the page holds.
    audience["rawMetricsFrom"] = "b";
    audience["rawMetrics"] = Json::array({{{"timestamp", "c"}, {"viewers", 720}, {"engagementPercentage", 4.0}}});
    const auto delta = build_island_dashboard_payload(audience, Json::object(), "b");
    ASSERT_TRUE(delta && delta->at("audience").contains("metricSeriesAppend"));
    // The full dashboard was sent under the same event name, so its record has to go before the
    // delta can be waited for. The clear event further down needs the same step.
    clear_page_records();
    handoff.inject_island_event("update-dashboard-params", {{"dashboard", *delta}});
    ASSERT_TRUE(wait_for_event("update-dashboard-params"));
    EXPECT_EQ(dom("document.getElementById('dashboard').dataset.points"), "3");
    // Gives the page time to paint before the overlay is captured. The picture is output only; no
    // check depends on it.
    process_events_for(300);
    overlay_->grab().save(QString::fromStdString(output_folder() + "/island-live-panel.png"));
    clear_page_records();
    handoff.inject_island_event("update-dashboard-params", {{"clear", true}});
    ASSERT_TRUE(wait_for_event("update-dashboard-params"));
    EXPECT_EQ(dom("document.getElementById('dashboard').hidden"), true);
}

// The interview box's own texts follow the interface language while it is
// open; a title the backend sent stays as it came.
TEST_F(IslandLivePanelTest, TheInterviewBoxFollowsTheLanguage) {
    // The waiting line exists only while no question is shown, so a missing element yields an
    // empty text instead of a script error.
    const char* texts =
        "[document.getElementById('interview-title').textContent,"
        " (document.querySelector('.interview-wait') || {}).textContent || '',"
        " document.querySelector('.interview-skip').textContent]";
    overlay_->inject_island_event("set-language", {{"language", "es"}});
    // With neither title nor rounds in the payload, the page has to supply its own title and
    // waiting text, the ones that must follow the language.
    overlay_->inject_island_event("open-interview", {{"surveyId", "sv-2"}});
    ASSERT_TRUE(wait_for_event("open-interview"));
    EXPECT_EQ(dom(texts), Json::array({"Configuración inicial", "Preparando…", "Omitir"}));
    ASSERT_TRUE(settle("interview-en"));  // set-language en
    EXPECT_EQ(dom(texts), Json::array({"Initial setup", "Getting ready…", "Skip"}));
    // This payload brings the title "Setup", which replaces the page's own and must survive the
    // language switch below.
    overlay_->inject_island_event("interview:next-round", kSurvey);
    ASSERT_TRUE(settle("interview-round"));
    overlay_->inject_island_event("set-language", {{"language", "es"}});
    // Waits for the text and not for the event, because earlier set-language events are already in
    // the records and would match at once.
    ASSERT_TRUE(wait_until([] { return dom("document.querySelector('.interview-skip').textContent") == "Omitir"; }));
    EXPECT_EQ(dom("document.getElementById('interview-title').textContent"), "Setup");
    // Closes the interview so that the box is not left open on the page the suite shares.
    client().core().interview()._on_interview_complete({{"completedAt", "2026-06-01T10:00:00Z"}});
    ASSERT_TRUE(wait_for_event("interview:close"));
}

}  // namespace island_test

}  // namespace stelvane
