#pragma once
// A few threads that run the handlers of a loopback server whose handlers may
// block on the network, so one slow handler never holds the event loop or the
// other requests. Jobs run in the order given; after close() the jobs already
// queued still run (each is a request a client waits for) and the threads end.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace stelvane {

class LoopbackHandlerPool final {
public:
    LoopbackHandlerPool(int threads, const std::string& name);
    ~LoopbackHandlerPool();  // closes and detaches what has not been joined
    LoopbackHandlerPool(const LoopbackHandlerPool&) = delete;
    LoopbackHandlerPool& operator=(const LoopbackHandlerPool&) = delete;

    void post(std::function<void()> job);
    void close();
    // Joins the threads once they have ended, waiting at most `bound`; false
    // when one is still busy (the threads are then left to end on their own).
    bool join_for(std::chrono::milliseconds bound);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace stelvane
