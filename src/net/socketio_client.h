#pragma once
// A Socket.IO 5 client (Engine.IO 4, WebSocket transport only) over our own
// WebSocket connection (net/websocket_wire.h).
//
// Two threads of its own: the socket thread owns the socket, reads every
// packet and answers the server's pings; the handler thread runs every
// handler, one at a time and in the order the packets arrived, so a handler
// may block (on HTTP, say) without costing the connection its heartbeat. The
// exceptions are the disconnect raised by disconnect(), which runs on the
// thread that called it, and nothing at all once the client is being
// destroyed. The client never reconnects on its own; connect() may be called
// again after any loss and reuses the registered handlers.
//
// Disconnect reasons: "client disconnect" (our disconnect()), "server
// disconnect" (the server's DISCONNECT or Engine.IO close packet) and
// "transport error" (the socket dropped, failed or the server stopped pinging).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace stelvane {

class SocketIOClient final {
public:
    using Args = std::vector<Json>;
    using EventHandler = std::function<void(const Args& args)>;
    using AnyHandler = std::function<void(const std::string& event, const Args& args)>;
    using ConnectHandler = std::function<void()>;
    using DisconnectHandler = std::function<void(const std::string& reason)>;
    using ConnectErrorHandler = std::function<void(const Json& data)>;

    struct Options {
        std::string path = "/socket.io";
        int open_timeout_ms = 10000;    // WebSocket up and the open packet received
        int namespace_wait_ms = 20000;  // CONNECT sent until the server confirms or refuses it
        int close_wait_ms = 2000;       // disconnect() waits this long for the close to go out
        // Destruction waits this long for a handler that is still running; one
        // that takes longer finishes on its own, and nothing of the client is
        // freed under it.
        int handler_wait_ms = 2000;
    };

    enum class Failure {
        None,
        Transport,         // no WebSocket, TLS refused, dropped during the handshake, bad open packet
        Refused,           // the server answered CONNECT with CONNECT_ERROR
        NamespaceTimeout,  // the server never answered CONNECT within namespace_wait_ms
        Busy,              // already connected, or another connect() is running
    };
    struct ConnectResult {
        bool ok = false;
        Failure failure = Failure::None;
        std::string error;  // empty when ok
    };

    explicit SocketIOClient(Options options);
    SocketIOClient();
    ~SocketIOClient();
    SocketIOClient(const SocketIOClient&) = delete;
    SocketIOClient& operator=(const SocketIOClient&) = delete;

    // Handlers: one per event name (a later registration replaces it). on_any
    // receives every event without a handler of its own; connection events
    // never reach it.
    void on(const std::string& event, EventHandler handler);
    void on_any(AnyHandler handler);
    void on_connect(ConnectHandler handler);
    void on_disconnect(DisconnectHandler handler);
    void on_connect_error(ConnectErrorHandler handler);
    bool has_handler(const std::string& event) const;
    std::size_t handler_count() const;

    // Blocks until the main namespace is connected or the attempt failed. The
    // connect handler has run (on the handler thread) when this returns ok,
    // unless handlers of an earlier connection held it past the deadline.
    // Refused (Busy) on the client's own threads.
    // url: http, https, ws or wss; its path is replaced by Options::path, its
    // query is kept. auth is sent in the CONNECT packet only.
    ConnectResult connect(const std::string& url, const Json& auth);

    // Sends DISCONNECT, closes the socket and, when the namespace was
    // connected, runs the disconnect handler on this thread with "client disconnect".
    void disconnect();

    bool connected() const;
    std::string sid() const;  // the namespace's session id; empty while not connected

    // Thread-safe. False (with a reason in *error) when not connected or the
    // packet exceeds the server's maxPayload. payload == nullptr: no argument.
    bool emit_event(std::string_view event, const Json* payload, std::string* error = nullptr);
    bool emit_event(std::string_view event, const Json& payload, std::string* error = nullptr) {
        return emit_event(event, &payload, error);
    }

    // True on the threads of the client: the handler thread, where every
    // handler runs, and the socket thread.
    bool on_receive_thread() const;

    // The Engine.IO URL for a base URL: ws[s]://host[:port]<path>/?[query&]EIO=4&transport=websocket.
    static std::string engineio_url(const std::string& url, const std::string& path);

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace stelvane
