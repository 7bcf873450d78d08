#pragma once
// The monitor thread: heartbeats, viewer syncs and dashboard pushes while
// connected; the automatic reconnection schedule after a transient loss; the
// wait for the backend after any other loss. The thread holds the core, so an
// owner that goes first never leaves it on freed memory.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "base/locked_value.h"

namespace stelvane {

class BackendClientCore;

class BackendMonitor final {
public:
    explicit BackendMonitor(BackendClientCore& core);
    BackendMonitor(const BackendMonitor&) = delete;
    BackendMonitor& operator=(const BackendMonitor&) = delete;

    void start_monitoring();  // UI thread
    void stop_monitoring();   // any thread; does not wait for the loop
    // Clears monitoring and wakes the loop's wait, so that it ends promptly
    // (any thread; silent, unlike stop_monitoring).
    void end_monitoring();
    // The owner is going away: the loop ends at once, silently.
    void retire_monitor();

    // The loop keeps running while true.
    bool monitoring() const { return monitoring_; }
    bool monitor_loop_running() const;
    std::optional<std::thread::id> monitor_thread() const { return monitor_thread_.get(); }

private:
    void _monitor_loop(std::uint64_t generation);
    // One pass of the loop; sets pause to the seconds to wait before the next.
    void monitor_iteration(std::uint64_t generation, int& tick, double& pause);
    bool monitor_should_run(std::uint64_t generation) const;
    // Waits seconds of the client's time; false as soon as the loop of this
    // generation is to end.
    bool monitor_wait(double seconds, std::uint64_t generation);

    BackendClientCore& core_;
    std::atomic<bool> monitoring_{false};
    LockedValue<std::optional<std::thread::id>> monitor_thread_;  // the running loop's thread

    // Each start begins a new generation; a loop runs only while its
    // generation is the current one, and a new loop begins only once the
    // previous one has ended, so two never run side by side.
    mutable std::mutex monitor_m_;
    std::condition_variable monitor_cv_;
    std::uint64_t monitor_generation_ = 0;
    bool monitor_loop_running_ = false;
};

}  // namespace stelvane
