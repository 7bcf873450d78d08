// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 240
// The island event road end to end: pushes from any thread, the gates, the
// bounded queue and delivery into the shipped page in a real web view.
#include <gtest/gtest.h>

#include <QWebEngineScript>
#include <chrono>
#include <csignal>
#include <thread>

#include "island/island_queue_fixture.h"
#include "support/captured_output.h"

namespace stelvane {

namespace island_test {
namespace {

using stelvane::TransparentOverlay;

// Two reloads show that the bootstrap belongs to every document and is not a one-time setup of the
// view.
TEST_F(IslandOverlayTest, EveryLoadRunsTheBootstrapAndGivesThePageItsBridge) {
    LogCapture logs;
    for (int load = 0; load < 2; ++load) {
        // A property on window dies with its document, so finding it gone below proves that the
        // reload made a new one.
        js(page(), "window.__bootstrapGone = true;");
        const auto loaded = [](const CapturedRecord& r) { return r.message == "Island webview cargada correctamente"; };
        // The count is taken before the reload, and exactly one more record is awaited. Looking
        // only for the message would be satisfied in the second round by the record of the first.
        const std::size_t loaded_before = count_logs_where(logs, loaded);
        overlay_->web_view()->reload();
        ASSERT_TRUE(wait_until([&] { return count_logs_where(logs, loaded) == loaded_before + 1; }, 30000));
        // The load record does not imply that the web channel is connected, so the bridge is
        // awaited separately before its functions are inspected.
        ASSERT_TRUE(wait_for_bridge());
        // A fresh document with what only the bootstrap puts there.
        const Json state = js_json(page(),
                                   "({gone: window.__bootstrapGone === true,"
                                   " hit: typeof window.isPointOnInteractiveElement,"
                                   " trig: typeof window.processTrigger, tests: typeof window.testFunctions,"
                                   " overflow: getComputedStyle(document.body).overflow,"
                                   " desktop: document.body.getAttribute('data-stelvane-desktop'),"
                                   " bridge: typeof window.stelvaneNative.uiEvent})");
        EXPECT_EQ(state["gone"], false);
        EXPECT_EQ(state["hit"], "function");
        EXPECT_EQ(state["trig"], "function");
        EXPECT_EQ(state["tests"], "object");
        EXPECT_EQ(state["overflow"], "hidden");
        EXPECT_EQ(state["desktop"], "true");
        EXPECT_EQ(state["bridge"], "function");
        // The signed-in island announces it is connecting and asks for a connection.
        EXPECT_TRUE(wait_for_event("set-reconnecting"));
        EXPECT_TRUE(wait_for_event("set-language"));
        EXPECT_TRUE(wait_for_event("set-appearance"));
    }
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[ISLAND_BRIDGE] QWebChannel client injected"));
    // Two loads must have asked for a connection at least twice. The bound is a minimum because
    // the controller may have recorded requests from before this test.
    EXPECT_GE(controller_->sequences.size(), 2u);
    EXPECT_EQ(controller_->sequences.back(), "Conexión inicial WebSocket");
}

TEST_F(IslandOverlayTest, HitTestFollowsInteractiveElements) {
    // Both probes are 40 px wide and high, so their centres are (920, 320) and (980, 320). The
    // transparent one without a radius must not count as interactive. The one with rounded corners
    // and a faint background must. They are removed before returning, so the shared page keeps its
    // layout.
    const Json verdicts = js_json(page(), R"JS((function(){
        var square=document.createElement('div');
        square.style.cssText='position:fixed;left:900px;top:300px;width:40px;height:40px;background:transparent';
        var rounded=document.createElement('div');
        rounded.style.cssText='position:fixed;left:960px;top:300px;width:40px;height:40px;border-radius:8px;background:rgba(0,0,0,0.05)';
        document.body.appendChild(square); document.body.appendChild(rounded);
        var pill=document.querySelector('[data-stelvane-island-root]').getBoundingClientRect();
        var out={pill: isPointOnInteractiveElement(pill.left+pill.width/2, pill.top+pill.height/2),
                 empty: isPointOnInteractiveElement(20, 380),
                 square: isPointOnInteractiveElement(920, 320),
                 rounded: isPointOnInteractiveElement(980, 320)};
        square.remove(); rounded.remove();
        return out;})())JS");
    EXPECT_EQ(verdicts["pill"], true);
    EXPECT_EQ(verdicts["empty"], false);
    EXPECT_EQ(verdicts["square"], false);
    EXPECT_EQ(verdicts["rounded"], true);
}

// Order is promised within a thread only. Events of different threads may interleave in any way,
// so each thread has its own expected counter.
TEST_F(IslandOverlayTest, EventsFromSeveralThreadsArriveInEachThreadsOrder) {
    constexpr int kThreads = 4;
    constexpr int kEach = 10;  // 40 in all: below the queue bound
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop variable changes while the threads start.
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                overlay_->inject_island_event("thread-" + std::to_string(t), {{"i", i}});
            }
        });
    }
    // The main thread is blocked here and runs no event loop. A push that waited for the main
    // thread would therefore hang the test.
    for (std::thread& th : threads) th.join();
    ASSERT_TRUE(wait_until([] { return page_events().size() >= kThreads * kEach; }, 20000));
    std::vector<int> next(kThreads, 0);
    for (const Json& e : page_events()) {
        const std::string name = e[0];
        // This stops the test before stoi() meets a name without a number, or next[] an index out
        // of range. The prefix is seven characters long, hence substr(7).
        ASSERT_EQ(name.rfind("thread-", 0), 0u) << name;
        const int t = std::stoi(name.substr(7));
        // After 0 and 1 the counter is 2, so a 3 (a loss), another 1 (a duplicate) or any swap
        // fails here.
        EXPECT_EQ(e[1]["i"], next[t]) << name;
        ++next[t];
    }
    // The loop above cannot notice a thread whose last events are missing, so the final counters
    // are compared too.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach);
}

