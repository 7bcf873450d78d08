/*
 * Starts a program with its standard input empty and its output either piped back or dropped, and
 * tracks it until its exit status has been collected. spawn builds the pipes, descriptor actions
 * and signal settings, and the object it returns owns the process id and the read ends. poll,
 * wait_for and the destructor all go through reap, which stores the exit code under the mutex that
 * terminate and kill also take. run_child_to_completion sits on top: it takes both read ends,
 * gathers the output until end of file, a deadline or a cancellation, then collects the exit code.
 */
#include "app/modules/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace stelvane {

namespace {

// Resets the caller's variable to -1, which stands for "no descriptor" here, so closing the same
// variable twice does nothing the second time.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Ties the action list to a scope, so the list is destroyed however spawn returns.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

// Opens a pipe whose both ends are close-on-exec; the child's end is dup2'ed
// onto its standard stream, which clears the flag on that copy only.
bool open_pipe(int fds[2], std::string* error) {
    // The flag is set as the pipe is made: a child started meanwhile by another thread would
    // otherwise inherit a write end and hold back end of file for the reader.
    if (::pipe2(fds, O_CLOEXEC) == 0) return true;
    if (error) *error = std::strerror(errno);
    return false;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv, Stream out, Stream err,
                                                  std::string* error) {
    if (argv.empty() || argv[0].empty()) {
        if (error) *error = std::strerror(ENOENT);
        return nullptr;
    }
    // Ends that stay -1 were not opened, so the clean-up below can call close_fd on them without
    // asking which streams are piped.
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if (out == Stream::Pipe && !open_pipe(out_pipe, error)) return nullptr;
    if (err == Stream::Pipe && !open_pipe(err_pipe, error)) {
        close_fd(out_pipe[0]);
        close_fd(out_pipe[1]);
        return nullptr;
    }
    SpawnActions fa;
    // The child reads end of file at once instead of sharing the program's own input.
    posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
    if (out == Stream::Pipe)
        posix_spawn_file_actions_adddup2(&fa.actions, out_pipe[1], 1);
    else
        posix_spawn_file_actions_addopen(&fa.actions, 1, "/dev/null", O_WRONLY, 0);
    if (err == Stream::Pipe)
        posix_spawn_file_actions_adddup2(&fa.actions, err_pipe[1], 2);
    else
        posix_spawn_file_actions_addopen(&fa.actions, 2, "/dev/null", O_WRONLY, 0);

    // The child starts with default signal dispositions and mask (the program
    // ignores SIGPIPE; ffmpeg must not inherit that).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // The two signal sets above take effect only when these flags are set.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // The pointers borrow the strings in argv, which outlive the call; the list must end in a null
    // pointer.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    // argv[0] is used as a path as it stands; this call does not search PATH.
    const int rc = ::posix_spawn(&pid, argv[0].c_str(), &fa.actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    // The parent must drop its write ends: while it held one, reading the pipe would never reach
    // end of file, even after the child had ended.
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    if (rc != 0) {
        close_fd(out_pipe[0]);
        close_fd(err_pipe[0]);
        // posix_spawn returns the error number itself, so errno is not consulted.
        if (error) *error = std::strerror(rc);
        return nullptr;
    }
    std::unique_ptr<ChildProcess> p(new ChildProcess());
    p->pid_ = pid;
    p->out_fd_ = out_pipe[0];
    p->err_fd_ = err_pipe[0];
    return p;
}

// A child still running is killed and then waited for, so no zombie is left behind.
ChildProcess::~ChildProcess() {
    if (!poll()) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    close_fd(out_fd_);
    close_fd(err_fd_);
}

// Hands the descriptor over: the caller must close it, the destructor no longer will, and a second
// call gives -1.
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

// Once a code is stored it is returned without another waitpid, because the process id may belong
// to a new process after the first successful one.
std::optional<int> ChildProcess::reap(bool block) {
    std::lock_guard<std::mutex> l(m_);
    if (exit_code_) return exit_code_;
    int status = 0;
    pid_t r;
    do {
        // With WNOHANG the result is 0 while the child runs; neither branch below then applies and
        // the code stays empty.
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        // A normal exit gives its status, a signal its negated number: exit(3) becomes 3, SIGKILL
        // becomes -9.
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
    } else if (r < 0) {
        exit_code_ = -1;  // reaped elsewhere or not ours: treat as ended
    }
    return exit_code_;
}

std::optional<int> ChildProcess::poll() {
    return reap(false);
}

// Polls with growing pauses of 1, 2, 4, 8, 16 and then 32 ms. The check comes before the deadline
// test, so a zero timeout still looks once.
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

void ChildProcess::terminate() {
    std::lock_guard<std::mutex> l(m_);
    // The lock keeps reap from collecting the child between the test and the signal, which could
    // otherwise reach a reused process id.
    if (!exit_code_) ::kill(pid_, SIGTERM);
}

void ChildProcess::kill() {
    std::lock_guard<std::mutex> l(m_);
    if (!exit_code_) ::kill(pid_, SIGKILL);
}

// Both pipes are drained in one loop, since a child blocked on a full error pipe would never
// finish the output being read.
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
        // Maps a poll slot back to its stream: with stdout closed, slot 0 holds stderr and
        // which[0] is 1.
        int which[2];
        for (int i = 0; i < 2; ++i)
            if (fds[i] >= 0) {
                pfd[n] = {fds[i], POLLIN, 0};
                which[n++] = i;
            }
        // Waits at most 100 ms at a time, so a silent child does not delay the next look at
        // cancelled().
        const int r = ::poll(pfd, n, static_cast<int>(std::min<long long>(left.count(), 100)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        for (nfds_t k = 0; k < n; ++k) {
            // A hang-up can arrive with data still in the pipe, so it leads to a read as well;
            // only a read of 0 bytes or an error closes the stream.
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
        // Collects the killed child, giving up after five seconds; exit_code is not set on this
        // path.
        child->wait_for(std::chrono::seconds(5));
        return result;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A child may close its output and run on, so the rest of the deadline still applies; a
    // negative remainder becomes 0, which means one look.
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
