/*
 * Runs the island's auto-hide logic against a fake host, with no real window, page or timer. Tests
 * move the host's clock, pointer and live flag by hand, call into IslandAutoHide, then read its
 * deadline, offset and state, or what the host recorded. The usual path is an event or snapshot
 * that sets the state, a poll that starts the countdown, a later poll that hides the island, and
 * ticks that carry the slide to its end. Nothing advances by itself: time passes when a test adds
 * to the clock, and a card ends when a test calls finish_nba.
 */
#include "island/window/island_auto_hide.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/log_capture.h"
#include "support/captured_output.h"

namespace stelvane {

namespace {

// The window as the machine sees it: a 1100 px window anchored on a
// 1920 x 1080 monitor at (0, 0), a clock and a pointer the test moves.
class AutoHideTestHost final : public AutoHideHost {
public:
    bool welcome = false;
    // In seconds, as a number or as numeric text: "30" gives 30000 ms, and 0 turns hiding off.
    Json delay = 10;
    bool live = true;
    // Starts well above zero because a deadline or suspension of 0 means that none is set.
    std::int64_t now = 100'000;
    // Far below the island and left of it, so the pointer neither holds the island down nor calls
    // it back until a test moves it.
    WindowPoint pointer_at{10, 900};
    bool page = true;
    bool motion = false;
    std::vector<double> positions;
    int snapshots = 0;
    struct CardTimer {
        int ms;
        std::int64_t generation;
        std::string revert;
    };
    // Timers are recorded here and do not fire; a test plays the expiry by passing the stored
    // generation and revert state to finish_nba.
    std::vector<CardTimer> card_timers;

    bool welcome_mode() const override { return welcome; }
    Json auto_hide_delay_setting() const override { return delay; }
    bool stream_live() const override { return live; }
    std::int64_t monotonic_ms() const override { return now; }
    // A 1100 px window centred on 1920 px starts at x = 410, which the tests add to positions
    // inside the window to get screen positions.
    IslandAnchor anchor() const override { return top_overlay_origin(ScreenRect{0, 0, 1920, 1080}, 1100); }
    WindowPoint pointer() const override { return pointer_at; }
    int window_width() const override { return 1100; }
    void position_at_offset(double offset_px) override { positions.push_back(offset_px); }
    void start_motion() override { motion = true; }
    void stop_motion() override { motion = false; }
    bool page_available() const override { return page; }
    void run_snapshot() override { ++snapshots; }
    void start_card_timer(int ms, std::int64_t generation, const std::string& revert) override {
        card_timers.push_back({ms, generation, revert});
    }
};

class AutoHideTest : public ::testing::Test {
protected:
    // Runs the slide to its end with 16 ms ticks.
    void finish_slide() {
        // A 180 ms slide needs 12 ticks of 16 ms; the limit of 40 keeps a slide that never stops
        // from hanging the test.
        for (int i = 0; i < 40 && host.motion; ++i) {
            host.now += 16;
            hide.tick_animation();
        }
    }
    void state(const char* s) { hide.reveal_for_visual_event(s, Json()); }

