#pragma once
// The path of the backend agent's tool requests: `tool:execute` is taken off
// the Socket.IO handler thread at once, each request runs on a thread of a
// small bounded pool, is routed by its tool name to one tool entry, and is
// answered with exactly one `tool:result` while the connection is up. A
// request the pool cannot take (its queue is full, no thread can be started)
// is answered at once as a failure with the code CLIENT_TOOL_BUSY.
//
// Threads: _on_tool_execute runs on the handler thread; the dispatcher and the
// entries on a pool thread. Queued and running requests hold this object
// (shared), never the backend client: an answer that becomes ready after the
// client is gone is dropped like one during an outage.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "backend/tool_request_pool.h"
#include "backend/tool_result.h"
#include "base/json.h"

namespace stelvane {

class ClientToolDispatcher final : public std::enable_shared_from_this<ClientToolDispatcher> {
public:
    // A tool entry: given the request id (non-empty, trimmed), the action
    // (trimmed, maybe empty) and the parameters (always an object), runs the
    // tool on the worker thread and returns its one answer. An exception out
    // of an entry is answered as a failure with its message.
    using ToolEntry =
        std::function<ToolOutcome(const std::string& request_id, const std::string& action, const Json& params)>;

    // Where answers go. `connected`: a Socket.IO client exists and is
    // connected; `send`: sends `tool:result` (false with a reason when it cannot).
    struct Transport {
        std::function<bool()> connected;
        std::function<bool(const Json& payload, std::string* error)> send;
    };

    static std::shared_ptr<ClientToolDispatcher> create(Transport transport, ToolRequestPool::Limits limits = {});
    // Where answers go from now on (requests still running included).
    void set_transport(Transport transport);

    // Entries are looked up by the exact tool name; a later registration replaces one.
    void register_tool(const std::string& tool_name, ToolEntry entry);
    bool has_tool(const std::string& tool_name) const;

    // Handler of `tool:execute` (handler thread): returns at once after
    // queueing the request (or answering its refusal). A payload that is not
    // an object is ignored silently.
    void _on_tool_execute(const Json& data);

    // The dispatcher (worker thread).
    void _execute_client_tool_request(const Json& data);

    // Builds and sends one answer; dropped silently while disconnected. Any thread; never throws.
    void _emit_tool_result(const std::string& request_id, const ToolOutcome& outcome) const noexcept;

    // Requests taken and not yet finished (queued ones included).
    int running_requests() const { return running_.load(); }
    // Threads of the pool alive now.
    int pool_threads() const { return pool_.threads(); }

private:
    ClientToolDispatcher(Transport transport, ToolRequestPool::Limits limits);
    ToolEntry entry_for(const std::string& tool_name) const;

    Transport transport() const;

    mutable std::mutex table_m_;  // guards the transport and the table
    Transport transport_;
    std::map<std::string, ToolEntry> table_;
    std::atomic<int> running_{0};
    ToolRequestPool pool_;
};

}  // namespace stelvane
