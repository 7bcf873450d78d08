#pragma once
// Runs one of the Node fixtures under tests/fixtures as a child process: JSON
// lines from its stdout are collected by a reader thread (so the test thread
// may block in a connect while the peer keeps talking), commands go to its
// stdin as JSON lines. The peer exits when its stdin closes.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

    // script: path below tests/fixtures, e.g. "realtime/server.js".
    explicit NodePeer(const std::string& script, const std::vector<std::string>& args = {}) {
        const std::string path = std::string(STELVANE_TEST_FIXTURES) + "/" + script;
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> argv_s = {"node", path};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        // Built before fork: the child of a threaded process may only exec.
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execvp("node", argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_fd_ = in[1];
        out_fd_ = out[0];
        reader_ = std::thread([this] { read_loop(); });
    }

    ~NodePeer() {
        kill_now();
        if (reader_.joinable()) reader_.join();
        if (out_fd_ >= 0) close(out_fd_);
    }
    NodePeer(const NodePeer&) = delete;
    NodePeer& operator=(const NodePeer&) = delete;

    // The port it listens on, once it says so; 0 when it did not start.
    int wait_listening(int timeout_ms = 15000) {
        auto line = wait_for([](const Json& j) { return j.value("type", "") == "listening"; }, timeout_ms);
        port_ = line ? line->value("port", 0) : 0;
        return port_;
    }
    int port() const { return port_; }
    std::string http_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void command(const Json& cmd) {
        const std::string text = cmd.dump() + "\n";
        if (in_fd_ >= 0) (void)!write(in_fd_, text.data(), text.size());
    }

    // The first line (from index `from`) that matches, waiting up to timeout_ms.
    std::optional<Json> wait_for(const Match& match, int timeout_ms = 10000, std::size_t from = 0) {
        std::unique_lock<std::mutex> lock(m_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        std::size_t i = from;
        for (;;) {
            for (; i < lines_.size(); ++i)
                if (match(lines_[i])) return lines_[i];
            if (eof_ || cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
                for (; i < lines_.size(); ++i)
                    if (match(lines_[i])) return lines_[i];
                return std::nullopt;
            }
        }
    }
    std::optional<Json> wait_type(const std::string& type, int timeout_ms = 10000, std::size_t from = 0) {
        return wait_for([&](const Json& j) { return j.value("type", "") == type; }, timeout_ms, from);
    }
    std::vector<Json> lines() const {
        std::lock_guard<std::mutex> lock(m_);
        return lines_;
    }
    std::size_t line_count() const {
        std::lock_guard<std::mutex> lock(m_);
        return lines_.size();
    }
    std::size_t count(const Match& match) const {
        std::lock_guard<std::mutex> lock(m_);
        std::size_t n = 0;
        for (const auto& l : lines_) n += match(l) ? 1 : 0;
        return n;
    }

    // SIGKILL: the peer vanishes without closing anything.
    void kill_now() {
        if (in_fd_ >= 0) {
            close(in_fd_);
            in_fd_ = -1;
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    void read_loop() {
        std::string buffer;
        char chunk[65536];
        for (;;) {
            const ssize_t n = read(out_fd_, chunk, sizeof chunk);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            std::size_t nl;
            std::vector<Json> parsed;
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

    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int port_ = 0;
    std::thread reader_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<Json> lines_;
    bool eof_ = false;
};

}  // namespace stelvane