    AutoHideTestHost host;
    // Must stay declared after host, since members are built in order and this one is constructed
    // from it.
    IslandAutoHide hide{host};
};

TEST_F(AutoHideTest, ActiveOnlyLiveWithADelayOutsideTheWelcomeIsland) {
    EXPECT_TRUE(hide.is_active());
    host.delay = 0;
    EXPECT_FALSE(hide.is_active());
    // The delay stays at a valid "30" from here on, so the two refusals below come from the live
    // flag and the welcome mode, one at a time.
    host.delay = "30";
    EXPECT_EQ(hide.idle_delay_ms(), 30000);
    host.live = false;
    EXPECT_FALSE(hide.is_active());
    host.live = true;
    host.welcome = true;
    EXPECT_FALSE(hide.is_active());
}

TEST_F(AutoHideTest, CountdownHideSlideEarAndBack) {
    hide.sync_live_state();
    EXPECT_EQ(hide.last_state(), std::optional<std::string>("compact"));
    hide.poll();  // fallback rectangle of compact: countdown starts
    EXPECT_EQ(hide.hide_deadline_ms(), host.now + 10'000);
    EXPECT_EQ(host.snapshots, 1);
    // One millisecond short of the 10 s deadline the island is still down; the next millisecond
    // reaches it exactly, and that is enough to hide.
    host.now += 9'999;
    hide.poll();  // the snapshot is still in flight past 1 s: abandoned, a new one is sent
    EXPECT_FALSE(hide.hidden());
    EXPECT_EQ(host.snapshots, 2);
    host.now += 1;
    hide.poll();
    EXPECT_TRUE(hide.hidden());
    EXPECT_DOUBLE_EQ(hide.target_offset(), 41.0);  // 50 - 9
    EXPECT_TRUE(host.motion);
    // Ease-out cubic over 180 ms, following elapsed time.
    host.now += 90;
    hide.tick_animation();
    // Half of the 180 ms has passed, so the remaining share is 0.5 cubed = 0.125 and the offset is
    // 41 x 0.875 = 35.875.
    EXPECT_NEAR(hide.current_offset(), 41.0 * (1 - 0.125), 1e-9);
    finish_slide();
    EXPECT_DOUBLE_EQ(hide.current_offset(), 41.0);
    EXPECT_FALSE(host.motion);

    // The ear band: 14 px from the monitor's top edge within the island's span.
    host.pointer_at = {416 + 410 + 5, 15};
    // x = 831 lies within the island's span, but y = 15 is one pixel below the band, so the island
    // stays up.
    hide.update_from_state("compact", hide.fallback_rect(std::string("compact")));
    EXPECT_TRUE(hide.hidden());
    host.pointer_at = {416 + 410 + 269, 14};
    // Compact is 268 px wide from x = 826, so its right edge is at 1094 and this pointer at 1095
    // is just past it.
    hide.update_from_state("compact", hide.fallback_rect(std::string("compact")));
    EXPECT_TRUE(hide.hidden());  // outside the span horizontally
    host.pointer_at = {416 + 410 + 5, 14};
    hide.update_from_state("compact", hide.fallback_rect(std::string("compact")));
    EXPECT_FALSE(hide.hidden());
    finish_slide();
    EXPECT_DOUBLE_EQ(hide.current_offset(), 0.0);
}

TEST_F(AutoHideTest, PointerOverTheIslandClearsTheCountdown) {
    hide.sync_live_state();
    hide.poll();
    ASSERT_NE(hide.hide_deadline_ms(), 0);
    // 826 is the rectangle's left edge itself, which counts as inside.
    host.pointer_at = {826, 20};  // inside compact's 268 x 50 rectangle at (826, -1)
    hide.poll();
    EXPECT_EQ(hide.hide_deadline_ms(), 0);
    host.pointer_at = {10, 900};
    // Moving the clock separates a fresh countdown, due at 110050, from the old one at 110000:
    // leaving the island starts the full delay again, not what was left of it.
    host.now += 50;
    hide.poll();
    EXPECT_EQ(hide.hide_deadline_ms(), host.now + 10'000);
}

TEST_F(AutoHideTest, SnapshotsDriveTheStateAndNonIdleStatesHold) {
    hide.sync_live_state();
    hide.poll();
    hide.handle_snapshot(
        Json{{"state", "marquee"}, {"rect", {{"left", 400}, {"top", 10}, {"width", 300}, {"height", 120}}}});
    // Marquee is not an idle state, so its snapshot cancels the countdown that the poll had
    // started.
    EXPECT_EQ(hide.hide_deadline_ms(), 0);
    EXPECT_EQ(hide.last_state(), std::optional<std::string>("marquee"));
    hide.handle_snapshot(Json{{"state", "minimal"}, {"rect", nullptr}});  // no rectangle: nothing stored
    EXPECT_EQ(hide.last_state(), std::optional<std::string>("marquee"));
    hide.handle_snapshot(
        Json{{"state", "minimal"}, {"rect", {{"left", 400}, {"top", 10}, {"width", 124}, {"height", 52}}}});
    EXPECT_NE(hide.hide_deadline_ms(), 0);
    // The island's height less 9 px: 52 - 9 = 43, taken from the snapshot's rectangle and not from
    // a fallback.
    EXPECT_DOUBLE_EQ(hide.offset_for_last_rect(), 43.0);
}

// A page that reports its snapshot is not asked for it: its last report
// decides every poll, hidden on its own island's height, until it reports
// again; a report without the island's box leaves the fallback deciding; a
// new document is asked again until it reports.
TEST_F(AutoHideTest, APageThatReportsIsNeverAskedAndItsLastReportDecides) {
    hide.sync_live_state();
    hide.page_reported(
        Json{{"state", "compact"}, {"rect", {{"left", 416}, {"top", 10}, {"width", 268}, {"height", 48}}}});
    EXPECT_TRUE(hide.page_reports());
    // The report starts the countdown by itself, before any poll.
    EXPECT_EQ(hide.hide_deadline_ms(), host.now + 10'000);
    // 60 polls of 200 ms make 12 s, enough to pass the 10 s deadline.
    for (int i = 0; i < 60; ++i) {
        host.now += 200;
        hide.poll();
    }
    EXPECT_EQ(host.snapshots, 0);
    EXPECT_TRUE(hide.hidden());
    EXPECT_DOUBLE_EQ(hide.target_offset(), 39.0);  // 48 - 9: the page's island, not compact's 50
    finish_slide();
    // With the slide over, ten more polls on the same report must neither move the window nor
    // start the motion again.
    const std::size_t moves = host.positions.size();
    for (int i = 0; i < 10; ++i) {
        host.now += 200;
        hide.poll();
    }
    EXPECT_FALSE(host.motion) << "a steady report restarted the slide";
    EXPECT_EQ(host.positions.size(), moves);

    // The page's state, reported, holds the island down until the next report.
    hide.page_reported(
        Json{{"state", "marquee"}, {"rect", {{"left", 400}, {"top", 10}, {"width", 300}, {"height", 120}}}});
    // A report of a non-idle state brings the island down at once, without waiting for a poll.
    EXPECT_FALSE(hide.hidden());
    host.now += 200;
    hide.poll();
    EXPECT_EQ(hide.last_state(), std::optional<std::string>("marquee"));
    EXPECT_EQ(hide.hide_deadline_ms(), 0);

    // No island box in the report: the tracked state's fallback decides.
    hide.page_reported(Json{{"state", "minimal"}, {"rect", nullptr}});
    // With no box to go by, the poll below needs a tracked state that has a fallback rectangle;
    // minimal is idle too, so the countdown can start.
    state("set-minimal");
    host.now += 200;
    hide.poll();
    EXPECT_NE(hide.hide_deadline_ms(), 0);
    // A report without a box still counts as reporting, so the page is not asked.
    EXPECT_EQ(host.snapshots, 0);

    hide.page_changed();
    EXPECT_FALSE(hide.page_reports());
    host.now += 200;
    hide.poll();
    EXPECT_EQ(host.snapshots, 1);
}

TEST_F(AutoHideTest, UnansweredSnapshotWarnsOncePerRun) {
    LogCapture logs;
    hide.poll();
    host.now += 1000;
    // The first poll sent a snapshot; this one finds it unanswered after 1000 ms, warns and sends
    // another. The third poll abandons that one too but stays silent, as the run of failures has
    // already been reported.
    hide.poll();
    host.now += 1000;
    hide.poll();
    const auto unanswered = [](const CapturedRecord& r) {
        return r.message == "[AUTO_HIDE] Snapshot WebView sin respuesta; usando fallback nativo";
    };
    EXPECT_EQ(count_logs_where(logs, unanswered), 1u);
    // Even an empty answer ends the run. The next poll sends a new snapshot, and the one after it,
    // 1000 ms later, may warn again.
    hide.handle_snapshot(Json());
    host.now += 1000;
    hide.poll();
    host.now += 1000;
    hide.poll();
    EXPECT_EQ(count_logs_where(logs, unanswered), 2u);
}

TEST_F(AutoHideTest, CardsHoldTheIslandDownForTheirDuration) {
    LogCapture logs;
    hide.sync_live_state();
    hide.set_hidden(true, true);
    ASSERT_TRUE(hide.hidden());
    hide.reveal_for_visual_event("activate-marquee", Json{{"marqueeDuration", 20}});
    EXPECT_FALSE(hide.hidden());
    // The payload gives seconds: 20 becomes 20000 ms, both for the suspension and for the timer
    // asked of the host.
    EXPECT_EQ(hide.suspended_until_ms(), host.now + 20'000);
    ASSERT_EQ(host.card_timers.size(), 1u);
    EXPECT_EQ(host.card_timers[0].ms, 20'000);
    // The state from before the card is kept with the timer, so the end of the card can put it
    // back.
    EXPECT_EQ(host.card_timers[0].revert, "compact");
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[AUTO_HIDE] Suspendido 20.0s por NBA (activate-marquee)"))
        << logs.dump();
    // Even an idle state does not hide while the card runs.
    hide.update_from_state("compact", hide.fallback_rect(std::string("compact")));
    EXPECT_EQ(hide.hide_deadline_ms(), 0);
    host.now += 20'000;
    hide.finish_nba(host.card_timers[0].generation, host.card_timers[0].revert);
    EXPECT_EQ(hide.suspended_until_ms(), 0);
    EXPECT_EQ(hide.last_state(), std::optional<std::string>("compact"));

    // A missing, non-numeric, zero or negative duration falls back to 15 s, so a bad payload still
    // gets a card that ends.
    for (const Json& payload : {Json(), Json("x"), Json{{"marqueeDuration", "x"}}, Json{{"marqueeDuration", 0}},
                                Json{{"marqueeDuration", -3}}}) {
        host.card_timers.clear();
        hide.reveal_for_visual_event("activate-marquee", payload);
        ASSERT_EQ(host.card_timers.size(), 1u) << payload.dump();
        EXPECT_EQ(host.card_timers[0].ms, 15'000) << payload.dump();
    }
}

TEST_F(AutoHideTest, OverlappingCardsAndTheGenerationGuard) {
    hide.sync_live_state();
    hide.reveal_for_visual_event("activate-marquee", Json{{"marqueeDuration", 15}});
    const auto first = host.card_timers.back();
    host.now += 5'000;
    hide.reveal_for_visual_event("set-viewer-detail", Json{{"viewerDetailDuration", 15}});
    const auto second = host.card_timers.back();
    // The second card counts from its own start: 105000 + 15000 = 120000, past the 115000 of the
    // first.
    EXPECT_EQ(hide.suspended_until_ms(), host.now + 15'000);
    // The first card's generation is out of date by now, so its late timer must not cut the second
    // card short.
    hide.finish_nba(first.generation, first.revert);  // a newer state rules: nothing
    EXPECT_EQ(hide.last_state(), std::optional<std::string>("viewer-detail"));
    EXPECT_NE(hide.suspended_until_ms(), 0);
    // Going back to marquee would restore a card whose own time is over, so the revert state
    // carries over from the first card.
    EXPECT_EQ(second.revert, "compact");  // the state before it was marquee
    hide.finish_nba(second.generation, second.revert);
    EXPECT_EQ(hide.last_state(), std::optional<std::string>("compact"));
}

TEST_F(AutoHideTest, EventStatesTable) {
    struct Row {
        std::optional<std::string> before;
        const char* event;
        std::optional<std::string> after;
    };
    // set-online moves on from no state, compact-idle and the two reconnect states but leaves a
    // running marquee alone, while set-offline replaces even that. An interview event carries a
    // suffix after the colon and still gives plain interview, and a parameter update leaves the
    // state as it was.
    const Row rows[] = {
        {std::nullopt, "set-online", "compact"},
        {"compact-idle", "set-online", "compact"},
        {"reconnecting", "set-online", "compact"},
        {"reconnect", "set-online", "compact"},
        {"marquee", "set-online", "marquee"},
        {"marquee", "set-offline", "compact-idle"},
        {std::nullopt, "interview:next-round", "interview"},
        {std::nullopt, "set-minimal", "minimal"},
        {"minimal", "update-dashboard-params", "minimal"},
    };
    for (const Row& r : rows) {
        // A fresh host and object for each row keep one row's state and card timers out of the
        // next.
        AutoHideTestHost h;
        h.live = false;  // tracked even while inactive
        IslandAutoHide a(h);
        if (r.before)
            a.reveal_for_visual_event(r.before == std::string("marquee") ? "activate-marquee" : "set-compact", Json());
        // The event sent above has left the state at compact; a second event takes it to the start
        // state the row asks for.
        if (r.before && *r.before != "marquee" && *r.before != "compact") {
            // reach the wanted start state through its own event
            const char* via = *r.before == "compact-idle"   ? "set-compact-idle"
                              : *r.before == "reconnecting" ? "set-reconnecting"
                              : *r.before == "reconnect"    ? "set-reconnect"
                                                            : "set-minimal";
            a.reveal_for_visual_event(via, Json());
        }
        a.reveal_for_visual_event(r.event, Json());
        EXPECT_EQ(a.last_state(), r.after) << r.event;
        EXPECT_TRUE(h.card_timers.empty());  // inactive: no reveal, no card hold
    }
}

TEST_F(AutoHideTest, InactiveBringsAHiddenIslandBack) {
    hide.sync_live_state();
    hide.set_hidden(true, true);
    host.live = false;
    // Going off air undoes the hiding on the next poll, and the return is a slide, hence the
    // motion.
    hide.poll();
    EXPECT_FALSE(hide.hidden());
    EXPECT_TRUE(host.motion);
    // Compact is centred in the window: (1100 - 268) / 2 = 416, relative to the window and not to
    // the screen.
    EXPECT_EQ(hide.fallback_rect(std::string("compact")),
              (Json{{"left", 416.0}, {"top", 0}, {"width", 268}, {"height", 50}}));
    // Marquee and an unknown state have no fallback rectangle, so the result is null and not a
    // guessed size.
    EXPECT_TRUE(hide.fallback_rect(std::string("marquee")).is_null());
    EXPECT_TRUE(hide.fallback_rect(std::nullopt).is_null());
}

}  // namespace

}  // namespace stelvane