TEST_F(IslandOverlayTest, SixtyAtOnceDeliverTheFirstThenTheNewestInOrder) {
    LogCapture logs;
    // The 60 pushes run without returning to the event loop in between, so completions are not
    // processed and the queue has to overflow.
    for (int i = 1; i <= 60; ++i) overlay_->inject_island_event("burst", {{"n", i}});
    ASSERT_TRUE(wait_until(
        [] {
            // The newest event is kept and comes last, so its arrival means that the burst is
            // over. The empty() test must come first because back() needs an element.
            Json events = page_events();
            return !events.empty() && events.back()[1]["n"] == 60;
        },
        20000));
    std::vector<int> got;
    for (const Json& e : page_events()) got.push_back(e[1]["n"]);
    // Event 1 goes out before the queue is cut. Of the other 59, events 2 to 27 are dropped, 26 in
    // all, and the 33 from 28 to 60 remain in order.
    std::vector<int> expected{1};
    for (int i = 28; i <= 60; ++i) expected.push_back(i);
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(logs.contains(LogLevel::Warning, "[ISLAND] ⚠️ Cola truncada (demasiados eventos)"));
}

// The state the overlay is put in before the event is pushed. Open changes nothing.
enum class Gate { Open, Bootstrap, ForcedIdle, Interview };

// One row of the table: a single event pushed against a single gate, and whether the page must
// receive it.
struct GateCase {
    Gate gate;
    std::string event;
    bool delivered;
    bool bootstrap_after;  // only read for Gate::Bootstrap
};

class IslandGateTest : public IslandOverlayTest, public ::testing::WithParamInterface<GateCase> {};

// Closes one gate, pushes the event under test, then pushes a marker that no gate stops. Delivery
// keeps order, so when the marker is in, a missing event was dropped and is not just late.
TEST_P(IslandGateTest, LetsThroughExactlyItsEvents) {
    const GateCase& c = GetParam();
    switch (c.gate) {
        case Gate::Open:
            break;
        case Gate::Bootstrap:
            queue().set_bootstrap_connecting(true);
            break;
        case Gate::ForcedIdle:
            overlay_->force_island_idle("test");
            break;
        case Gate::Interview:
            // The interview flag lives in the client's handoff state, not in the queue, so this
            // case needs a client attached to the overlay.
            overlay_->ws_client()->core().handoff().set_interview_flow_active(true);
            break;
    }
    overlay_->inject_island_event(c.event, {{"probe", true}});
    // Read straight after the push, with no event loop in between, so an event that ends the
    // bootstrap has to clear the flag during the push itself. It is also read before the marker,
    // which therefore cannot influence it.
    const bool bootstrap_after = queue().bootstrap_connecting();
    // set-language passes every gate: once it is in, the event before it has had its chance.
    overlay_->inject_island_event("set-language", {{"language", "es"}});
    ASSERT_TRUE(wait_for_event("set-language"));
    const std::vector<std::string> names = event_names();
    const bool delivered = std::find(names.begin(), names.end(), c.event) != names.end();
    EXPECT_EQ(delivered, c.delivered) << c.event;
    if (c.gate == Gate::Bootstrap) {
        EXPECT_EQ(bootstrap_after, c.bootstrap_after) << c.event;
    }
}

