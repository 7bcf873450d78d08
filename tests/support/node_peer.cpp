/*
 * Runs node on a script with pipes on its stdin and stdout, and keeps each stdout line that parses
 * as JSON in lines_. The constructor forks the child and then starts the reader thread, which
 * alone appends to lines_ and sets eof_, both under m_, and wakes wait_for through cv_. Callers
 * get copies, so a result stays usable while lines_ grows. pid_ and in_fd_ are used without the
 * lock, so the calls that send commands, wait for the exit or kill belong on one thread.
 */
#include "support/node_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace stelvane {

NodePeer::NodePeer(const std::string& script, const std::vector<std::string>& args) {
    const std::string path =
        !script.empty() && script.front() == '/' ? script : std::string(STELVANE_TEST_FIXTURES) + "/" + script;
    int in[2], out[2];
    // Close-on-exec keeps the child from holding its own copy of the stdin write end, with which
    // it would never see its stdin close. The copies that dup2 makes on 0 and 1 do not carry the
    // flag and survive the exec.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    std::vector<std::string> argv_s = {"node", path};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // Built before fork: the child of a threaded process may only exec.
    std::vector<char*> argv;
    // These pointers lead into the strings of argv_s, so that vector must be complete before this
    // loop and stay unchanged until the exec.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execvp("node", argv.data());
        // Reached only when the exec fails. _exit skips the exit handlers and stdio buffers copied
        // from the test binary, and 127 then arrives as the exit status.
        _exit(127);
    }
    close(in[0]);
    // While the parent held this write end, read_loop would never see end of file, even after the
    // child had ended.
    close(out[1]);
    in_fd_ = in[1];
    out_fd_ = out[0];
    if (pid_ < 0) {
        close_stdin();
        close(out_fd_);
        out_fd_ = -1;
        return;
    }
    reader_ = std::thread([this] { read_loop(); });
}

NodePeer::~NodePeer() {
    // The reader blocks in read() until the write end of the pipe closes, so the peer has to die
    // before the join. out_fd_ is closed last because the reader uses it until then.
    kill_now();
    if (reader_.joinable()) reader_.join();
    if (out_fd_ >= 0) close(out_fd_);
}

std::optional<Json> NodePeer::wait_ready(int timeout_ms) {
    auto line = wait_type("listening", timeout_ms);
    if (line) {
        ready_ = *line;
        port_ = line->value("port", 0);
    }
    return line;
}

int NodePeer::wait_listening(int timeout_ms) {
    wait_ready(timeout_ms);
    return port_;
}

void NodePeer::command(const Json& cmd) {
    const std::string text = cmd.dump() + "\n";
    if (in_fd_ >= 0) (void)!write(in_fd_, text.data(), text.size());
}

// `match` runs with m_ held, so it must not call lines(), line_count() or count() on the same
// peer. The index i survives wake-ups, so a line is not tested again, and the deadline is fixed
// once, so unrelated lines do not prolong the wait.
std::optional<Json> NodePeer::wait_for(const Match& match, int timeout_ms, std::size_t from) {
    std::unique_lock<std::mutex> lock(m_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::size_t i = from;
    for (;;) {
        for (; i < lines_.size(); ++i)
            if (match(lines_[i])) return lines_[i];
        if (eof_ || cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
            // Lines may have been added while a timed-out wait was getting the lock back, so the
            // rest is looked at once more.
            for (; i < lines_.size(); ++i)
                if (match(lines_[i])) return lines_[i];
            return std::nullopt;
        }
    }
}

std::optional<Json> NodePeer::wait_type(const std::string& type, int timeout_ms, std::size_t from) {
    // value() throws on JSON that is not an object, and a peer may print a bare number or array,
    // hence the is_object() test first.
    return wait_for([&](const Json& j) { return j.is_object() && j.value("type", "") == type; }, timeout_ms, from);
}

std::vector<Json> NodePeer::lines() const {
    std::lock_guard<std::mutex> lock(m_);
    return lines_;
}

std::size_t NodePeer::line_count() const {
    std::lock_guard<std::mutex> lock(m_);
    return lines_.size();
}

std::size_t NodePeer::count(const Match& match) const {
    std::lock_guard<std::mutex> lock(m_);
    std::size_t n = 0;
    for (const auto& l : lines_) n += match(l) ? 1 : 0;
    return n;
}

bool NodePeer::wait_exit(int timeout_ms) {
    // Either the child was collected earlier, or it never started or was killed by kill_now();
    // exited_ is true only in the first case.
    if (pid_ <= 0) return exited_;
    // A process descriptor becomes readable when the child ends: no polling
    // and no signal handler in the test binary.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        const int ready = poll(&p, 1, timeout_ms);
        close(pidfd);
        if (ready <= 0) return false;
    }
    int status = 0;
    // After a successful poll the child has ended and waitpid returns at once. Without a process
    // descriptor WNOHANG only takes a look, so the call cannot hang.
    if (waitpid(pid_, &status, pidfd >= 0 ? 0 : WNOHANG) != pid_) return false;
    // A peer ended by a signal gives -1, the same value close_and_wait() returns after a timeout.
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    exited_ = true;
    pid_ = -1;
    return true;
}

int NodePeer::close_and_wait(int timeout_ms) {
    close_stdin();
    if (!wait_exit(timeout_ms)) {
        kill_now();
        return -1;
    }
    return exit_status_;
}

void NodePeer::close_stdin() {
    if (in_fd_ >= 0) {
        close(in_fd_);
        in_fd_ = -1;
    }
}

void NodePeer::kill_now() {
    close_stdin();
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        // Once collected, the pid may be given to another process, so it is forgotten here and a
        // second call sends no signal.
        pid_ = -1;
    }
}

void NodePeer::read_loop() {
    std::string buffer;
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(out_fd_, chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t nl;
        std::vector<Json> parsed;
        // A read can end in the middle of a line: after {"a":1}\n{"b" the first object is parsed
        // and {"b" waits in the buffer for the next chunk. Text that is not JSON is discarded
        // without an exception, and a last line without a newline is dropped.
        while ((nl = buffer.find('\n')) != std::string::npos) {
            Json j = Json::parse(buffer.substr(0, nl), nullptr, false);
            buffer.erase(0, nl + 1);
            if (!j.is_discarded()) parsed.push_back(std::move(j));
        }
        if (!parsed.empty()) {
            std::lock_guard<std::mutex> lock(m_);
            for (auto& j : parsed) lines_.push_back(std::move(j));
            cv_.notify_all();
        }
    }
    std::lock_guard<std::mutex> lock(m_);
    eof_ = true;
    cv_.notify_all();
}

}  // namespace stelvane
