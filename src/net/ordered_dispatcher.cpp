#include "net/ordered_dispatcher.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/guard.h"

namespace stelvane {

struct OrderedDispatcher::Shared {
    std::mutex m;
    std::condition_variable wake;      // the thread waits here for tasks
    std::condition_variable finished;  // stop() waits here for the thread to end
    std::deque<Task> queue;
    bool idle = false;  // the thread is waiting (or about to) and needs a notify
    bool stopping = false;
    bool ended = false;
};

OrderedDispatcher::OrderedDispatcher(const std::string& name) : shared_(std::make_shared<Shared>()) {
    auto shared = shared_;
    thread_ = std::thread([shared, name] {
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        for (;;) {
            Task task;
            {
                std::unique_lock<std::mutex> lock(shared->m);
                while (shared->queue.empty() && !shared->stopping) {
                    shared->idle = true;
                    shared->wake.wait(lock);
                }
                shared->idle = false;
                if (shared->stopping) break;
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
        wake = shared_->idle;
        shared_->idle = false;
    }
    if (wake) shared_->wake.notify_one();
}

void OrderedDispatcher::post_all(std::vector<Task>& tasks) {
    if (tasks.empty()) return;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(shared_->m);
        if (!shared_->stopping) {
            for (auto& task : tasks) shared_->queue.push_back(std::move(task));
            wake = shared_->idle;
            shared_->idle = false;
        }
    }
    tasks.clear();
    if (wake) shared_->wake.notify_one();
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
        shared_->wake.notify_all();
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
