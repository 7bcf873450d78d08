#pragma once
// Runs one of the Node fixtures under tests/fixtures as a child process. Every
// fixture says it is ready with one JSON line {"type":"listening","port":N,...}
// on its stdout; JSON lines from its stdout are collected by a reader thread
// (so the test thread may block in a connect while the peer keeps talking),
// commands go to its stdin as JSON lines. The peer exits when its stdin
// closes and is killed when the object dies.
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"

namespace stelvane {

class NodePeer final {
public:
    using Match = std::function<bool(const Json&)>;

    // script: a path below tests/fixtures ("realtime/server.js") or an
    // absolute one.
    explicit NodePeer(const std::string& script, const std::vector<std::string>& args = {});
    ~NodePeer();
    NodePeer(const NodePeer&) = delete;
    NodePeer& operator=(const NodePeer&) = delete;

    // Whether the child process could be started at all.
    bool started() const { return pid_ > 0 || exited_; }

    // How long a peer may take to say it is ready: Node loading its modules
    // took more than 15 s on a loaded machine. A peer that ends first ends
    // the wait at once.
    static constexpr int READY_TIMEOUT_MS = 60000;

    // The ready line, once the peer prints it; nothing when it did not come
    // within timeout_ms (or the peer ended first).
    std::optional<Json> wait_ready(int timeout_ms = READY_TIMEOUT_MS);
    // The port it listens on, once it says so; 0 when it did not start.
    int wait_listening(int timeout_ms = READY_TIMEOUT_MS);
    int port() const { return port_; }
    std::string http_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The ready line seen by wait_ready/wait_listening (null before).
    const Json& ready_line() const { return ready_; }

    void command(const Json& cmd);

    // The first line (from index `from`) that matches, waiting up to timeout_ms.
    std::optional<Json> wait_for(const Match& match, int timeout_ms = 10000, std::size_t from = 0);
    std::optional<Json> wait_type(const std::string& type, int timeout_ms = 10000, std::size_t from = 0);
    std::vector<Json> lines() const;
    std::size_t line_count() const;
    std::size_t count(const Match& match) const;

    // Closes stdin and waits for the peer to end by itself; its exit status,
    // or -1 when it was still running after timeout_ms (it is killed then).
    int close_and_wait(int timeout_ms = 10000);
    // Waits for the peer to end by itself (stdin stays open); false on timeout.
    bool wait_exit(int timeout_ms);

    // SIGKILL: the peer vanishes without closing anything.
    void kill_now();

private:
    void read_loop();
    void close_stdin();

    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int port_ = 0;
    int exit_status_ = -1;
    bool exited_ = false;
    Json ready_;
    std::thread reader_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<Json> lines_;
    bool eof_ = false;
};

}  // namespace stelvane
