#include "net/ordered_dispatcher.h"

#include <linux/futex.h>
// The dispatch thread's name (pthread) and its futex wait (the Linux system
// call): POSIX systems only, as this port.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/guard.h"

namespace stelvane {

namespace {

// The thread sleeps on a futex word of its own rather than a condition
// variable: a poster then wakes it with one system call, and only when it
// sleeps, and the woken thread takes the queue's lock without the extra wake
// a condition variable's contended re-lock costs on every hand-off.
void sleep_while(std::atomic<int>& word, int value) {
    ::syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void wake_one(std::atomic<int>& word) {
    ::syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

struct OrderedDispatcher::Shared {
    std::mutex m;
    std::condition_variable finished;  // stop() waits here for the thread to end
    std::deque<Task> queue;
    // 1 while the thread sleeps (or is about to) and needs a wake; set and
    // cleared under m, waited on outside it.
    std::atomic<int> sleeping{0};
    bool stopping = false;
    bool ended = false;
    std::function<void()> on_sleep;

    // Under m: whether the caller must wake the thread once m is released.
    bool take_sleeper() {
        if (sleeping.load(std::memory_order_relaxed) == 0) return false;
        sleeping.store(0, std::memory_order_relaxed);
        return true;
    }
    // The thread, on its way to sleep: releases m, then the hook runs.
    void let_go(std::unique_lock<std::mutex>& lock) {
        lock.unlock();
        if (on_sleep) guarded("ordered dispatcher sleep hook", on_sleep);
    }
};

OrderedDispatcher::OrderedDispatcher(const std::string& name, std::function<void()> on_sleep)
    : shared_(std::make_shared<Shared>()) {
    shared_->on_sleep = std::move(on_sleep);
    auto shared = shared_;
    thread_ = std::thread([shared, name] {
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        for (;;) {
            Task task;
            {
                std::unique_lock<std::mutex> lock(shared->m);
                if (shared->stopping) break;
                if (shared->queue.empty()) {
                    // Announced under m: a poster that takes m after this sees it.
                    shared->sleeping.store(1, std::memory_order_relaxed);
                    shared->let_go(lock);
                    // Returns at once when a post cleared the word in between.
                    sleep_while(shared->sleeping, 1);
                    continue;
                }
                task = std::move(shared->queue.front());
                shared->queue.pop_front();
            }
            guarded("ordered dispatcher task", [&] {
                if (task.run) task.run();
            });
            // The task's captures go here, outside the lock: the last reference
            // to whoever owns this dispatcher may be among them.
            task = Task{};
        }
        std::lock_guard<std::mutex> lock(shared->m);
        shared->ended = true;
        shared->finished.notify_all();
    });
    thread_id_ = thread_.get_id();
}

OrderedDispatcher::~OrderedDispatcher() {
    stop(std::chrono::milliseconds(0));
}

void OrderedDispatcher::post(Task task) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(shared_->m);
        if (shared_->stopping) return;
        shared_->queue.push_back(std::move(task));
        wake = shared_->take_sleeper();
    }
    if (wake) wake_one(shared_->sleeping);
}

void OrderedDispatcher::post_all(std::vector<Task>& tasks) {
    if (tasks.empty()) return;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(shared_->m);
        if (!shared_->stopping) {
            for (auto& task : tasks) shared_->queue.push_back(std::move(task));
            wake = shared_->take_sleeper();
        }
    }
    tasks.clear();
    if (wake) wake_one(shared_->sleeping);
}

void OrderedDispatcher::discard_group(std::uint64_t group) {
    std::deque<Task> dropped;
    std::lock_guard<std::mutex> lock(shared_->m);
    std::deque<Task> kept;
    for (auto& task : shared_->queue) {
        if (task.discardable && task.group == group)
            dropped.push_back(std::move(task));
        else
            kept.push_back(std::move(task));
    }
    shared_->queue.swap(kept);
}

bool OrderedDispatcher::on_thread() const {
    return std::this_thread::get_id() == thread_id_;
}

std::size_t OrderedDispatcher::queued() const {
    std::lock_guard<std::mutex> lock(shared_->m);
    return shared_->queue.size();
}

void OrderedDispatcher::stop(std::chrono::milliseconds wait) {
    std::deque<Task> dropped;
    {
        std::unique_lock<std::mutex> lock(shared_->m);
        shared_->stopping = true;
        dropped.swap(shared_->queue);
        if (shared_->take_sleeper()) wake_one(shared_->sleeping);
        if (thread_.joinable() && !on_thread()) shared_->finished.wait_for(lock, wait, [&] { return shared_->ended; });
    }
    if (!thread_.joinable()) return;
    bool ended;
    {
        std::lock_guard<std::mutex> lock(shared_->m);
        ended = shared_->ended;
    }
    // A task that is still running (or this very task) keeps the thread; it
    // holds nothing of ours but the shared state and ends by itself.
    if (ended && !on_thread())
        thread_.join();
    else
        thread_.detach();
}

}  // namespace stelvane