// During the bootstrap there are three outcomes: dropped, let through with the flag kept
// (set-reconnecting), or let through with the flag cleared (set-online, set-compact-idle,
// set-minimal). The same event can fare differently by gate: set-online passes all but the forced
// idle, and set-offline passes the forced idle but not the interview.
INSTANTIATE_TEST_SUITE_P(Gates, IslandGateTest,
                         ::testing::Values(GateCase{Gate::Open, "update-engagement-params", true, false},
                                           GateCase{Gate::Open, "set-online", true, false},
                                           GateCase{Gate::Bootstrap, "update-engagement-params", false, true},
                                           GateCase{Gate::Bootstrap, "activate-marquee", false, true},
                                           GateCase{Gate::Bootstrap, "set-reconnecting", true, true},
                                           GateCase{Gate::Bootstrap, "set-connection-error", true, true},
                                           GateCase{Gate::Bootstrap, "set-auto-open-dashboard", true, true},
                                           GateCase{Gate::Bootstrap, "update-dashboard-params", true, true},
                                           GateCase{Gate::Bootstrap, "set-online", true, false},
                                           GateCase{Gate::Bootstrap, "set-compact-idle", true, false},
                                           GateCase{Gate::Bootstrap, "set-minimal", true, false},
                                           GateCase{Gate::ForcedIdle, "set-reconnect", true, false},
                                           GateCase{Gate::ForcedIdle, "set-reconnecting", true, false},
                                           GateCase{Gate::ForcedIdle, "set-offline", true, false},
                                           GateCase{Gate::ForcedIdle, "set-compact-idle", true, false},
                                           GateCase{Gate::ForcedIdle, "set-online", false, false},
                                           GateCase{Gate::ForcedIdle, "update-dashboard-params", false, false},
                                           GateCase{Gate::Interview, "activate-ai", true, false},
                                           GateCase{Gate::Interview, "interview:next-round", true, false},
                                           GateCase{Gate::Interview, "set-online", true, false},
                                           GateCase{Gate::Interview, "update-stream-params", false, false},
                                           GateCase{Gate::Interview, "set-offline", false, false}));

TEST_F(IslandOverlayTest, BackendReconnectPurgesAndShowsOnlyTheReconnectState) {
    LogCapture logs;
    queue().set_bootstrap_connecting(true);
    // The pushes pile up behind the first, which may already be on its way to the page and can
    // then no longer be recalled.
    for (int i = 0; i < 5; ++i) overlay_->inject_island_event("set-reconnecting", {{"n", i}});
    // Ends the bootstrap state, purges what is queued and forces the island idle. The flag is
    // checked on the next line without waiting, so it must be cleared within the call.
    overlay_->show_island_backend_reconnect("");
    EXPECT_FALSE(queue().bootstrap_connecting());
    overlay_->inject_island_event("set-online");  // dropped until idle is released
    ASSERT_TRUE(wait_for_event("set-reconnect"));
    // The list is read only when nothing is queued or in flight, so a late event cannot slip in
    // after the checks.
    ASSERT_TRUE(wait_idle());
    const Json events = page_events();
    ASSERT_FALSE(events.empty());
    // The reconnect state must be the last thing the page saw. The empty argument leads to an
    // empty object as payload.
    EXPECT_EQ(events.back(), Json::array({"set-reconnect", Json::object()}));
    EXPECT_FALSE(has_event("set-online"));
    // The first reconnecting may already have been in the page; the rest were purged.
    EXPECT_LE(events.size(), 2u);
    EXPECT_TRUE(
        logs.contains(LogLevel::Info, "[ISLAND] 🧹 Cola purgada por desconexión (reason=backend_disconnect)"));
    // Releasing idle opens the gate but does not bring back the set-online dropped above, so it is
    // pushed again.
    overlay_->release_island_idle();
    overlay_->inject_island_event("set-online");
    EXPECT_TRUE(wait_for_event("set-online"));
}

