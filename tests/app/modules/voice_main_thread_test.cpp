// This binary brings its own main: the first test runs before any Qt
// application object exists, the others after one was created.
#include "app/modules/voice_main_thread.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/log_capture.h"
#include "support/wait.h"

using namespace stelvane;

namespace {

// QApplication keeps references to argc and argv for its whole life, so these must outlive it and
// cannot be locals of ensure_application().
int g_argc = 1;
char g_arg0[] = "voice_main_thread_test";
char* g_argv[] = {g_arg0, nullptr};

// Creates the application once and never deletes it, so it lasts until the process ends. The
// platform plugin is chosen during construction, so the offscreen setting for machines without a
// display has to come before it.
void ensure_application() {
    if (QCoreApplication::instance()) return;
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(g_argc, g_argv);
    (void)app;
}

class VoiceRelayTest : public ::testing::Test {
protected:
    // Runs when the first test of this suite is about to start and not in main, which leaves the
    // suite before it without an application object.
    static void SetUpTestSuite() { ensure_application(); }
};

}  // namespace

// Declared first so that it runs while no application object exists.
TEST(VoiceRelayWithoutApplicationTest, RunsAtOnceOnTheCallingThread) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    std::thread::id ran_on;
    std::thread worker([&] {
        dispatch_to_main([&] { ran_on = std::this_thread::get_id(); });
        // Already ran before dispatch_to_main returned.
        EXPECT_EQ(ran_on, std::this_thread::get_id());
    });
    worker.join();
    // A default id stands for no thread, so this shows that the function was really run.
    EXPECT_NE(ran_on, std::thread::id());
}

// Runs before anything else creates the dispatcher.
TEST_F(VoiceRelayTest, FirstCallFromAWorkerCreatesTheRelayOnTheUserInterfaceThread) {
    std::atomic<bool> ran{false};
    QThread* ran_on = nullptr;
    std::thread worker([&] {
        dispatch_to_main([&] {
            ran_on = QThread::currentThread();
            ran = true;
        });
    });
    worker.join();
    // Joining does not turn the event loop, so the posted call is still waiting. The relay must
    // belong to the user interface thread, because Qt runs a queued call on the thread of its
    // receiver, even though a worker made the first call.
    EXPECT_EQ(ensure_voice_main_dispatcher().relay()->thread(), qApp->thread());
    ASSERT_TRUE(wait_until([&] { return ran.load(); }));
    EXPECT_EQ(ran_on, qApp->thread());
}

TEST_F(VoiceRelayTest, OnTheUserInterfaceThreadRunsBeforeReturningWithArgumentsInOrder) {
    std::vector<std::string> seen;
    dispatch_to_main(
        [&](const std::string& a, int b, const std::string& c) {
            seen = {a, std::to_string(b), c};
        },
        std::string("uno"), 2, std::string("tres"));
    EXPECT_EQ(seen, (std::vector<std::string>{"uno", "2", "tres"}));
}

// On the user interface thread the call is an ordinary one, so its exception passes through. A
// posted call has no caller left to catch it and is logged, as the failing posted function below
// shows.
TEST_F(VoiceRelayTest, DirectCallFailureReachesTheCaller) {
    EXPECT_THROW(dispatch_to_main([] { throw std::runtime_error("boom"); }), std::runtime_error);
}

TEST_F(VoiceRelayTest, FromAWorkerReturnsAtOnceAndRunsLaterInPostingOrder) {
    std::mutex m;
    std::vector<int> order;
    std::vector<QThread*> threads;
    std::atomic<bool> returned{false};
    std::atomic<bool> ran_before_return{false};
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) {
            // The text is a temporary that is gone once this statement ends, while the function
            // runs later on another thread. The check inside it therefore also shows that each
            // posted call keeps its own copy of the arguments.
            dispatch_to_main(
                [&, i](const std::string& text) {
                    std::lock_guard<std::mutex> lock(m);
                    // Would be set if a call ran while the worker was still posting.
                    if (!returned) ran_before_return = true;
                    order.push_back(i);
                    threads.push_back(QThread::currentThread());
                    EXPECT_EQ(text, "partial " + std::to_string(i));
                },
                "partial " + std::to_string(i));
        }
        returned = true;
    });
    worker.join();
    {
        // Nothing runs until this thread's event loop turns.
        std::lock_guard<std::mutex> lock(m);
        EXPECT_TRUE(order.empty());
    }
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lock(m);
        return order.size() == 200;
    }));
    EXPECT_FALSE(ran_before_return.load());
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    for (QThread* t : threads) EXPECT_EQ(t, qApp->thread());
}

TEST_F(VoiceRelayTest, EnsureReturnsTheSameDispatcher) {
    VoiceMainDispatcher& first = ensure_voice_main_dispatcher();
    VoiceMainDispatcher& second = ensure_voice_main_dispatcher();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first.relay()->thread(), qApp->thread());
}

TEST_F(VoiceRelayTest, AFailingPostedFunctionIsReportedAndTheNextStillRuns) {
    LogCapture logs;
    std::atomic<bool> second{false};
    std::thread worker([&] {
        dispatch_to_main([] { throw std::runtime_error("handler exploded"); });
        dispatch_to_main(std::function<void()>());  // an empty call is dropped
        dispatch_to_main([&] { second = true; });
    });
    worker.join();
    // Calls run in posting order, so once the last one has run, the failing one has been handled
    // and its log record can be checked.
    ASSERT_TRUE(wait_until([&] { return second.load(); }));
    EXPECT_TRUE(logs.contains_substring("Uncaught exception")) << logs.dump();
    EXPECT_TRUE(logs.contains_substring("handler exploded")) << logs.dump();
}

int main(int argc, char** argv) {
    // Writing to a closed pipe then returns an error and does not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // No application object is created here, as the first test needs to run without one.
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
