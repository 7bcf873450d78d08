#pragma once
// The threads that run the agent's tool requests: at most `threads` at once,
// started when work arrives and ended after they have been idle a while, and
// at most `queued` requests waiting for one. A request beyond that, or one
// for which no thread exists and none can be started, is refused at once, so
// its caller can still answer it.
//
// Threads are detached and hold only the pool's shared state: nothing ever
// waits for a tool at quit, and a tool stuck on the network holds up nobody
// but its own request. Any thread may post.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace stelvane {

class ToolRequestPool final {
public:
    struct Limits {
        int threads = 8;
        int queued = 64;
        std::chrono::milliseconds idle{5000};
        // Starts one detached thread running `body`; throws when it cannot.
        // Empty: a std::thread.
        std::function<void(std::function<void()> body)> start_thread;
    };

    explicit ToolRequestPool(Limits limits);
    // Idle threads end at once; running jobs and those queued still run.
    ~ToolRequestPool();
    ToolRequestPool(const ToolRequestPool&) = delete;
    ToolRequestPool& operator=(const ToolRequestPool&) = delete;

    // One request's work, and what to do instead when it cannot be run.
    struct Job {
        std::function<void()> run;
        std::function<void(const std::string& why)> refuse;
    };

    // Queues the job; false when it is refused: its refuse has then been
    // called on this thread and run never will be. A job queued behind a
    // thread that then could not be started is refused the same way.
    bool post(Job job);

    int threads() const;  // threads alive now
    int queued() const;   // jobs waiting for a thread

    struct Shared;  // what the threads hold; they outlive the pool object

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace stelvane
