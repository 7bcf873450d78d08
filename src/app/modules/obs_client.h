#pragma once
// A request client for OBS Studio's WebSocket server (protocol version 5,
// JSON over text frames): opens "ws://host:port", answers the Hello with an
// Identify (RPC version 1, no event subscriptions, the challenge-and-salt
// authentication when OBS asks for it) and then carries one request at a time,
// each waiting for the RequestResponse with its own request id.
//
// Threads: open() on the calling thread; send() from any thread, one at a
// time per connection (a second caller waits for the first's answer, since
// the connection carries one request and its answer at a time); disconnect()
// from any thread without waiting: a request in flight finishes first and the
// connection is closed by the thread that ran it.
//
// Failures are thrown as std::runtime_error with the texts the relay passes
// on to the backend. The password is only used to build the authentication
// string and is kept nowhere.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/json.h"

namespace stelvane {

class WebSocketClient;

class ObsClient final {
public:
    static constexpr int DEFAULT_TIMEOUT_MS = 10000;
    static constexpr int RPC_VERSION = 1;

    // Connects and identifies; throws on failure.
    static std::shared_ptr<ObsClient> open(const std::string& host, int port, const std::string& password,
                                           int timeout_ms = DEFAULT_TIMEOUT_MS);
    ~ObsClient();
    ObsClient(const ObsClient&) = delete;
    ObsClient& operator=(const ObsClient&) = delete;

    // One Request; the answer's responseData exactly as received (null when it
    // has none). request_data is sent only when it is a non-empty object.
    // Throws "Request <type> returned code <n>." (+ " With message: <comment>")
    // for a failed status, "Timeout while trying to send the request" when no
    // answer comes within the time-out, and the connection's text when it is lost.
    Json send(const std::string& request_type, const Json& request_data);

    // Closes the connection once no request uses it; never throws.
    void disconnect() noexcept;

    bool is_open() const;
    // Whether the connection still stands, found without waiting: a peer that
    // went away (OBS closed, restarted) shows as end of stream. False while
    // another request uses the connection only when it is known to be closed.
    bool alive();

    // The authentication string for a Hello's challenge and salt:
    // base64(sha256(base64(sha256(password + salt)) + challenge)).
    static std::string authentication_string(const std::string& password, const std::string& salt,
                                             const std::string& challenge);

private:
    ObsClient(std::unique_ptr<WebSocketClient> ws, int timeout_ms);
    void identify(const std::string& password);
    void close_now() noexcept;

    std::unique_ptr<WebSocketClient> ws_;
    const int timeout_ms_;
    std::mutex request_m_;  // one request and its answer at a time on this connection
    std::atomic<bool> closing_{false};
    std::atomic<std::uint64_t> next_request_{1};
    const std::string id_prefix_;
};

}  // namespace stelvane
