/*
 * Starts a program through two forks and learns the outcome through a pipe. start_detached
 * prepares the arguments, blocks signals and forks; the middle process opens a session and forks
 * the leaf, which execs in run_leaf. An errno arriving on the pipe means failure, end of file
 * means the exec went through.
 */
#include "platform/process_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/child_exec.h"
#include "platform/service_slot.h"

namespace stelvane {

namespace {

// Runs between fork and exec (see child_exec.h).
[[noreturn]] void run_leaf(char* const* args, int report, long fallback_limit) {
    child_exec_reset_signals();
    child_exec_close_inherited(report, fallback_limit);
    ::execv(args[0], args);
    // execv returns only when it has failed.
    child_exec_report_errno(report);
    ::_exit(127);
}

class PosixProcessLauncher final : public ProcessLauncher {
public:
    bool start_detached(const std::vector<std::string>& argv, std::string* error) override {
        if (argv.empty() || argv[0].empty()) return fail(error, ENOENT);
        // Built before the fork: another thread may hold the allocator's lock at that moment, so
        // allocating in the child could hang.
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const long fallback_limit = child_exec_fd_limit();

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
                child_exec_report_errno(report[1]);
                ::_exit(1);
            }
            // The leaf is not the session's leader, so opening a terminal does not make it the
            // controlling one.
            const pid_t leaf = ::fork();
            if (leaf == 0) run_leaf(args.data(), report[1], fallback_limit);
            if (leaf < 0) child_exec_report_errno(report[1]);
            ::_exit(leaf < 0 ? 1 : 0);
        }
        // Saved now, since the calls below may change errno.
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
        // The read can end only because the parent closed its own write end above; otherwise it
        // would wait for ever. A path that does not exist yields ENOENT as a full int, a
        // successful exec yields 0 bytes.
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
