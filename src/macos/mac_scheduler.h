#pragma once
// Timers and the hand-off to the user-interface thread for the macOS layer,
// as an interface so that tests run the 50 ms, 1 s and 2.5 s schedules on a
// clock of their own.
#include <functional>
#include <memory>

namespace stelvane {

// A started single-shot timer; destroying it or cancel() stops it.
class MacTimer {
public:
    virtual ~MacTimer() = default;
    virtual void cancel() = 0;
};

class MacScheduler {
public:
    virtual ~MacScheduler() = default;
    // User-interface thread: fn runs once, ms later, on that thread.
    virtual void single_shot(int ms, std::function<void()> fn) = 0;
    // The same, stopped when the returned timer goes.
    virtual std::unique_ptr<MacTimer> start_timer(int ms, std::function<void()> fn) = 0;
    // Any thread (a framework's own included): fn runs soon on the
    // user-interface thread. Throws when there is no event loop to post to.
    virtual void post(std::function<void()> fn) = 0;
};

// Qt's timers and a queued call on the application object; every callback
// runs guarded.
std::shared_ptr<MacScheduler> qt_mac_scheduler();

}  // namespace stelvane
