// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 240
// Every island event the program sends, pushed through the island's real
// queue into the shipped page, with what each changes in the page: the
// pill's state and the store the auto-hide reads, the live figures, the
// cards and their follow-ups, the AI loader with its owners, the interview
// from its checkpoint to its close, and the producer panel's conversation;
// and the producer list lets the wheel scroll it.
#include <gtest/gtest.h>

#include "island/island_queue_fixture.h"

namespace stelvane {

namespace island_test {
namespace {

// Payload and expected value are JSON written as text, so an expected string carries its own
// quotes. This keeps types apart: a data attribute holds the string "2", while a count of elements
// is the number 2.
struct PageEventCase {
    const char* event;
    const char* payload;   // JSON
    // Evaluated repeatedly until it matches, so it has to leave the page as it found it. The gear
    // check clicks twice for that reason, opening the menu to look inside and closing it again.
    const char* check;     // a page expression
    const char* expected;  // its JSON value
};

// The store and the pill can name the same situation differently, so rows choose which one they
// read. During a reconnect the store holds "reconnecting" while the pill shows "connecting", and
// after set-online the pill says "online" while the store says "compact".
const char* const kStore = "window.__stelvaneIslandStore.get().state";
const char* const kPill = "document.getElementById('island').dataset.state";
// Visibility is tested before the kind, so a card that is no longer on show reads as hidden
// whatever its kind attribute holds.
const char* const kCard =
    "(document.getElementById('card').hidden ? 'hidden' : document.getElementById('card').dataset.kind)";
// The owners are one text separated by spaces, such as "category interview". The loader stays up
// until the last owner lets go, and an event that names no owner counts as the interview's.
const char* const kLoader =
    "(document.getElementById('ai-loader').hidden ? 'hidden' : document.getElementById('ai-loader').dataset.owners)";

// The rows run in this order on one page and build on each other, so they cannot be sorted or
// moved freely. The marquee update sends no title and still expects "Raid" from the row before;
// the next update expects "Train" because a jackpot has taken the card by then. The avatar row
// works only for the viewer t-9 already on show, and releasing the category owner leaves
// "interview" only because both were added earlier. Cards get a duration of 60 so that they do not
// run out while later rows read them.
const PageEventCase kCases[] = {
    {"set-language", R"({"language": "en"})", "document.documentElement.lang", R"("en")"},
    {"set-appearance", R"({"appearance": "glass"})", "document.body.dataset.appearance", R"("glass")"},
    {"set-appearance", R"({"appearance": "dark"})", "document.body.dataset.appearance", R"("dark")"},
    {"set-auto-open-dashboard", R"({"enabled": false})",
     "(function(){var g=document.getElementById('gear');g.click();var on=!!document.querySelector("
     "'#gear-menu [data-ui-event=\"set-auto-open-dashboard:on\"]');g.click();return on;})()",
     "true"},
    {"set-reconnecting", "{}",
     "[document.getElementById('island').dataset.state, window.__stelvaneIslandStore.get().state]",
     R"(["connecting", "reconnecting"])"},
    {"set-reconnect", "{}", kPill, R"("reconnect")"},
    {"set-connection-error", "{}", kPill, R"("connection-error")"},
    {"set-offline", "{}", kPill, R"("offline")"},
    {"set-online", "{}", kPill, R"("online")"},
    {"set-compact", "{}", kStore, R"("compact")"},
    {"set-minimal", "{}", kStore, R"("minimal")"},
    {"set-compact-idle", "{}", kPill, R"("compact-idle")"},
    {"set-session-closing", "{}", kPill, R"("welcome")"},
    {"set-engagement-expanded", "{}", kStore, R"("engagement-expanded")"},
    {"set-engagement-positive", "{}", kStore, R"("engagement-positive")"},
    {"set-engagement-negative", "{}", kStore, R"("engagement-negative")"},
    {"set-delivery", "{}", kStore, R"("delivery")"},
    {"set-challenge", "{}", kStore, R"("challenge")"},
    {"set-multiple-viewers", "{}", kStore, R"("multiple-viewers")"},
    {"set-online", "{}", kStore, R"("compact")"},
    {"update-stream-params", R"({"viewers": 321})", "document.getElementById('viewer-count').textContent", R"("321")"},
    {"update-engagement-params", R"({"progressPercentage": 41.5, "engagementChange": -1.25, "trend": "down"})",
     "[document.getElementById('engagement-value').textContent,"
     "document.getElementById('engagement-trend').dataset.trend]",
     R"(["41.5%", "down"])"},
    {"activate-marquee", R"({"marqueeTitle": "Raid", "marqueeText": "Say hi", "marqueeDuration": 60})",
     "[document.getElementById('card').dataset.kind, document.getElementById('card-text').textContent]",
     R"(["marquee", "Say hi"])"},
    {"update-marquee-params", R"({"marqueeText": "Say hi to the raid", "marqueeDuration": 60})",
     "[document.getElementById('card').dataset.kind, document.getElementById('card-title').textContent,"
     " document.getElementById('card-text').textContent]",
     R"(["marquee", "Raid", "Say hi to the raid"])"},
    {"activate-jackpot", R"({"jackpotTitle": "Hype", "jackpotBody": "Train", "jackpotDuration": 60})", kCard,
     R"("jackpot")"},
    {"update-marquee-params", R"({"marqueeText": "not on show"})", "document.getElementById('card-text').textContent",
     R"("Train")"},
    {"activate-category-suggestion",
     R"({"suggestion": {"name": "Just Chatting"}, "categoryBody": "Chat is busy", "categoryDuration": 60})",
     "[document.getElementById('card').dataset.kind, document.getElementById('card-title').textContent,"
     " document.getElementById('card-apply').hidden]",
     R"(["category", "Just Chatting", false])"},
    {"set-viewer-detail",
     R"({"viewerUsername": "ana", "viewerMessage": "hola", "twitchUserId": "", "viewerDetailDuration": 60})",
     "[document.getElementById('card').dataset.kind, document.getElementById('card-apply').hidden]",
     R"(["viewer", true])"},
    {"set-viewer-detail",
     R"({"viewerUsername": "ana", "viewerMessage": "hola", "twitchUserId": "t-9",
         "viewerCrmAvatarUrl": "https://example.test/a.png", "viewerDetailDuration": 60})",
     "document.querySelector('.card-avatar').hidden", "false"},
    {"viewer-detail:avatar", R"({"twitchUserId": "t-9", "crmAvatarUrl": "https://example.test/b.png"})",
     "document.querySelector('.card-avatar').getAttribute('src')", R"("https://example.test/b.png")"},
    {"update-dashboard-params",
     R"({"dashboard": {"audience": {"current": 50, "peak": 60, "avg": 40,
         "metricSeries": [{"viewers": 40}, {"viewers": 50}]}}})",
     "[document.getElementById('dashboard').hidden, document.getElementById('dashboard').dataset.points]",
     R"([false, "2"])"},
    {"update-dashboard-params", R"({"clear": true})", "document.getElementById('dashboard').hidden", "true"},
    {"activate-achievement", R"({"achievementDuration": 60, "revertState": "compact-idle"})", kCard,
     R"("achievement")"},
    {"dismiss-achievement", "{}", kCard, R"("hidden")"},
    {"interview:checkpoint-state", "{}",
     "[document.getElementById('interview').hidden, !!document.querySelector('#interview .interview-wait')]",
     "[false, true]"},
    {"activate-ai", R"({"hold": true})", kLoader, R"("interview")"},
    {"activate-ai", R"({"hold": true, "owner": "category"})", kLoader, R"("category interview")"},
    {"deactivate-ai", R"({"owner": "category"})", kLoader, R"("interview")"},
    {"deactivate-ai", "{}", kLoader, R"("hidden")"},
    {"activate-ai", R"({"hold": true, "owner": "category"})",
     "[document.getElementById('ai-loader').dataset.owners, document.getElementById('ai-loader-text').textContent]",
     R"(["category", "Setting up your stream…"])"},
    {"deactivate-ai", R"({"owner": "category"})", kLoader, R"("hidden")"},
    {"open-interview", R"({"surveyId": "sv-1", "rounds": [{"question": "What do you stream?", "options": ["A"]}]})",
     "[document.getElementById('interview').hidden, document.querySelectorAll('.interview-question').length,"
     " window.__stelvaneIslandStore.get().state]",
     R"([false, 1, "interview"])"},
    {"interview:next-round",
     R"({"surveyId": "sv-1", "rounds": [{"question": "One?", "options": []}, {"question": "Two?", "options": []}]})",
     "document.querySelectorAll('.interview-question').length", "2"},
    {"interview:close", "{}", "document.getElementById('interview').hidden", "true"},
    {"conversation:assistant:start", "{}", "!!document.querySelector('#producer-messages .producer-typing')", "true"},
    {"conversation:assistant:message", R"({"text": "Hello from the producer"})",
     "[document.getElementById('producer').hidden,"
     " document.querySelector('#producer-messages .producer-message:last-child').textContent.indexOf("
     "'Hello from the producer') >= 0]",
     "[false, true]"},
    {"conversation:tool:start", R"({"toolCallId": "c1", "name": "obs"})",
     "document.querySelectorAll('#producer-messages .producer-message').length > 1", "true"},
    {"conversation:tool:result", R"({"toolCallId": "c1", "name": "obs", "success": true})",
     "document.querySelectorAll('#producer-messages .producer-message').length > 1", "true"},
    {"conversation:approval:required", R"({"approvalId": "ap-1", "summary": "Change the title?"})",
     "!!document.querySelector('#producer-messages .producer-approval')", "true"},
    {"conversation:message:ack", R"({"sessionId": "s-1"})",
     "!document.querySelector('.producer-message[data-role=\"user\"][data-state=\"pending\"]')", "true"},
    {"conversation:commands", R"({"groups": [{"title": "Stream", "commands": [{"command": "/title"}]}]})",
     "document.getElementById('producer-commands').hidden", "false"},
    {"conversation:error", R"({"code": "offline", "message": "No connection"})",
     "document.getElementById('producer-error').hidden", "false"},
    {"conversation:history",
     R"({"sessionId": "s-1", "messages": [{"role": "assistant", "content": "Earlier answer"}]})",
     "document.getElementById('producer-messages').textContent.indexOf('Earlier answer') >= 0", "true"},
    {"stream-capture:problem", R"({"code": "tools-missing"})",
     "[document.getElementById('toast').hidden, document.getElementById('toast').textContent]",
     R"([false, "The stream audio cannot be captured: some of the program's tools are missing. Reinstall Stelvane."])"},
    {"set-language", R"({"language": "es"})", "document.documentElement.lang", R"("es")"},
    {"stream-capture:problem", R"({"code": "capture-ended"})", "document.getElementById('toast').textContent",
     R"("La captura del audio del stream se detuvo tras varios intentos.")"},
};

