#pragma once
// The allowlist where the browser fetches: a DevTools connection of its own
// to the executor's tab, with the Fetch domain paused on every document
// request (the main frame and every sub-frame, redirects included). A thread
// of the guard judges each paused request by the gate: allowed requests go
// on, the others are failed in the browser (BlockedByClient) before anything
// leaves it, logged, and kept for the next action to report.
//
// The guard lives as long as the tab it watches, between actions too, so a
// page that moves itself later (a timer, a delayed refresh) is held to the
// same gate, the one of the latest action.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"

namespace stelvane {

class WebSocketClient;

class DocumentRequestGuard final {
public:
    using Gate = std::function<bool(const std::string& url)>;

    static constexpr int ENABLE_WAIT_MS = 10000;
    static constexpr int POLL_MS = 100;  // how soon the thread notices that it should end

    // Opens the connection and has interception in force when it returns;
    // throws std::runtime_error when either fails.
    DocumentRequestGuard(const std::string& ws_url, Gate gate);
    ~DocumentRequestGuard();
    DocumentRequestGuard(const DocumentRequestGuard&) = delete;
    DocumentRequestGuard& operator=(const DocumentRequestGuard&) = delete;

    const std::string& target() const { return target_; }
    // False once the browser ended the connection (the tab closed, the browser went).
    bool watching() const { return watching_.load(); }
    void set_gate(Gate gate);

    // The addresses refused since the last call, oldest first.
    std::vector<std::string> take_refused();
    // Waits up to `ms` for a refusal; true when one is waiting to be taken.
    bool wait_for_refusal(std::int64_t ms);

private:
    void run();
    void answer_paused(const Json& params);
    void send(const std::string& method, const Json& params);

    const std::string target_;
    std::unique_ptr<WebSocketClient> ws_;
    std::int64_t next_id_ = 1;  // the guard's own thread only, after the constructor
    std::mutex m_;              // guards gate_ and refused_
    std::condition_variable refused_cv_;
    Gate gate_;
    std::vector<std::string> refused_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> watching_{true};
    std::thread thread_;
};

}  // namespace stelvane
