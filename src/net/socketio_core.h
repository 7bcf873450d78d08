#pragma once
// Internal state of SocketIOClient, shared by the calling threads, the socket
// thread and the handler thread. Only socketio_client.cpp and
// socketio_receiver.cpp include it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/ordered_dispatcher.h"
#include "net/socketio_client.h"
#include "net/socketio_packet.h"

class QObject;
class QThread;
class QTimer;

namespace stelvane {

class WebSocketWire;

struct SocketIOClient::Core : std::enable_shared_from_this<SocketIOClient::Core> {
    using Clock = std::chrono::steady_clock;
    enum class State { Idle, Opening, Handshaking, Connected };

    struct Handlers {
        std::unordered_map<std::string, EventHandler> events;
        AnyHandler any;
        ConnectHandler connect;
        DisconnectHandler disconnect;
        ConnectErrorHandler connect_error;
    };

    explicit Core(Options opts) : options(std::move(opts)) {}

    const Options options;
    QThread* thread = nullptr;  // the socket thread
    QObject* worker = nullptr;  // lives on the socket thread; context of every posted task
    // The handler thread: every handler call, in arrival order. The socket
    // thread only hands work to it, so a slow handler never delays a pong.
    std::unique_ptr<OrderedDispatcher> handler_thread;

    // Guarded by m. gen numbers each connection attempt; callbacks of an older
    // socket carry an older number and are ignored.
    mutable std::mutex m;
    std::condition_variable cv;
    State state = State::Idle;
    std::uint64_t gen = 0;
    std::uint64_t attempt_gen = 0;  // the gen the running connect() started with
    bool attempt_done = false;
    ConnectResult attempt_result;
    // The outcome is known on the socket thread while its handler (connect or
    // connect_error) is still to run; connect()'s deadline returns it.
    bool attempt_decided = false;
    ConnectResult decided_result;
    bool handshake_started = false;
    Clock::time_point handshake_started_at;
    std::string url;
    Json auth;
    std::string sid;
    std::int64_t max_payload = 1000000;
    // The socket of the connected namespace. It takes writes from any
    // thread: an emit goes out on the emitting thread, without waking the
    // socket thread.
    std::shared_ptr<WebSocketWire> live_wire;
    bool pausing = false;                 // the socket thread waits on pause_cv; an emit wakes it there
    bool emitted_since_handover = false;  // a direct emit since the last batch went to the handlers
    std::condition_variable pause_cv;
    bool shut_down = false;
    std::atomic<bool> is_connected{false};

    // The handler table, replaced whole on registration so the receive thread
    // can run a handler without holding a lock.
    mutable std::mutex handlers_m;
    std::shared_ptr<const Handlers> handlers = std::make_shared<Handlers>();
    std::shared_ptr<const Handlers> handler_table() const;
    template <class F>
    void edit_handlers(F&& edit);

    // Socket thread only: the socket of attempt ws_gen.
    std::shared_ptr<WebSocketWire> wire;
    std::uint64_t ws_gen = 0;
    QTimer* watchdog = nullptr;
    Clock::time_point last_rx;
    std::int64_t silence_limit_ms = 45000;
    int binary_frames_to_skip = 0;
    int frames_this_turn = 0;            // frames handled since the event loop last went idle
    bool handed_over_this_turn = false;  // this turn has handed work to the handler thread
    std::vector<OrderedDispatcher::Task> handler_batch;

    // Runs fn on the socket thread under the guard.
    void post(std::function<void()> fn);
    bool on_thread() const;          // the socket thread
    bool on_handler_thread() const;  // the handler thread
    bool on_own_thread() const { return on_thread() || on_handler_thread(); }

    // Any thread: writes a frame of connection g to its socket. False (with
    // *error) when g is no longer connected or the frame is over the server's
    // maxPayload.
    // g == 0: whichever connection is up.
    bool enqueue_frame(std::uint64_t g, std::string frame, std::string* error);
    // Any thread: ends the running connect() of attempt g with result, unless it has ended.
    void finish_attempt(std::uint64_t g, const ConnectResult& result);

    // Socket-thread side (socketio_receiver.cpp).
    void open_transport(std::uint64_t g);
    void on_text(std::uint64_t g, std::string_view message);
    void on_wire_opened(std::uint64_t g, const std::shared_ptr<WebSocketWire>& w, bool ok, const std::string& error);
    void on_binary(std::uint64_t g);
    void on_socket_gone(std::uint64_t g, const std::string& error);
    void on_watchdog();
    void arm_watchdog();
    // Closes the socket of attempt g (sending DISCONNECT first when asked). No handler runs.
    void close_transport(std::uint64_t g, bool send_disconnect);
    void shutdown_thread_side();
    void install_batching();
    // graceful: flush what is queued and close with a close frame; else abort.
    void drop_socket(bool graceful = false);
    // Hands the batched handler work to the handler thread.
    void flush_handler_batch();

private:
    void handle_packet(std::uint64_t g, std::string_view frame);
    void handle_socketio(std::uint64_t g, std::string_view data);
    void handle_open(std::uint64_t g, std::string_view data);
    void dispatch_event(std::uint64_t g, socketio::Packet& packet);
    // Handler work of connection g, in arrival order. discardable: dropped by
    // our own disconnect() of g (it reports the end of g at once). Connection
    // events go out at once, the events of one read together once it is
    // parsed.
    void queue_handler(std::uint64_t g, bool discardable, std::function<void()> fn, bool at_once);
    void send_frame(const std::string& frame);
    void pause_after_busy_turn();
    // The namespace was connected and is lost: back to Idle, then the disconnect handler.
    void lose(std::uint64_t g, const char* reason);
    // The attempt g ends without a connection.
    void fail_attempt(std::uint64_t g, Failure failure, const std::string& error);
};

template <class F>
void SocketIOClient::Core::edit_handlers(F&& edit) {
    std::lock_guard<std::mutex> lock(handlers_m);
    auto copy = std::make_shared<Handlers>(*handlers);
    edit(*copy);
    handlers = std::move(copy);
}

}  // namespace stelvane