// Uses the shared fixture as it is, without the recording tray and the answer hook that the live
// panel tests add.
class IslandPageEventsTest : public IslandOverlayTest {};

// Delivery and effect are checked separately. An event that does not arrive stops the test, since
// later rows need its effect, while a wrong value in the page is only recorded and the remaining
// rows still run.
TEST_F(IslandPageEventsTest, EveryEventTheProgramSendsChangesThePage) {
    for (const PageEventCase& c : kCases) {
        // Several event names occur in more than one row, so a name alone cannot prove delivery.
        // The list must also have grown past this count.
        const std::size_t before = page_events().size();
        overlay_->inject_island_event(c.event, Json::parse(c.payload));
        ASSERT_TRUE(wait_until([&] {
            // One copy serves both tests, so size and last entry belong to the same reading. The
            // size test comes first and also rules out an empty list before back() is called.
            const Json events = page_events();
            return events.size() > before && events.back()[0] == c.event;
        })) << c.event;
        ASSERT_TRUE(wait_idle()) << c.event;
        const Json expected = Json::parse(c.expected);
        // Declared outside the wait so that the last value read is still there for the failure
        // message when the time runs out.
        Json seen;
        // The page may finish a step on its next frame; it never needs long.
        wait_until([&] { return (seen = js_json(page(), c.check)) == expected; }, 3000);
        EXPECT_EQ(seen, expected) << c.event << " " << c.payload;
    }
}

// A wheel event made by a script scrolls nothing by itself, so the test asks whether the page
// cancelled it. Not cancelled means the browser is left to scroll the list; cancelled means the
// pill keeps the wheel from moving anything.
TEST_F(IslandPageEventsTest, TheProducerListScrollsUnderTheWheelAndThePillDoesNot) {
    // The event must be cancelable, or defaultPrevented would stay false for both elements, and it
    // must bubble so that handlers on enclosing elements see it. Dispatching runs the handlers
    // before it returns, so the flag can be read straight away.
    const char* const wheel =
        "(function(id){var e=new WheelEvent('wheel',{deltaY:40,bubbles:true,cancelable:true});"
        "document.getElementById(id).dispatchEvent(e);return e.defaultPrevented;})";
    // The constant is a function expression; appending the element's id in parentheses turns it
    // into a call.
    EXPECT_EQ(js_json(page(), QString::fromUtf8(wheel) + "('producer-messages')"), false);
    EXPECT_EQ(js_json(page(), QString::fromUtf8(wheel) + "('island')"), true);
}

}  // namespace
}  // namespace island_test

}  // namespace stelvane
