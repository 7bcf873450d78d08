#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/child_exec.h"

namespace stelvane {

namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Opens a pipe whose both ends are close-on-exec; the child's end is dup2'ed
// onto its standard stream, which clears the flag on that copy only.
bool open_pipe(int fds[2], std::string* error) {
    if (::pipe2(fds, O_CLOEXEC) == 0) return true;
    if (error) *error = std::strerror(errno);
    return false;
}

bool fail(std::string* error, int code) {
    if (error) *error = std::strerror(code);
    return false;
}

// Between fork and exec (see child_exec.h). Standard streams first, then the
// group and the parent-death signal, then the exec; any failure is reported
// through `report` as errno.
[[noreturn]] void run_child(char* const* args, int null_fd, int out_fd, int err_fd, int report, pid_t parent,
                            long fallback_limit) {
    child_exec_reset_signals();
    // Its own group, so that a stop reaches what the tool starts in turn.
    ::setpgid(0, 0);
#ifdef __linux__
    // Dies with the thread that started it; a parent already gone before this
    // line is caught by the check after it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
        child_exec_report_errno(report);
        ::_exit(127);
    }
#else
    (void)parent;
#endif
    if (::dup2(null_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) {
        child_exec_report_errno(report);
        ::_exit(127);
    }
    child_exec_close_inherited(report, fallback_limit);
    ::execv(args[0], args);
    child_exec_report_errno(report);
    ::_exit(127);
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv, Stream out, Stream err,
                                                  std::string* error) {
    if (argv.empty() || argv[0].empty()) {
        fail(error, ENOENT);
        return nullptr;
    }
    // Everything the child needs is made before the fork.
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) {
        fail(error, errno);
        return nullptr;
    }
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int report[2] = {-1, -1};
    auto close_all = [&] {
        for (int* fd : {&null_fd, &out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1], &report[0], &report[1]})
            close_fd(*fd);
    };
    if ((out == Stream::Pipe && !open_pipe(out_pipe, error)) || (err == Stream::Pipe && !open_pipe(err_pipe, error)) ||
        !open_pipe(report, error)) {
        close_all();
        return nullptr;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const long fallback_limit = child_exec_fd_limit();
    const pid_t parent = ::getpid();
    const int child_out = out == Stream::Pipe ? out_pipe[1] : null_fd;
    const int child_err = err == Stream::Pipe ? err_pipe[1] : null_fd;

    // No handler of ours may run in the child before its exec.
    sigset_t all, saved;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved);
    const pid_t pid = ::fork();
    if (pid == 0) run_child(args.data(), null_fd, child_out, child_err, report[1], parent, fallback_limit);
    const int fork_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    close_fd(report[1]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    close_fd(null_fd);
    if (pid < 0) {
        close_all();
        fail(error, fork_errno);
        return nullptr;
    }
    // Also from this side, so that a stop right after the start finds the group.
    ::setpgid(pid, pid);
    // The report pipe closes with the exec (close-on-exec) or carries errno.
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    close_fd(report[0]);
    std::unique_ptr<ChildProcess> p(new ChildProcess());
    p->pid_ = pid;
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        p->reap(true);  // the child has _exit'ed
        p.reset();
        close_all();
        fail(error, child_errno);
        return nullptr;
    }
    p->out_fd_ = out_pipe[0];
    p->err_fd_ = err_pipe[0];
    return p;
}

ChildProcess::~ChildProcess() {
    if (!poll()) {
        signal_group(SIGKILL);
        reap(true);
    }
    close_fd(out_fd_);
    close_fd(err_fd_);
}

int ChildProcess::take_stdout_fd() {
    std::lock_guard<std::mutex> l(m_);
    const int fd = out_fd_;
    out_fd_ = -1;
    return fd;
}

int ChildProcess::take_stderr_fd() {
    std::lock_guard<std::mutex> l(m_);
    const int fd = err_fd_;
    err_fd_ = -1;
    return fd;
}

std::optional<int> ChildProcess::reap(bool block) {
    std::lock_guard<std::mutex> l(m_);
    if (exit_code_) return exit_code_;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
    } else if (r < 0) {
        exit_code_ = -1;  // reaped elsewhere or not ours: treat as ended
    }
    return exit_code_;
}

std::optional<int> ChildProcess::poll() {
    return reap(false);
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (auto code = poll()) return code;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
}

void ChildProcess::signal_group(int sig) {
    // Until the child is reaped its id (and so its group's) cannot be reused.
    std::lock_guard<std::mutex> l(m_);
    if (exit_code_) return;
    if (::kill(-pid_, sig) != 0) ::kill(pid_, sig);  // the child left its group
}

void ChildProcess::terminate() {
    signal_group(SIGTERM);
}

void ChildProcess::kill() {
    signal_group(SIGKILL);
}

long read_child_pipe(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got < 0 && errno == EINTR) continue;
        return static_cast<long>(got);
    }
}

void close_child_pipe(int fd) {
    if (fd >= 0) ::close(fd);
}

ChildRunResult run_child_to_completion(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                                       const std::function<bool()>& cancelled) {
    ChildRunResult result;
    auto child = ChildProcess::spawn(argv, ChildProcess::Stream::Pipe, ChildProcess::Stream::Pipe, &result.start_error);
    if (!child) return result;
    result.started = true;
    int fds[2] = {child->take_stdout_fd(), child->take_stderr_fd()};
    std::string* sinks[2] = {&result.out, &result.err};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fds[0] >= 0 || fds[1] >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            break;
        }
        if (cancelled && cancelled()) {
            result.cancelled = true;
            break;
        }
        pollfd pfd[2];
        nfds_t n = 0;
        int which[2];
        for (int i = 0; i < 2; ++i)
            if (fds[i] >= 0) {
                pfd[n] = {fds[i], POLLIN, 0};
                which[n++] = i;
            }
        const int r = ::poll(pfd, n, static_cast<int>(std::min<long long>(left.count(), 100)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        for (nfds_t k = 0; k < n; ++k) {
            if (!(pfd[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t got = ::read(fds[which[k]], buf, sizeof buf);
            if (got > 0)
                sinks[which[k]]->append(buf, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                close_fd(fds[which[k]]);
        }
    }
    close_fd(fds[0]);
    close_fd(fds[1]);
    if (result.timed_out || result.cancelled) {
        child->kill();
        child->wait_for(std::chrono::seconds(5));
        return result;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto code = child->wait_for(std::max(left, std::chrono::milliseconds(0)));  // the pipes closed: it is ending
    if (!code) {
        result.timed_out = true;
        child->kill();
        child->wait_for(std::chrono::seconds(5));
        return result;
    }
    result.exit_code = *code;
    return result;
}

}  // namespace stelvane
