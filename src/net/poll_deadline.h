#pragma once
// Deadlines of the blocking socket calls, as poll() timeouts.
#include <chrono>

namespace stelvane {

using PollClock = std::chrono::steady_clock;

// The deadline timeout_ms from now; none (time_point::max) for a negative timeout.
PollClock::time_point poll_deadline_after(int timeout_ms);

// Milliseconds left for poll(): -1 without a deadline, 0 once it has passed.
int poll_ms_left(PollClock::time_point deadline);

// Waits for `events` (POLLIN, POLLOUT) on fd until the deadline: false on
// time-out or error. An interrupted wait goes on.
bool poll_fd_until(int fd, short events, PollClock::time_point deadline);

}  // namespace stelvane