TEST_F(IslandOverlayTest, NamesAndPayloadsReachThePageIntact) {
    // Quotes, a backslash, a line break, U+2028 and a closing script tag could each break a script
    // that pasted the name in without escaping.
    const std::string quoted = "it's \"quoted\" \\ back\nline\u2028sep</script>";
    const std::string long_name(100, 'x');
    // The payload mixes characters of two, three and four UTF-8 bytes with a fraction, so a wrong
    // conversion of either text or number would show.
    overlay_->inject_island_event(quoted, {{"text", "ñandú ✓ 😀"}, {"n", 1.5}});
    overlay_->inject_island_event(long_name);
    overlay_->inject_island_event("after");
    ASSERT_TRUE(wait_for_event("after"));
    const Json events = page_events();
    // Exactly three, so the hostile name neither got lost nor split into several events.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0][0], quoted);
    EXPECT_EQ(events[0][1], Json({{"text", "ñandú ✓ 😀"}, {"n", 1.5}}));
    // A name is cut at 80 characters, so 100 become 80. The event is still delivered, with an
    // empty object because no payload was given.
    EXPECT_EQ(events[1][0], std::string(80, 'x'));
    EXPECT_EQ(events[1][1], Json::object());
}

// The receipt line of the log: the sign-in's own events carry its authorize
// address, so only their size is logged; the page still gets them whole.
TEST_F(IslandOverlayTest, TheReceiptLineKeepsTheSignInAddressOutOfTheLog) {
    const std::string address =
        "https://tenant.example.com/authorize?response_type=code&code_challenge=Q1w2E3r4&state=S7a8t9e0";
    const Json link = {{"url", address}};
    // The expected size is taken from the serialized payload, so the receipts below stay right if
    // the address changes.
    const std::string link_size = std::to_string(link.dump().size());
    struct Case {
        std::string event;
        Json payload;
        std::string receipt;
    };
    // Three kinds of receipt are covered. Sign-in events show only a size, which is 0 for a null
    // payload. The command catalogue shows the number of its groups, here 2. The language event
    // shows its payload in full.
    const std::vector<Case> cases = {
        {"set-sign-in-link", link, "set-sign-in-link (datos omitidos, " + link_size + " bytes)"},
        {"sign-in:link-copied", Json(), "sign-in:link-copied (datos omitidos, 0 bytes)"},
        {"sign-in:timed-out", Json{{"url", address}}, "sign-in:timed-out (datos omitidos, " + link_size + " bytes)"},
        {"set-language", Json{{"language", "es"}}, "set-language {\"language\":\"es\"}"},
        {"conversation:commands", Json{{"groups", Json::array({1, 2})}}, "conversation:commands grupos=2"},
    };
    LogCapture logs;
    for (const Case& c : cases) overlay_->inject_island_event(c.event, c.payload);
    // Pushed last, so when it reaches the page the five cases have passed through the log and the
    // queue.
    overlay_->inject_island_event("after");
    ASSERT_TRUE(wait_for_event("after"));
    for (const Case& c : cases) {
        EXPECT_TRUE(logs.contains(LogLevel::Info, "[ISLAND] 📥 Evento recibido: " + c.receipt)) << logs.dump();
    }
    // These two searches cover the entire captured log and not just the receipt lines, so any
    // other record that quoted the payload would fail too.
    EXPECT_FALSE(logs.contains_substring("state=")) << logs.dump();
    EXPECT_FALSE(logs.contains_substring("Q1w2E3r4")) << logs.dump();
    const Json events = page_events();
    ASSERT_GE(events.size(), 1u);
    // The shortening concerns the log alone: the page must get the same object that was pushed.
    EXPECT_EQ(events[0][0], "set-sign-in-link");
    EXPECT_EQ(events[0][1], link);
}

