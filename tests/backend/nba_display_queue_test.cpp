// The card display queue driven without real time: a manual clock and a timer
// factory that only records the timers it makes (firing one advances the
// clock by its delay, then runs its callback unless it was cancelled). One
// test uses the real daemon timers.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "backend/nba_display_queue.h"
#include "base/log_capture.h"
#include "support/wait.h"

namespace stelvane {

namespace {

// Starting and cancelling only set flags, so nothing runs until a test fires the timer. The flags
// stay readable afterwards.
struct ManualTimer final : NBATimer {
    ManualTimer(double d, std::function<void()> cb) : delay(d), callback(std::move(cb)) {}
    void start() override { started = true; }
    void cancel() override { cancelled = true; }
    double delay;
    std::function<void()> callback;
    bool started = false;
    bool cancelled = false;
    // Set by the rig and not by the queue. It keeps a timer from being fired twice and from
    // counting as live.
    bool fired = false;
};

// Joins a queue to a clock and a list of timers that the test controls. The callbacks hold this
// object's address, so a rig must stay where it was built.
class Rig {
public:
    explicit Rig(double gap = 0.0, long long remembered = 512)
        : queue(
              [this](const Json& p) {
                  // Noted before the failure below, so a card whose display throws still appears
                  // among the starts.
                  starts.push_back(p.value("id", ""));
                  if (p.value("fail", false)) throw std::runtime_error("display failed");
                  // The payload steers the outcome: "duration" sets the seconds, 5 when it is
                  // missing, and "gated" reports that the card was not shown.
                  NBADisplayOutcome out;
                  out.seconds = p.contains("duration") ? p["duration"].get<double>() : 5.0;
                  out.shown = !p.value("gated", false);
                  return out;
              },
              [this] { return now; },
              [this](double delay, std::function<void()> cb) {
                  // Shared between the queue and the list, so a test can still read a timer, or
                  // change its delay, after the queue has let go of it.
                  auto t = std::make_shared<ManualTimer>(delay, std::move(cb));
                  timers.push_back(t);
                  return t;
              },
              gap, remembered) {}

    // Fires the oldest timer that has not fired yet; false when there is none.
    bool fire_next() {
        // Goes by order of creation, not by due time.
        for (auto& t : timers) {
            if (t->fired || !t->started || t->cancelled) continue;
            // Marked before the callback runs, so this timer is no longer live while the queue
            // arms its next one.
            t->fired = true;
            // The clock must reach the due time before the callback asks for it, otherwise the
            // queue would find the timer early and arm it again.
            now += t->delay;
            if (!t->cancelled) {
                try {
                    // The queue may add a timer in here, which can move the vector's storage.
                    // Neither t nor the loop may be used after that, which is why the function
                    // returns directly below.
                    t->callback();
                } catch (const std::exception&) {
                    // Counted and swallowed, so that a test can see the exception came out of the
                    // queue and still go on.
                    failures++;
                }
            }
            return true;
        }
        return false;
    }
    int live_timers() const {
        int n = 0;
        for (auto& t : timers)
            if (t->started && !t->fired && !t->cancelled) ++n;
        return n;
    }
    // Searches from the newest timer backwards. The result is null when nothing is live, so a test
    // that expects none must compare before it dereferences.
    std::shared_ptr<ManualTimer> last_live() const {
        for (auto it = timers.rbegin(); it != timers.rend(); ++it)
            if ((*it)->started && !(*it)->fired && !(*it)->cancelled) return *it;
        return nullptr;
    }

