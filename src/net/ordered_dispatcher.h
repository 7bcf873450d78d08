#pragma once
// One worker thread that runs posted tasks one at a time, in the order they
// were posted. The thread holds only the queue's own shared state, so the
// owner may go away first: stop() discards what is still queued, gives the
// running task a bounded time to return and then lets the thread finish on its
// own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace stelvane {

class OrderedDispatcher final {
public:
    struct Task {
        std::uint64_t group = 0;   // what discard_group() matches
        bool discardable = false;  // false: discard_group() leaves it queued
        std::function<void()> run;
    };

    // name: the thread's name as the system shows it (at most 15 characters).
    // on_sleep, when given, runs on the thread each time it has found the
    // queue empty and let go of it, just before it sleeps: the moment a post
    // is easiest to lose, where tests post.
    explicit OrderedDispatcher(const std::string& name, std::function<void()> on_sleep = {});
    ~OrderedDispatcher();  // stop(std::chrono::milliseconds(0)) unless stopped already
    OrderedDispatcher(const OrderedDispatcher&) = delete;
    OrderedDispatcher& operator=(const OrderedDispatcher&) = delete;

    // Tasks posted after stop() are dropped. A task that throws is logged and
    // the next one runs.
    void post(Task task);
    // Moves every task out of tasks with one wake-up of the thread.
    void post_all(std::vector<Task>& tasks);
    // Drops the queued discardable tasks of one group.
    void discard_group(std::uint64_t group);

    bool on_thread() const;

    // Drops what is queued and ends the thread once the running task (if any)
    // returns. Waits up to wait for that from another thread; from a task of
    // its own it cannot wait, and the thread ends after that task.
    void stop(std::chrono::milliseconds wait);

    std::size_t queued() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    std::thread::id thread_id_;
};

}  // namespace stelvane