TEST_F(IslandOverlayTest, MarqueeDurationFollowsTheMarqueeSpeed) {
    const Json saved = overlay_->widget_settings();
    Json faster = saved;
    // A multiplier of 2.0 halves the time: 10 / 2.0 = 5.0, the value expected in the page.
    faster["marqueeSpeedMultiplier"] = 2.0;
    overlay_->set_widget_settings(faster);
    const Json card = {{"marqueeDuration", 10}, {"text", "card"}};
    overlay_->inject_island_event("activate-marquee", card);
    // The settings go back before the page is waited for, so the 5.0 below also shows that the
    // speed was applied when the event was pushed. The overlay is shared, so the faster speed must
    // not stay.
    overlay_->set_widget_settings(saved);
    ASSERT_TRUE(wait_for_event("activate-marquee"));
    EXPECT_EQ(page_events()[0][1]["marqueeDuration"], 5.0);
    EXPECT_EQ(card["marqueeDuration"], 10);
}

TEST_F(IslandOverlayTest, APageWithoutReceiverGetsTheDomEvent) {
    // With both receiver functions gone, delivery has to fall back to a DOM event. They are kept
    // in __keep because the page outlives this test and later ones need them.
    js(page(),
       "window.__keep=[window.fireIslandEvent, window.dispatchIslandEvent];"
       "delete window.fireIslandEvent; delete window.dispatchIslandEvent;");
    overlay_->inject_island_event("set-online", {{"k", "v"}});
    // Exactly one DOM event is expected, so the fallback must not fire twice for a single push.
    ASSERT_TRUE(wait_until([] { return js_json(page(), "window.__dom.length") == 1; }));
    const Json detail = js_json(page(), "window.__dom[0]");
    EXPECT_EQ(detail["action"], "set-online");
    EXPECT_EQ(detail["payload"], Json({{"k", "v"}}));
    EXPECT_TRUE(detail["timestamp"].is_number());
    // The page's own listener handled it as well.
    EXPECT_EQ(js_json(page(), "document.getElementById('island').dataset.state"), "online");
    js(page(), "window.fireIslandEvent=window.__keep[0]; window.dispatchIslandEvent=window.__keep[1];");
}

TEST_F(IslandOverlayTest, AScriptThatDoesNotCompleteDoesNotJamTheQueue) {
    LogCapture logs;
    // The time-out of 1 s is well below the 4 s the renderer is kept busy, so the first delivery
    // must be given up. The busy loop starts from setTimeout so that js() gets its result before
    // the renderer blocks.
    queue().set_delivery_timeout_ms(1000);
    // The renderer is busy for 4 s: no delivery completes meanwhile.
    js(page(), "setTimeout(function(){var t=Date.now(); while(Date.now()-t<4000){}},0); true");
    overlay_->inject_island_event("slow-1");
    overlay_->inject_island_event("slow-2");
    ASSERT_TRUE(wait_until(
        [&] { return logs.contains_substring("[ISLAND] ⚠️ Sin respuesta del script tras 1000 ms"); }, 5000));
    // The queue moved on to the next event while the first was still unanswered.
    EXPECT_TRUE(wait_until([] { return queue().queued_count() == 0; }, 3000));
    // A script that was given up has still been sent and runs once the renderer is free. Both
    // events therefore arrive, in order and once each, which shows that the first was not sent
    // again.
    ASSERT_TRUE(wait_for_event("slow-2", 15000));
    EXPECT_EQ(event_names(), (std::vector<std::string>{"slow-1", "slow-2"}));
    ASSERT_TRUE(wait_idle());
}