    // The clock in seconds, moved on by firing a timer or by a test directly.
    double now = 0.0;
    std::vector<std::string> starts;
    std::vector<std::shared_ptr<ManualTimer>> timers;
    int failures = 0;
    // Declared last on purpose: it is built after the members its callbacks use and destroyed
    // before them.
    NBADisplayQueue queue;
};

// Without a duration the field is left out, and the rig's start callback then falls back to 5
// seconds.
Json card(const std::string& id, Json duration = Json()) {
    Json c = {{"id", id}};
    if (!duration.is_null()) c["duration"] = duration;
    return c;
}

}  // namespace

TEST(NbaDisplayQueue, CardsStartOneAfterAnotherInReceiveOrder) {
    Rig r;
    EXPECT_TRUE(r.queue.enqueue(card("community", 8)));
    EXPECT_TRUE(r.queue.enqueue(card("general", 3)));
    // The first card also needs a timer to start, even with no delay, so showing one card takes
    // two firings: start and finish.
    ASSERT_TRUE(r.fire_next());
    EXPECT_EQ(r.starts, std::vector<std::string>{"community"});
    EXPECT_EQ(r.queue.active_id(), "community");
    // The card on screen is no longer counted as pending.
    EXPECT_EQ(r.queue.pending_count(), 1);
    ASSERT_EQ(r.last_live()->delay, 8.0);  // the finish timer
    // This firing ends "community" and the next one starts "general".
    ASSERT_TRUE(r.fire_next());
    ASSERT_TRUE(r.fire_next());
    EXPECT_EQ(r.starts, (std::vector<std::string>{"community", "general"}));
    EXPECT_EQ(r.queue.active_id(), "general");
}

TEST(NbaDisplayQueue, DelayIsCountedFromReceiptAndHoldsBackLaterCards) {
    Rig r;
    EXPECT_TRUE(r.queue.enqueue(card("delayed"), 7));
    EXPECT_TRUE(r.queue.enqueue(card("after"), 0));
    // Only the card at the head gets a timer. "after" is due at once but waits its turn behind the
    // delayed one.
    ASSERT_EQ(r.timers.size(), 1u);
    EXPECT_EQ(r.timers[0]->delay, 7.0);
    EXPECT_TRUE(r.starts.empty());
    ASSERT_TRUE(r.fire_next());
    EXPECT_EQ(r.starts, std::vector<std::string>{"delayed"});
    ASSERT_TRUE(r.fire_next());  // finish of "delayed" (5 s)
    ASSERT_TRUE(r.fire_next());  // start of "after", due long ago: no wait
    // The newest timer is by now the finish of "after", with the default 5 seconds. The clock
    // stood at 7 + 5 = 12 when that card started, long past its own due time of 0.
    EXPECT_EQ(r.timers.back()->delay, 5.0);
    EXPECT_EQ(r.starts, (std::vector<std::string>{"delayed", "after"}));
}

TEST(NbaDisplayQueue, ATimerThatFiresEarlyRearmsForTheRest) {
    Rig r;
    ASSERT_TRUE(r.queue.enqueue(card("late"), 10));
    // Changes only the recorded delay, so firing moves the clock to 4 while the card stays due at
    // 10. The queue has to check the time itself and wait the remaining 6 seconds.
    r.timers[0]->delay = 4;  // fires 6 s early
    ASSERT_TRUE(r.fire_next());
    EXPECT_TRUE(r.starts.empty());
    ASSERT_NE(r.last_live(), nullptr);
    EXPECT_DOUBLE_EQ(r.last_live()->delay, 6.0);
    ASSERT_TRUE(r.fire_next());
    EXPECT_EQ(r.starts, std::vector<std::string>{"late"});
}

TEST(NbaDisplayQueue, DuplicatesAreRefusedUntilClearButShownCardsStayRefused) {
    Rig r;
    EXPECT_TRUE(r.queue.enqueue(card("nba-1")));
    EXPECT_FALSE(r.queue.enqueue(card("nba-1")));
    // Ids are compared after trimming.
    EXPECT_FALSE(r.queue.enqueue(card("  nba-1 ")));
    r.queue.clear();
    // Clearing forgets the ids that were received but not yet shown, so the same card may come
    // again.
    EXPECT_TRUE(r.queue.enqueue(card("nba-1")));
    ASSERT_TRUE(r.fire_next());
    EXPECT_EQ(r.starts, std::vector<std::string>{"nba-1"});
    r.queue.clear();
    // This time the card has been shown, and that memory outlives a clear.
    EXPECT_FALSE(r.queue.enqueue(card("nba-1")));
    // The clear removed the finish timer and the refused card must not have armed another.
    EXPECT_EQ(r.live_timers(), 0);
    EXPECT_EQ(r.starts.size(), 1u);
}

TEST(NbaDisplayQueue, IdsWithoutContentAreRefused) {
    struct Case {
        Json id;
        bool accepted;
    };
    // "N/A" is refused in exactly this spelling, after trimming, while "n/a" passes as an ordinary
    // id. The number 7 is a valid id, but 0 and false count as empty.
    const std::vector<Case> cases = {
        {Json(), false}, {"", false},    {"   ", false}, {"N/A", false}, {" N/A ", false},
        {"n/a", true},   {false, false}, {0, false},     {7, true},      {"x", true},
    };
    for (const auto& c : cases) {
        Rig r;
        Json payload = Json::object();
        // A null id in the table stands for a payload without the field.
        if (!c.id.is_null()) payload["id"] = c.id;
        EXPECT_EQ(r.queue.enqueue(payload), c.accepted) << c.id.dump();
    }
    Rig r;
    // Anything but an object is refused with false, not with an exception.
    EXPECT_FALSE(r.queue.enqueue(Json()));
    EXPECT_FALSE(r.queue.enqueue(Json::array({1})));
}

TEST(NbaDisplayQueue, ANewerCardNeverCutsTheRunningOneShort) {
    Rig r;
    ASSERT_TRUE(r.queue.enqueue(card("first", 20)));
    ASSERT_TRUE(r.fire_next());
    EXPECT_TRUE(r.queue.enqueue(card("second", 1)));
    EXPECT_EQ(r.starts, std::vector<std::string>{"first"});
    EXPECT_EQ(r.queue.pending_count(), 1);
    // The only live timer is still the finish of "first", with its full 20 seconds. The new card
    // waits without arming one.
    EXPECT_EQ(r.live_timers(), 1);
    EXPECT_EQ(r.last_live()->delay, 20.0);
}

TEST(NbaDisplayQueue, FinishTimerIsDurationPlusGap) {
    struct Case {
        Json duration;
        double finish;
    };
    // A negative duration counts as 0, which leaves the gap alone: 0.25. Infinite and huge ones
    // are capped, so a timer is never asked for a wait it cannot represent.
    const std::vector<Case> cases = {
        {15, 15.25},
        {0, 0.25},
        {-3, 0.25},
        {std::numeric_limits<double>::infinity(), NBADisplayQueue::MAX_TIMER_SECONDS},
        {1e300, NBADisplayQueue::MAX_TIMER_SECONDS},
    };
    for (const auto& c : cases) {
        Rig r(0.25);
        ASSERT_TRUE(r.queue.enqueue(card("c", c.duration)));
        // Runs the start timer, so the live one looked at next is the finish timer.
        ASSERT_TRUE(r.fire_next());
        ASSERT_NE(r.last_live(), nullptr);
        EXPECT_DOUBLE_EQ(r.last_live()->delay, c.finish) << c.duration.dump();
    }
}

TEST(NbaDisplayQueue, DelaysAreReadLeniently) {
    struct Case {
        Json delay;
        double first_timer;
    };
    // Numbers may come as text, blanks included, and true counts as 1. Negative and "nan" mean no
    // delay, while "inf" is capped like any value that is too large.
    const std::vector<Case> cases = {
        {Json(), 0},
        {false, 0},
        {-4, 0},
        {"2.5", 2.5},
        {" 3 ", 3},
        {true, 1},
        {"inf", NBADisplayQueue::MAX_TIMER_SECONDS},
        {1e308, NBADisplayQueue::MAX_TIMER_SECONDS},
        {"nan", 0},
    };
    for (const auto& c : cases) {
        Rig r;
        ASSERT_TRUE(r.queue.enqueue(card("d"), c.delay)) << c.delay.dump();
        EXPECT_DOUBLE_EQ(r.timers.at(0)->delay, c.first_timer) << c.delay.dump();
    }
}

// The delay has to be read before anything about the card is stored. Otherwise the failed attempt
// would make the next copy a duplicate, and the card would be lost.
TEST(NbaDisplayQueue, AnUnreadableDelayIsRefusedBeforeTheIdIsRemembered) {
    Rig r;
    EXPECT_THROW(r.queue.enqueue(card("odd"), "soon"), std::invalid_argument);
    EXPECT_THROW(r.queue.enqueue(card("odd"), Json::array({1})), std::invalid_argument);
    // The refused card left nothing waiting either.
    EXPECT_EQ(r.queue.pending_count(), 0);
    // The backend's next copy, with a readable delay, is shown.
    EXPECT_TRUE(r.queue.enqueue(card("odd"), 1));
}

// A callback that throws must not stall the queue, so the finish timer is armed all the same and
// the next card gets its turn.
TEST(NbaDisplayQueue, AFailingStartCallbackCountsAsShownForTheGapOnly) {
    Rig r(0.25);
    Json bad = card("bad");
    bad["fail"] = true;
    ASSERT_TRUE(r.queue.enqueue(bad));
    ASSERT_TRUE(r.queue.enqueue(card("next")));
    ASSERT_TRUE(r.fire_next());
    EXPECT_EQ(r.failures, 1);
    // No display time is known after a failure, so the wait is 0 seconds plus the gap of 0.25.
    EXPECT_DOUBLE_EQ(r.last_live()->delay, 0.25);
    ASSERT_TRUE(r.fire_next());
    ASSERT_TRUE(r.fire_next());
    EXPECT_EQ(r.starts, (std::vector<std::string>{"bad", "next"}));
    // The failed card stays remembered, so a resend is refused like any duplicate.
    EXPECT_FALSE(r.queue.enqueue(bad));
}

TEST(NbaDisplayQueue, ACardThatCouldNotReachTheIslandIsForgotten) {
    Rig r;
    Json gated = card("gated");
    // Makes the callback report that the card was not shown, without throwing.
    gated["gated"] = true;
    ASSERT_TRUE(r.queue.enqueue(gated));
    ASSERT_TRUE(r.fire_next());
    EXPECT_EQ(r.starts, std::vector<std::string>{"gated"});
    // No clear in between (a transient outage): the resend is accepted and shown.
    ASSERT_TRUE(r.fire_next());
    // Differs from the failing callback above: an outcome of not shown frees the id, so that a
    // resend gets a second chance.
    EXPECT_TRUE(r.queue.enqueue(card("gated")));
    ASSERT_TRUE(r.fire_next());
    EXPECT_EQ(r.starts, (std::vector<std::string>{"gated", "gated"}));
    // The second attempt did reach the screen, so the id is now refused again.
    EXPECT_FALSE(r.queue.enqueue(card("gated")));
}

TEST(NbaDisplayQueue, MemoriesKeepTheNewestIds) {
    // A memory of two ids and no gap.
    Rig r(0.0, 2);
    ASSERT_TRUE(r.queue.enqueue(card("a")));
    ASSERT_TRUE(r.queue.enqueue(card("b")));
    ASSERT_TRUE(r.queue.enqueue(card("c")));
    r.queue.clear();
    // Received-ids memory: after clear nothing is remembered; with size 2 the
    // oldest id falls out once two more arrive.
    ASSERT_TRUE(r.queue.enqueue(card("x")));
    ASSERT_TRUE(r.queue.enqueue(card("y")));
    ASSERT_TRUE(r.queue.enqueue(card("z")));
    // Three arrivals leave y and z in the memory, so x is taken as new. It pushes out y, and z is
    // still refused below.
    EXPECT_TRUE(r.queue.enqueue(card("x")));
    EXPECT_FALSE(r.queue.enqueue(card("z")));
    Rig tiny(0.0, 0);  // a memory size below 1 becomes 1
    ASSERT_TRUE(tiny.queue.enqueue(card("p")));
    ASSERT_TRUE(tiny.queue.enqueue(card("q")));
    // With room for one id, q has displaced p.
    EXPECT_TRUE(tiny.queue.enqueue(card("p")));
}

// 500 cards a second for six seconds: the queue keeps the newest ones only,
// says so in a handful of lines, and what it shows next is the newest.
TEST(NbaDisplayQueue, AFloodKeepsTheNewestCardsAndLogsTheDropsInAFewLines) {
    LogCapture logs;
    Rig r;
    const int flood = 3000;
    for (int i = 0; i < flood; ++i) {
        ASSERT_TRUE(r.queue.enqueue(card("card-" + std::to_string(i)))) << i;
        // The bound must hold after every single card, and each card is still accepted: it is an
        // older waiting one that gives way.
        ASSERT_LE(r.queue.pending_count(), NBADisplayQueue::DEFAULT_MAX_PENDING) << i;
        // Moves the clock without firing anything, so no card starts during the flood and the 3000
        // cards cover six seconds.
        r.now += 1.0 / 500;
    }
    // What is shown next is the oldest of the newest cards, then the one after it.
    const int first_kept = flood - static_cast<int>(NBADisplayQueue::DEFAULT_MAX_PENDING);
    ASSERT_TRUE(r.fire_next());
    ASSERT_TRUE(r.fire_next());  // the first card's finish
    ASSERT_TRUE(r.fire_next());
    EXPECT_EQ(r.starts, (std::vector<std::string>{"card-" + std::to_string(first_kept),
                                                  "card-" + std::to_string(first_kept + 1)}));
    int lines = 0;
    for (const CapturedRecord& rec : logs.records())
        if (rec.message.find("[NBA_QUEUE]") != std::string::npos) {
            ++lines;
            EXPECT_EQ(rec.level, LogLevel::Warning);
        }
    // Six seconds of flood: its first drop, then the rest when the next card started.
    EXPECT_EQ(lines, 2) << logs.dump();
    // A card dropped lately is still known: its copy is refused like any other.
    EXPECT_FALSE(r.queue.enqueue(card("card-" + std::to_string(first_kept - 1))));
    // Every drop was counted in the lines.
    long long counted = 0;
    for (const CapturedRecord& rec : logs.records()) {
        // The count follows the first "): " of the message. A line without that mark has no number
        // to read and is passed over.
        const std::size_t at = rec.message.find("): ");
        if (rec.message.find("[NBA_QUEUE]") == std::string::npos || at == std::string::npos) continue;
        // Reads the digits and stops at the text after them.
        counted += std::stoll(rec.message.substr(at + 3));
    }
    // The copy refused just above is not a drop, so the sum is exactly the number of cards pushed
    // out.
    EXPECT_EQ(counted, first_kept);
}

TEST(NbaDisplayQueue, ABoundBelowOneKeepsOneCardWaiting) {
    // Built directly and not through the rig, because the last argument, the bound on waiting
    // cards, is not one the rig passes on. 0 is raised to 1.
    NBADisplayQueue one(
        [](const Json&) {
            return NBADisplayOutcome{5.0, true};
        },
        [] { return 0.0; },
        [](double d, std::function<void()> cb) { return std::make_shared<ManualTimer>(d, std::move(cb)); }, 0.0, 512,
        0);
    // All four are accepted, each replacing the one that waited before it.
    for (const char* id : {"a", "b", "c", "d"}) ASSERT_TRUE(one.enqueue(card(id)));
    EXPECT_EQ(one.pending_count(), 1);
}

TEST(NbaDisplayQueue, AClearWhileTheCallbackRunsArmsNoFinishTimer) {
    // The callback needs the queue, which does not exist yet while the callback is being passed to
    // it. The pointer is filled in before the first card, and the callback runs only when a timer
    // is fired.
    NBADisplayQueue* self = nullptr;
    std::vector<std::shared_ptr<ManualTimer>> timers;
    NBADisplayQueue queue(
        [&](const Json&) {
            // Calls back into the queue from inside its own callback, so the queue must not hold a
            // plain mutex while it runs, or this would hang.
            self->clear();
            return NBADisplayOutcome{10.0, true};
        },
        [] { return 0.0; },
        [&](double delay, std::function<void()> cb) {
            auto t = std::make_shared<ManualTimer>(delay, std::move(cb));
            timers.push_back(t);
            return t;
        },
        0.0);
    self = &queue;
    ASSERT_TRUE(queue.enqueue(card("running")));
    timers[0]->callback();
    // The outcome asks for 10 seconds, but the card was cleared in the meantime. A finish timer
    // for it would later end a card it does not belong to.
    EXPECT_EQ(timers.size(), 1u);
    EXPECT_FALSE(queue.active_id().has_value());
    ASSERT_TRUE(queue.enqueue(card("after")));
    ASSERT_EQ(timers.size(), 2u);
    // The new card may start at once and does not wait behind the cleared one.
    EXPECT_EQ(timers[1]->delay, 0.0);
}

TEST(NbaDisplayQueue, RealTimersShowCardsInOrderAndAQueueDestroyedWithTimersPendingIsLeftAlone) {
    // Guards the list, since the callbacks run on a timer thread while the test reads it. Both are
    // declared outside the block so that they outlive the queue.
    std::mutex m;
    std::vector<std::string> starts;
    {
        NBADisplayQueue queue(
            [&](const Json& p) {
                std::lock_guard<std::mutex> lock(m);
                starts.push_back(p.value("id", ""));
                return NBADisplayOutcome{0.05, true};
            },
            {}, {}, 0.01);
        ASSERT_TRUE(queue.enqueue(card("one")));
        ASSERT_TRUE(queue.enqueue(card("two")));
        ASSERT_TRUE(wait_until([&] {
            std::lock_guard<std::mutex> lock(m);
            return starts.size() == 2;
        }));
        // Due in 0.2 seconds, so it is still waiting when the block ends and destroys the queue.
        ASSERT_TRUE(queue.enqueue(card("never"), 0.2));
    }
    // The destroyed queue's timers were cancelled; nothing more starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(starts, (std::vector<std::string>{"one", "two"}));
}

}  // namespace stelvane
