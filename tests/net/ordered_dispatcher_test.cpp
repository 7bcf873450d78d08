// ctest: VALGRIND on
#include "net/ordered_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/log_capture.h"
#include "support/wait.h"

namespace stelvane {

namespace {

// A task that blocks until the test opens it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    // Set before the lock is taken, so a test can poll it without the mutex. Once it is true the
    // dispatcher's thread is taken up by this task, and whatever is posted next has to queue.
    std::atomic<bool> entered{false};
    void wait() {
        entered = true;
        std::unique_lock<std::mutex> l(m);
        // The predicate makes the order of wait() and release() irrelevant: a gate opened first
        // lets the task straight through, and a spurious wake-up goes back to waiting.
        cv.wait(l, [&] { return open; });
    }
    void release() {
        {
            std::lock_guard<std::mutex> l(m);
            open = true;
        }
        cv.notify_all();
    }
};

// Tasks append on the dispatcher's thread while the test polls from its own, hence the mutex.
// get() hands out a copy, so a comparison needs no lock.
struct Log {
    std::mutex m;
    std::vector<int> ran;
    void add(int i) {
        std::lock_guard<std::mutex> l(m);
        ran.push_back(i);
    }
    std::vector<int> get() {
        std::lock_guard<std::mutex> l(m);
        return ran;
    }
};

// By default a task is in group 0 and not discardable. The braces fill Task by position, so the
// order group, discardable, run has to follow its declaration.
OrderedDispatcher::Task task(std::function<void()> run, std::uint64_t group = 0, bool discardable = false) {
    return OrderedDispatcher::Task{group, discardable, std::move(run)};
}

// How many threads of this process bear `name`.
int threads_named(const std::string& name) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string text;
        // A thread may end between the listing and the open; its read then fails and it is not
        // counted. getline drops the trailing newline, so the whole name has to match.
        if (std::getline(comm, text) && text == name) ++n;
    }
    return n;
}

}  // namespace

TEST(OrderedDispatcher, RunsInPostingOrderOnItsOwnThreadPastAThrowingTask) {
    LogCapture logs;
    OrderedDispatcher d("test-dispatch");
    Log log;
    std::atomic<bool> on_own_thread{true};
    std::vector<OrderedDispatcher::Task> batch;
    for (int i = 0; i < 1000; ++i) {
        auto run = [&, i] {
            if (!d.on_thread()) on_own_thread = false;
            log.add(i);
            // Thrown after the entry is logged, so task 10 still counts towards the 1000 and tasks
            // 11 to 999 show that the thread survived.
            if (i == 10) throw std::runtime_error("task ten failed");
        };
        // Singly and in batches, interleaved.
        if (i % 3 == 0) {
            // Flushing before the single post keeps the numbers in order: at i = 3 the batch {1,
            // 2} goes first, then 3. It also relies on post_all emptying the vector, or 1 and 2
            // would be posted again at i = 6.
            d.post_all(batch);
            d.post(task(run));
        } else {
            batch.push_back(task(run));
        }
    }
    d.post_all(batch);
    EXPECT_TRUE(batch.empty());
    EXPECT_FALSE(d.on_thread());
    // Each task writes on_own_thread before its log entry, so with 1000 entries in the log the
    // flag is final.
    ASSERT_TRUE(wait_until([&] { return log.get().size() == 1000; }));
    std::vector<int> expected(1000);
    for (int i = 0; i < 1000; ++i) expected[i] = i;
    EXPECT_EQ(log.get(), expected);
    EXPECT_TRUE(on_own_thread);
    EXPECT_TRUE(logs.contains_substring("task ten failed")) << logs.dump();
}

TEST(OrderedDispatcher, DiscardGroupDropsOnlyItsDiscardableTasks) {
    OrderedDispatcher d("test-dispatch");
    Gate gate;
    Log log;
    // Holds the thread inside the gate, so the four tasks below are all still queued when
    // discard_group runs.
    d.post(task([&] { gate.wait(); }));
    ASSERT_TRUE(wait_until([&] { return gate.entered.load(); }));
    d.post(task([&] { log.add(1); }, 7, true));
    d.post(task([&] { log.add(2); }, 7, false));  // kept: not discardable
    d.post(task([&] { log.add(3); }, 8, true));   // kept: another group
    d.post(task([&] { log.add(4); }, 7, true));
    d.discard_group(7);
    // Tasks 2 and 3 remain. The gate task is already running, so it does not count as queued.
    EXPECT_EQ(d.queued(), 2u);
    gate.release();
    ASSERT_TRUE(wait_until([&] { return log.get().size() == 2; }));
    EXPECT_EQ(log.get(), (std::vector<int>{2, 3}));
}