// A delivery given up at its time-out may still complete later (the renderer
// was only slow). That completion belongs to it alone: the delivery that
// replaced it stays in flight until its own script has run.
TEST_F(IslandOverlayTest, ALateCompletionOfAnAbandonedDeliveryDoesNotEndItsReplacement) {
    LogCapture logs;
    // Occupies the renderer for ms milliseconds and then runs the given statement. It does not
    // wait for the result, so the test can queue deliveries behind it.
    const auto busy = [](int ms, const char* then) {
        // Queued like a delivery: the renderer runs the scripts in the order sent.
        page()->runJavaScript(
            QString("(function(){var t=Date.now(); while(Date.now()-t<%1){} %2})()").arg(ms).arg(then),
            QWebEngineScript::MainWorld, [](const QVariant&) {});
    };
    queue().set_delivery_timeout_ms(1000);
    // Rough timeline: the renderer is busy until 3 s, the first delivery is given up at 1 s and
    // its script runs at 3 s. The second busy script then lasts until 5 s, and only after that
    // does the replacement's script run.
    busy(3000, "");
    overlay_->inject_island_event("abandoned");
    ASSERT_TRUE(wait_until(
        [&] { return logs.contains_substring("[ISLAND] ⚠️ Sin respuesta del script tras 1000 ms"); }, 10000));
    // The renderer is still busy: the abandoned script has not run. Behind it
    // another 2 s of work, then the replacement's script.
    queue().set_delivery_timeout_ms(30000);
    // The time-out was raised to 30 s first, because the replacement waits about 4 s for its turn
    // and must end by its own completion, not by being given up.
    busy(2000, "window.__busyEnded=Date.now();");
    overlay_->inject_island_event("replacement");
    // The push starts the delivery at once, so the wait below cannot succeed merely because
    // nothing has begun.
    ASSERT_TRUE(queue().delivery_in_flight());
    ASSERT_TRUE(wait_until([] { return !queue().delivery_in_flight(); }, 30000));
    // Taken as soon as the delivery ends, before any further script call could delay it. Both this
    // clock and Date.now() count milliseconds since the epoch, so the two can be compared.
    const double ended_at =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    const Json busy_ended = js_json(page(), "window.__busyEnded");
    ASSERT_TRUE(busy_ended.is_number()) << busy_ended.dump();
    // The replacement ended once the work before its script was done, not when
    // the abandoned script completed 2 s earlier (a little slack for the clocks).
    EXPECT_GE(ended_at + 50, busy_ended.get<double>());
    EXPECT_TRUE(logs.contains_substring("[ISLAND] ✅ Evento inyectado: replacement"));
    ASSERT_TRUE(wait_for_event("replacement", 15000));
    // Giving up a delivery neither loses nor repeats it: each event is in the page once, in the
    // order pushed.
    EXPECT_EQ(event_names(), (std::vector<std::string>{"abandoned", "replacement"}));
    ASSERT_TRUE(wait_idle());
}

TEST_F(IslandOverlayTest, AKilledRendererDoesNotWedgeTheQueue) {
    LogCapture logs;
    // Keep one delivery in flight while the renderer dies: it is busy, so the
    // delivery cannot complete before the kill.
    js(page(), "setTimeout(function(){var t=Date.now(); while(Date.now()-t<3000){}},0); true");
    overlay_->inject_island_event("before-kill");
    // Without a delivery in flight at the moment of the kill, the check after it would prove
    // nothing.
    ASSERT_TRUE(queue().delivery_in_flight());
    const qint64 pid = page()->renderProcessPid();
    // kill() with 0 or a negative number addresses whole groups of processes, including the test
    // itself, so the pid must be positive.
    ASSERT_GT(pid, 0);
    // SIGKILL cannot be caught, so the renderer gets no chance to answer the pending script.
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(wait_until([&] { return logs.contains_substring("[ISLAND] proceso de render terminado"); }, 10000));
    // The end of the process must itself free the slot, since the script's answer can no longer
    // come.
    EXPECT_FALSE(queue().delivery_in_flight());
    // Later events wait for the page instead of being lost or jamming the road.
    overlay_->inject_island_event("after-kill", {{"n", 1}});
    // Running the event loop for a moment gives a wrong early delivery time to happen. The event
    // must still be queued afterwards.
    process_events_for(200);
    EXPECT_EQ(queue().queued_count(), 1u);
    // The overlay brings the page back by itself.
    ASSERT_TRUE(wait_until([&] { return logs.contains_substring("recargando la página de la isla"); }, 5000));
    // The queued event can go out only once the new document has its bridge. Its arrival, and that
    // of a fresh push after it, show that the queue works again.
    ASSERT_TRUE(wait_for_bridge());
    EXPECT_TRUE(wait_for_event("after-kill", 15000));
    overlay_->inject_island_event("after-reload");
    EXPECT_TRUE(wait_for_event("after-reload"));
}

}  // namespace
}  // namespace island_test

}  // namespace stelvane
