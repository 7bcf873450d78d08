#pragma once
// The dictation backend's worker: one thread running a queue of jobs until it
// is told to stop. The thread is never joined (the caller must not block on a
// platform call that hangs); it holds the loop through a shared pointer and
// exits on its own once the loop is stopped, dropping the jobs still queued.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace stelvane {

class VoiceWorkerLoop final : public std::enable_shared_from_this<VoiceWorkerLoop> {
public:
    // Starts the thread. prelude (tests) runs on it before it reports ready.
    static std::shared_ptr<VoiceWorkerLoop> spawn(const std::string& thread_name,
                                                  std::function<void()> prelude = nullptr);

    // Caller's thread: true once the thread runs its loop.
    bool wait_ready(double seconds);
    // Any thread. A job posted after stop() is dropped.
    void post(std::function<void()> job);
    // Any thread. The job in progress finishes; nothing further runs.
    void stop();
    bool stopped() const;

    // Posts a job and waits for its outcome: returns, rethrows the job's
    // failure, or throws VoiceWaitTimeout when the time runs out (the job then
    // goes on by itself).
    void run_and_wait(std::function<void()> job, double seconds, const char* what);

    VoiceWorkerLoop() = default;

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool ready_ = false;
    bool stopped_ = false;
};

class VoiceWaitTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace stelvane
