#pragma once
// Internal state of SocketIOClient, shared by the calling threads and the
// receive thread. Only socketio_client.cpp and socketio_receiver.cpp include it.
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

#include "net/socketio_client.h"
#include "net/socketio_packet.h"

class QObject;
class QThread;
class QTimer;
class QWebSocket;
class QString;

namespace stelvane {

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
    QThread* thread = nullptr;  // the receive thread
    QObject* worker = nullptr;  // lives on the receive thread; context of every posted task

    // Guarded by m. gen numbers each connection attempt; callbacks of an older
    // socket carry an older number and are ignored.
    mutable std::mutex m;
    std::condition_variable cv;
    State state = State::Idle;
    std::uint64_t gen = 0;
    bool attempt_done = false;
    ConnectResult attempt_result;
    bool handshake_started = false;
    Clock::time_point handshake_started_at;
    std::string url;
    Json auth;
    std::string sid;
    std::int64_t max_payload = 1000000;
    std::vector<std::string> outbox;
    bool drain_posted = false;
    bool shut_down = false;
    std::atomic<bool> is_connected{false};

    // The handler table, replaced whole on registration so the receive thread
    // can run a handler without holding a lock.
    mutable std::mutex handlers_m;
    std::shared_ptr<const Handlers> handlers = std::make_shared<Handlers>();
    std::shared_ptr<const Handlers> handler_table() const;
    template <class F>
    void edit_handlers(F&& edit);

    // Receive thread only.
    QWebSocket* ws = nullptr;
    std::uint64_t ws_gen = 0;
    QTimer* watchdog = nullptr;
    Clock::time_point last_rx;
    std::int64_t silence_limit_ms = 45000;
    int binary_frames_to_skip = 0;
    int frames_this_turn = 0;  // frames handled since the event loop last went idle

    // Runs fn on the receive thread under the guard.
    void post(std::function<void()> fn);
    bool on_thread() const;

    // Receive-thread side (socketio_receiver.cpp).
    void open_transport(std::uint64_t g);
    void on_text(std::uint64_t g, const QString& message);
    void on_binary(std::uint64_t g);
    void on_socket_gone(std::uint64_t g, const std::string& error);
    void on_watchdog();
    void drain();
    // Closes the socket of attempt g (sending DISCONNECT first when asked). No handler runs.
    void close_transport(std::uint64_t g, bool send_disconnect);
    void shutdown_thread_side();
    void install_batching();
    // graceful: flush what is queued and close with a close frame; else abort.
    void drop_socket(bool graceful = false);

private:
    void handle_packet(std::uint64_t g, std::string_view frame);
    void handle_socketio(std::uint64_t g, std::string_view data);
    void handle_open(std::uint64_t g, std::string_view data);
    void dispatch_event(socketio::Packet& packet);
    void send_frame(const std::string& frame);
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
