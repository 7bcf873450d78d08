/*
 * Runs posted jobs on a fixed set of threads that share one queue under one mutex. post() wakes
 * one thread; close() wakes them all, and each leaves its loop once it finds the queue empty. An
 * orderly stop calls close() and then join_for(), since threads still waiting for jobs would never
 * bring running down to zero.
 */
#include "net/loopback_handler_pool.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/guard.h"

namespace stelvane {

// Held by the threads too, so a pool whose owner gave up waiting stays valid
// until its last thread has ended.
struct LoopbackHandlerPool::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::deque<std::function<void()>> jobs;
    bool closed = false;
    int running = 0;
    std::vector<std::thread> threads;
};

LoopbackHandlerPool::LoopbackHandlerPool(int threads, const std::string& name) : shared_(std::make_shared<Shared>()) {
    for (int i = 0; i < threads; ++i) {
        std::shared_ptr<Shared> shared = shared_;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            // Counted here rather than in the thread: with a thread slow to start, join_for could
            // otherwise see 0, take it as ended and join without a bound.
            ++shared->running;
        }
        shared_->threads.emplace_back([shared] {
            for (;;) {
                // Declared inside the loop so that a finished job and what it captured are
                // destroyed before the thread waits again.
                std::function<void()> job;
                {
                    std::unique_lock<std::mutex> lock(shared->mutex);
                    shared->wake.wait(lock, [&] { return shared->closed || !shared->jobs.empty(); });
                    if (shared->jobs.empty()) break;
                    job = std::move(shared->jobs.front());
                    shared->jobs.pop_front();
                }
                guarded("loopback-http-server handler thread", job);
            }
            {
                std::lock_guard<std::mutex> lock(shared->mutex);
                --shared->running;
            }
            shared->ended.notify_all();
        });
        // Linux thread names hold at most 15 bytes plus the terminator; a longer one would be
        // rejected.
        pthread_setname_np(shared_->threads.back().native_handle(), name.substr(0, 15).c_str());
    }
}

LoopbackHandlerPool::~LoopbackHandlerPool() {
    close();
    for (std::thread& thread : shared_->threads) {
        // Destroying a joinable std::thread ends the program, and Shared destroys these when its
        // last holder lets go. Detached threads still empty the queue, so jobs may run after the
        // pool object is gone.
        if (thread.joinable()) thread.detach();
    }
}

void LoopbackHandlerPool::post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->jobs.push_back(std::move(job));
    }
    shared_->wake.notify_one();
}

void LoopbackHandlerPool::close() {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->closed = true;
    }
    shared_->wake.notify_all();
}

bool LoopbackHandlerPool::join_for(std::chrono::milliseconds bound) {
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock(shared_->mutex);
        ended = shared_->ended.wait_for(lock, bound, [&] { return shared_->running == 0; });
    }
    for (std::thread& thread : shared_->threads) {
        if (!thread.joinable()) continue;
        if (ended) {
            // running reaches zero just before a thread's function returns, so only that short
            // remainder is waited for here.
            thread.join();
        } else {
            thread.detach();
        }
    }
    return ended;
}

}  // namespace stelvane
