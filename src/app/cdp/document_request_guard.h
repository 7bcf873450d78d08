#pragma once
// The allowlist where the browser fetches: a DevTools connection of its own
// to the executor's tab, with the Fetch domain paused on every document
// request (the main frame and every sub-frame, redirects included). A thread
// of the guard judges each paused request by the gate: allowed requests go
// on, the others are failed in the browser (BlockedByClient) before anything
// leaves it, logged, and kept for the next action to report.
//
// A frame that runs in a renderer of its own (another site, a sandboxed
// frame) is a target of its own whose requests the tab's session never
// sees: the guard attaches to every such frame as it appears, at any depth,
// while the browser holds it paused, and lets it run only once its own
// interception is in force. A frame whose interception cannot be set up is
// left paused: it never loads.
//
// The guard lives as long as the tab it watches, between actions too, so a
// page that moves itself later (a timer, a delayed refresh) is held to the
// same gate, the one of the latest action; and the tab goes with the guard:
// its destruction closes the tab, so that no tab the executor opened is left
// running unwatched.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
    static constexpr int CLOSE_WAIT_MS = 2000;  // what the next action or the executor's end may wait for it
    static constexpr int POLL_MS = 100;         // how soon the thread notices that it should end

    // Opens the connection and has interception (and the frames' attachment)
    // in force when it returns; throws std::runtime_error when either fails.
    DocumentRequestGuard(const std::string& ws_url, Gate gate);
    // Closes the tab (close_tab), then the connection.
    ~DocumentRequestGuard();
    DocumentRequestGuard(const DocumentRequestGuard&) = delete;
    DocumentRequestGuard& operator=(const DocumentRequestGuard&) = delete;

    const std::string& target() const { return target_; }
    // False once the browser ended the connection (the tab closed, the browser went).
    bool watching() const { return watching_.load(); }
    void set_gate(Gate gate);

    // Asks the browser to close the tab and waits (up to CLOSE_WAIT_MS) until
    // it has gone; the tab stays guarded until then. Idempotent.
    void close_tab();

    // The addresses refused since the last call, oldest first.
    std::vector<std::string> take_refused();
    // Waits up to `ms` for a refusal; true when one is waiting to be taken.
    bool wait_for_refusal(std::int64_t ms);

private:
    // What a command sent by the guard was for, so that its reply moves on.
    enum class Step { RootFetch, RootAttach, FrameFetch, FrameAttach, Resume, Close, CloseFallback };
    struct Pending {
        Step step;
        std::string session;
    };
    struct RootReply {
        bool answered = false;
        std::string error;  // empty: done
    };

    void run();
    // One incoming message, on whichever thread reads the connection.
    void handle(const Json& message);
    void on_reply(const Pending& pending, const Json& message);
    void on_attached(const Json& params);
    void answer_paused(const Json& params, const std::string& session);
    // `step`: what the reply moves on to; none for a command whose reply does not matter.
    std::int64_t send(const std::string& method, const Json& params, const std::string& session,
                      std::optional<Step> step);
    void send_close();

    const std::string target_;
    const std::string target_id_;
    std::unique_ptr<WebSocketClient> ws_;
    // The fields down to close_sent_ belong to the thread that reads the
    // connection: the constructor's, then the guard's own.
    std::int64_t next_id_ = 1;
    std::map<std::int64_t, Pending> pending_;
    RootReply root_fetch_;
    RootReply root_attach_;
    bool close_sent_ = false;
    std::mutex m_;  // guards gate_ and refused_
    std::condition_variable refused_cv_;
    Gate gate_;
    std::vector<std::string> refused_;
    std::atomic<bool> close_wanted_{false};
    std::mutex watching_m_;
    std::condition_variable watching_cv_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> watching_{true};
    std::thread thread_;
};

}  // namespace stelvane
