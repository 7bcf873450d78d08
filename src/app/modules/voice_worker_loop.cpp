/*
 * Runs posted jobs one at a time, in posting order, on a detached thread. One mutex guards the
 * queue and both flags, and one condition variable serves the worker waiting for jobs and callers
 * waiting for readiness. A blocking call is built on the same queue by wrapping the job in a
 * promise.
 */
#include "app/modules/voice_worker_loop.h"

// pthread names the worker thread for debuggers; POSIX systems only, as this
// port (a Windows build names threads through its own call).
#include <pthread.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/guard.h"
#include "base/json.h"
#include "base/py_values.h"

namespace stelvane {

std::shared_ptr<VoiceWorkerLoop> VoiceWorkerLoop::spawn(const std::string& thread_name, std::function<void()> prelude) {
    auto loop = std::make_shared<VoiceWorkerLoop>();
    std::thread([loop, thread_name, prelude = std::move(prelude)] {
        // Linux keeps 15 characters of a thread's name.
        pthread_setname_np(pthread_self(), thread_name.substr(0, 15).c_str());
        // If prelude throws, run() is never entered, ready_ stays false and wait_ready() returns
        // false after its full wait.
        guarded("voice worker", [&] {
            if (prelude) prelude();
            loop->run();
        });
    }).detach();
    return loop;
}

bool VoiceWorkerLoop::wait_ready(double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return ready_; });
}

void VoiceWorkerLoop::post(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    jobs_.push_back(std::move(job));
    // Wakes every waiter because wait_ready() and run() share this condition variable; a single
    // wake-up could go to the wrong one.
    cv_.notify_all();
}

void VoiceWorkerLoop::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    jobs_.clear();
    cv_.notify_all();
}

bool VoiceWorkerLoop::stopped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

void VoiceWorkerLoop::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_ = true;
    cv_.notify_all();
    while (true) {
        cv_.wait(lock, [&] { return stopped_ || !jobs_.empty(); });
        if (stopped_) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // The job runs unlocked, so it may itself call post() or stop(), which take this
        // non-recursive mutex.
        lock.unlock();
        guarded("voice worker job", job);
        lock.lock();
    }
}

void VoiceWorkerLoop::run_and_wait(std::function<void()> job, double seconds, const char* what) {
    // Shared with the queued job, which may still run after this call has timed out; anything the
    // job captures by reference must live that long too. Do not call this from the worker, since
    // it would wait for a job that its own thread has to run.
    auto outcome = std::make_shared<std::promise<void>>();
    std::future<void> done = outcome->get_future();
    post([job = std::move(job), outcome] {
        try {
            job();
            outcome->set_value();
        } catch (...) {
            outcome->set_exception(std::current_exception());
        }
    });
    if (done.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready) {
        throw VoiceWaitTimeout(std::string(what) + " did not finish within " + py_str(Json(seconds)) + " s");
    }
    done.get();
}

}  // namespace stelvane