TEST(OrderedDispatcher, StopWaitsBoundedForARunningTaskAndDropsTheQueue) {
    // Shared ownership, because the blocked task outlives the dispatcher here and goes on using
    // the gate and the flag after d is gone.
    auto gate = std::make_shared<Gate>();
    auto log = std::make_shared<Log>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto d = std::make_unique<OrderedDispatcher>("test-dispatch");
    d->post(task([gate, finished] {
        gate->wait();
        *finished = true;
    }));
    ASSERT_TRUE(wait_until([&] { return gate->entered.load(); }));
    for (int i = 0; i < 5; ++i) d->post(task([log, i] { log->add(i); }));

    const auto t0 = std::chrono::steady_clock::now();
    d->stop(std::chrono::milliseconds(200));
    const auto took = std::chrono::steady_clock::now() - t0;
    // Ten milliseconds under the bound to allow for timer slack. A shorter time would mean that
    // stop() gave up on the running task too early.
    EXPECT_GE(took, std::chrono::milliseconds(190));
    EXPECT_LT(took, std::chrono::milliseconds(2000));
    d->post(task([log] { log->add(99); }));  // after stop: dropped
    d.reset();                               // the running task still holds its thread

    gate->release();
    // Shows that the thread left behind by stop() still runs its task to the end. None of the five
    // queued tasks, nor the late 99, may follow it.
    ASSERT_TRUE(wait_until([&] { return finished->load(); }));
    EXPECT_TRUE(log->get().empty());
}

TEST(OrderedDispatcher, StopOfAnIdleDispatcherIsPromptAndATaskMayStopItsOwnDispatcher) {
    {
        OrderedDispatcher idle("test-dispatch");
        const auto t0 = std::chrono::steady_clock::now();
        idle.stop(std::chrono::milliseconds(5000));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    }
    auto log = std::make_shared<Log>();
    auto d = std::make_shared<std::unique_ptr<OrderedDispatcher>>(std::make_unique<OrderedDispatcher>("test-dispatch"));
    std::atomic<bool> stopped{false};
    std::vector<OrderedDispatcher::Task> both;
    both.push_back(task([d, log, &stopped] {
        log->add(1);
        // The lines after this still use the closure's captures, so the running task has to stay
        // alive although its dispatcher is destroyed.
        d->reset();  // the dispatcher goes away under its own running task
        stopped = true;
        log->add(2);
    }));
    both.push_back(task([log] { log->add(3); }));
    // Taken before the post: from then on the task may empty the unique_ptr on the other thread,
    // so *d must not be read here again.
    OrderedDispatcher& dispatcher = **d;
    dispatcher.post_all(both);
    ASSERT_TRUE(wait_until([&] { return stopped.load(); }));
    ASSERT_TRUE(wait_until([&] { return log->get().size() >= 2; }));
    // Gives task 3, queued behind the reset, time to show up in the log if it was not dropped.
    process_events_for(100);
    EXPECT_EQ(log->get(), (std::vector<int>{1, 2}));
}

