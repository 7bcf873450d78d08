#include "platform/process_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/service_slot.h"

namespace stelvane {

namespace {

// Everything from here to the exec runs between fork and exec of a
// multi-threaded process: system calls only, no allocation, no locks.
void close_range_or_loop(unsigned first, unsigned last, long fallback_limit) {
    if (first > last) return;
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, last, 0) == 0) return;
#endif
    const long end = last == UINT_MAX ? fallback_limit : static_cast<long>(last) + 1;
    for (long fd = first; fd < end; ++fd) ::close(static_cast<int>(fd));
}

// Every descriptor above the standard streams but the one that reports a
// failed exec (itself close-on-exec, so the program never sees it either).
void close_inherited(int keep, long fallback_limit) {
    const unsigned k = static_cast<unsigned>(keep);
    close_range_or_loop(3, k - 1, fallback_limit);
    close_range_or_loop(k + 1, UINT_MAX, fallback_limit);
}

void report_errno(int fd) {
    const int e = errno;
    ssize_t written;
    do {
        written = ::write(fd, &e, sizeof e);
    } while (written < 0 && errno == EINTR);
}

[[noreturn]] void run_leaf(char* const* args, int report, long fallback_limit) {
    // The program starts with default dispositions and an empty mask: we
    // ignore SIGPIPE and block signals around the fork, and neither may leak
    // into it.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    close_inherited(report, fallback_limit);
    ::execv(args[0], args);
    report_errno(report);
    ::_exit(127);
}

class PosixProcessLauncher final : public ProcessLauncher {
public:
    bool start_detached(const std::vector<std::string>& argv, std::string* error) override {
        if (argv.empty() || argv[0].empty()) return fail(error, ENOENT);
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const long open_max = ::sysconf(_SC_OPEN_MAX);
        const long fallback_limit = open_max > 0 && open_max < 65536 ? open_max : 65536;

        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return fail(error, errno);
        // No handler of ours may run in the children before their exec.
        sigset_t all, saved;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &saved);
        // Two forks: the middle process starts the session and ends at once,
        // so the program is adopted by init rather than becoming our child.
        const pid_t middle = ::fork();
        if (middle == 0) {
            ::close(report[0]);
            if (::setsid() < 0) {
                report_errno(report[1]);
                ::_exit(1);
            }
            const pid_t leaf = ::fork();
            if (leaf == 0) run_leaf(args.data(), report[1], fallback_limit);
            if (leaf < 0) report_errno(report[1]);
            ::_exit(leaf < 0 ? 1 : 0);
        }
        const int fork_errno = errno;
        ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        ::close(report[1]);
        if (middle < 0) {
            ::close(report[0]);
            return fail(error, fork_errno);
        }
        int status = 0;
        while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
        }
        // The write end closes with the exec (close-on-exec) or carries errno.
        int child_errno = 0;
        ssize_t got;
        do {
            got = ::read(report[0], &child_errno, sizeof child_errno);
        } while (got < 0 && errno == EINTR);
        ::close(report[0]);
        if (got == static_cast<ssize_t>(sizeof child_errno)) return fail(error, child_errno);
        return true;
    }

private:
    static bool fail(std::string* error, int code) {
        if (error) *error = std::strerror(code);
        return false;
    }
};

}  // namespace

std::unique_ptr<ProcessLauncher> make_platform_process_launcher() {
    return std::make_unique<PosixProcessLauncher>();
}

ProcessLauncher& process_launcher() {
    return *service_slot<ProcessLauncher>().get_or_make(make_platform_process_launcher);
}

void set_process_launcher(std::shared_ptr<ProcessLauncher> instance) {
    service_slot<ProcessLauncher>().replace(std::move(instance));
}

}  // namespace stelvane
