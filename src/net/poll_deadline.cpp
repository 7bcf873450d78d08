/*
 * Fixes a timeout as a point on the steady clock and derives each poll() timeout from what is
 * left, so waits resumed after a signal do not add up to a longer one.
 */
#include "net/poll_deadline.h"

// poll() on POSIX descriptors (WSAPoll on Windows); this port runs on Linux and macOS.
#include <poll.h>

#include <cerrno>

namespace stelvane {

PollClock::time_point poll_deadline_after(int timeout_ms) {
    return timeout_ms < 0 ? PollClock::time_point::max() : PollClock::now() + std::chrono::milliseconds(timeout_ms);
}

int poll_ms_left(PollClock::time_point deadline) {
    if (deadline == PollClock::time_point::max()) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - PollClock::now()).count();
    if (left <= 0) return 0;
    return left > 1000000000 ? 1000000000 : static_cast<int>(left);
}

bool poll_fd_until(int fd, short events, PollClock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, poll_ms_left(deadline));
        // Also true for POLLERR or POLLHUP, so the caller's next socket call may still fail.
        if (rc > 0) return true;
        if (rc < 0 && errno == EINTR) continue;
        return false;
    }
}

}  // namespace stelvane