TEST(OrderedDispatcher, APostWakesTheSleepingThreadEveryTimeAndLosesNothing) {
    // Declared before the dispatcher and so destroyed after it: the tasks hold references to all
    // three.
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> ran;
    OrderedDispatcher dispatcher("test-dispatch");
    const auto record = [&](int i) {
        return task([&, i] {
            std::lock_guard<std::mutex> l(m);
            ran.push_back(i);
            cv.notify_all();
        });
    };
    const auto ran_count = [&](std::size_t n) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(10), [&] { return ran.size() >= n; });
    };
    // Each post finds the thread asleep (the one before has run): a lost
    // wake-up leaves a task waiting forever.
    int next = 0;
    for (int round = 0; round < 300; ++round) {
        if (round % 2 == 0) {
            dispatcher.post(record(next++));
        } else {
            std::vector<OrderedDispatcher::Task> batch;
            // Batches of one to three tasks: round 1 posts two, round 3 one, round 5 three.
            for (int k = 0; k <= round % 3; ++k) batch.push_back(record(next++));
            dispatcher.post_all(batch);
            EXPECT_TRUE(batch.empty());
        }
        ASSERT_TRUE(ran_count(static_cast<std::size_t>(next))) << "round " << round;
    }
    // Posts racing the thread as it goes to sleep and wakes, from four threads.
    const int base = next;
    std::vector<std::thread> posters;
    for (int p = 0; p < 4; ++p) {
        posters.emplace_back([&, p] {
            // Each poster numbers from its own thousand and uses 250 of it, so ranges cannot
            // overlap and a number tells who posted it: base + 2007 is poster 2, task 7.
            for (int i = 0; i < 250; ++i) dispatcher.post(record(base + p * 1000 + i));
        });
    }
    for (auto& t : posters) t.join();
    ASSERT_TRUE(ran_count(static_cast<std::size_t>(base + 1000)));
    std::lock_guard<std::mutex> l(m);
    for (int i = 0; i < base; ++i) ASSERT_EQ(ran[static_cast<std::size_t>(i)], i);
    // Every poster's tasks ran once each, in the order that poster posted them.
    std::vector<int> last(4, -1);
    for (std::size_t i = static_cast<std::size_t>(base); i < ran.size(); ++i) {
        const int p = (ran[i] - base) / 1000;
        const int seq = (ran[i] - base) % 1000;
        // Demanding exactly the next number catches a lost, a repeated and a reordered task alike,
        // whatever the mix between posters.
        ASSERT_EQ(seq, last[static_cast<std::size_t>(p)] + 1) << "poster " << p;
        last[static_cast<std::size_t>(p)] = seq;
    }
    EXPECT_EQ(last, (std::vector<int>{249, 249, 249, 249}));
}

TEST(OrderedDispatcher, APostWhileTheThreadIsOnItsWayToSleepStillWakesIt) {
    // Each time the thread has let go of the empty queue and not yet slept,
    // another thread posts, singly or as a batch: a wake-up lost there (a
    // sleep announced too late, a wake that leaves the word set) leaves the
    // task queued for ever.
    constexpr int kRounds = 60;
    // Null until the constructor has returned, since the new thread may reach the hook before
    // that; the hook then does nothing.
    std::atomic<OrderedDispatcher*> target{nullptr};
    std::atomic<int> posted{0};
    std::atomic<int> ran{0};
    const auto count = [&ran] { return task([&ran] { ++ran; }); };
    OrderedDispatcher dispatcher("test-dispatch", [&] {
        OrderedDispatcher* d = target.load();
        if (!d || posted.load() >= kRounds) return;
        const int round = ++posted;
        std::thread([&, d, round] {
            if (round % 2 == 0) {
                d->post(count());
            } else {
                std::vector<OrderedDispatcher::Task> batch;
                batch.push_back(count());
                d->post_all(batch);
            }
        }).join();
    });
    target = &dispatcher;
    dispatcher.post(count());
    // One task from the test plus one from each of the 60 hook rounds, so 61.
    EXPECT_TRUE(wait_until([&] { return ran.load() == kRounds + 1; }, 10000))
        << ran.load() << " of " << kRounds + 1 << " tasks ran";
    EXPECT_EQ(posted.load(), kRounds);
    dispatcher.stop(std::chrono::seconds(5));
}

TEST(OrderedDispatcher, StopWakesASleepingThreadAndTheThreadEnds) {
    // Idle from the start, and asleep again after a task.
    for (const bool worked : {false, true}) {
        SCOPED_TRACE(worked ? "after a task" : "idle");
        // Shared with the hook, because a thread abandoned by stop() could still call it after
        // this round's locals are gone.
        auto sleeps = std::make_shared<std::atomic<int>>(0);
        OrderedDispatcher d("dispatch-stop", [sleeps] { ++*sleeps; });
        ASSERT_TRUE(wait_until([&] { return sleeps->load() >= 1; }));
        if (worked) {
            std::atomic<bool> done{false};
            d.post(task([&] { done = true; }));
            ASSERT_TRUE(wait_until([&] { return done.load() && sleeps->load() >= 2; }));
        }
        // Proves that the name is found while the thread lives; without it, the zero below could
        // come from a name that matches nothing.
        ASSERT_EQ(threads_named("dispatch-stop"), 1);
        // A stop that leaves the thread asleep waits out its bound and
        // abandons the thread, which then lives as long as the process.
        d.stop(std::chrono::seconds(3));
        EXPECT_TRUE(wait_until([] { return threads_named("dispatch-stop") == 0; }, 2000));
    }
}

}  // namespace stelvane
