#pragma once
// Child processes started from an argument list (never a shell): outside
// input such as a stream address can only ever be one argument. Standard
// input is the null device; standard output and error are each the null
// device or a pipe (close-on-exec on our side). A process is always reaped:
// by wait, by poll, or by the destructor, which kills it first.
//
// A child never outlives the program: it leads a process group of its own,
// which terminate and kill signal as a whole (whatever the tool started
// itself goes too), and on Linux the kernel kills it when the thread that
// started it ends, which a killed program's threads all do. So a child must be
// started from a thread that lives as long as the child is meant to.
#include <sys/types.h>  // pid_t; the POSIX bodies live in this layer

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace stelvane {

class ChildProcess final {
public:
    enum class Stream { Null, Pipe };

    // Starts argv[0] (a path; the search path is never consulted). Returns null
    // with the system's error text in *error when the start fails.
    static std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv, Stream out, Stream err,
                                               std::string* error);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Read ends of the pipes, -1 when not piped or already taken. Taking one
    // hands its ownership (closing it) to the caller.
    int take_stdout_fd();
    int take_stderr_fd();

    // Non-blocking: the exit code once the process has ended (a signal gives
    // minus the signal number), none while it runs. Thread-safe.
    std::optional<int> poll();
    // Waits up to timeout for the end; the exit code, or none when it still runs.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    // SIGTERM (SIGKILL) to the child's process group; nothing once it has ended.
    void terminate();
    void kill();

private:
    ChildProcess() = default;
    std::optional<int> reap(bool block);
    void signal_group(int sig);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::mutex m_;
    std::optional<int> exit_code_;
};

// Reads from a pipe taken from a child: the bytes read, 0 at its end, -1 on
// an error (an interrupted read is retried).
long read_child_pipe(int fd, char* buffer, std::size_t size);
void close_child_pipe(int fd);

// Runs argv to its end with both outputs captured. On time-out the child is
// killed and reaped and timed_out is set.
struct ChildRunResult {
    bool started = false;
    std::string start_error;  // the system's text when not started
    bool timed_out = false;
    bool cancelled = false;
    int exit_code = -1;
    std::string out;
    std::string err;
};
// cancelled() turning true ends the run early like a time-out (cancelled is set).
ChildRunResult run_child_to_completion(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                                       const std::function<bool()>& cancelled = {});

}  // namespace stelvane
