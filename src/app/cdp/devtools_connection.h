#pragma once
// One DevTools protocol connection to a page target: commands go out as JSON
// text messages with rising ids, and each command waits for the reply that
// carries its id, dropping the protocol events and other replies in between.
// Blocking, on the calling thread; one command outstanding at a time.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/json.h"

namespace stelvane {

class WebSocketClient;

class DevToolsConnection final {
public:
    static constexpr int OPEN_TIMEOUT_MS = 10000;
    static constexpr int CLOSE_TIMEOUT_MS = 5000;
    static constexpr int MESSAGE_WAIT_MS = 10000;  // for each incoming message, not for a command as a whole
    static constexpr std::size_t MAX_MESSAGE_BYTES = 20000000;

    // Ids come from `next_id`, which keeps rising across connections.
    // message_wait_ms: the wait for each incoming message (tests shorten it).
    explicit DevToolsConnection(std::atomic<std::int64_t>& next_id, int message_wait_ms = MESSAGE_WAIT_MS);
    ~DevToolsConnection();  // closes
    DevToolsConnection(const DevToolsConnection&) = delete;
    DevToolsConnection& operator=(const DevToolsConnection&) = delete;

    // Throws std::runtime_error with the WebSocket client's text.
    void open(const std::string& ws_url);
    void close();

    // The reply's `result` (an empty object when it has none). Throws: the
    // method name + " error: " + the error for an error reply; an empty text
    // when MESSAGE_WAIT_MS pass without any incoming message; the client's
    // text when the connection is lost; a parse text for a message that is not
    // a JSON object.
    Json send_command(const std::string& method, const Json& params = Json());

    // Runtime.evaluate by value with promises awaited; the value, or null.
    // A script that throws is not a failure here.
    Json js_eval(const std::string& expression);

private:
    std::atomic<std::int64_t>& next_id_;
    const int message_wait_ms_;
    std::unique_ptr<WebSocketClient> ws_;
};

}  // namespace stelvane
