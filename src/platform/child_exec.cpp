/*
 * Readies a forked child for exec with default signals and no stray descriptors, and sends errno
 * to the parent if a step fails.
 */
#include "platform/child_exec.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace stelvane {

namespace {

void close_range_or_loop(unsigned first, unsigned last, long fallback_limit) {
    if (first > last) return;
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, last, 0) == 0) return;
#endif
    const long end = last == UINT_MAX ? fallback_limit : static_cast<long>(last) + 1;
    for (long fd = first; fd < end; ++fd) ::close(static_cast<int>(fd));
}

}  // namespace

long child_exec_fd_limit() {
    const long open_max = ::sysconf(_SC_OPEN_MAX);
    // 1024 stays; -1 (no limit) or 1048576 gives 65536, bounding the close loop.
    return open_max > 0 && open_max < 65536 ? open_max : 65536;
}

void child_exec_reset_signals() {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    // Unblocks last: a signal held since the fork would otherwise run the parent's handler here.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void child_exec_close_inherited(int keep, long fallback_limit) {
    const unsigned k = static_cast<unsigned>(keep);
    // A keep of 7 closes 3 to 6, then 8 upward; 3 leaves the first range empty.
    close_range_or_loop(3, k - 1, fallback_limit);
    close_range_or_loop(k + 1, UINT_MAX, fallback_limit);
}

void child_exec_report_errno(int fd) {
    // Saved first, since an interrupted write overwrites errno.
    const int e = errno;
    ssize_t written;
    do {
        written = ::write(fd, &e, sizeof e);
    } while (written < 0 && errno == EINTR);
}

}  // namespace stelvane
