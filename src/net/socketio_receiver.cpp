// The socket thread's half of SocketIOClient: the socket, the packets, the
// heartbeat watchdog, and the hand-over of handler calls to the handler thread.
#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>

#include "base/guard.h"
#include "base/log.h"
#include "net/engineio_packet.h"
#include "net/socketio_core.h"
#include "net/websocket_wire.h"

namespace stelvane {

namespace {

constexpr const char* kMainNamespace = "/";
constexpr int kBusyTurnFrames = 2;
constexpr int kBusyTurnPauseUs = 50;
// Events handed over in one go at most, so a long flood keeps the handler thread fed.
constexpr std::size_t kHandlerBatch = 256;

bool is_reserved_event(const std::string& name) {
    return name == "connect" || name == "connect_error" || name == "disconnect";
}

}  // namespace

// Socket thread: a fresh socket for attempt g.
void SocketIOClient::Core::open_transport(std::uint64_t g) {
    std::string target;
    {
        std::lock_guard<std::mutex> lock(m);
        if (g != gen || state != State::Opening) return;  // abandoned before we got here
        target = url;
    }
    drop_socket();
    ws_gen = g;
    binary_frames_to_skip = 0;
    last_rx = Clock::now();
    auto self = shared_from_this();
    if (WebSocketWire::handles(target)) {
        wire = std::make_shared<WebSocketWire>();
        wire->open(target, options.open_timeout_ms, [self, g, w = wire](bool ok, const std::string& error) {
            // Helper thread. Once shut down, the worker may be gone.
            std::lock_guard<std::mutex> lock(self->m);
            if (self->shut_down) return;
            self->post([self, g, w, ok, error] { self->on_wire_opened(g, w, ok, error); });
        });
        return;
    }
    fail_attempt(g, Failure::Transport, "not a WebSocket address: " + target);
}

void SocketIOClient::Core::on_wire_opened(std::uint64_t g, const std::shared_ptr<WebSocketWire>& w, bool ok,
                                          const std::string& error) {
    if (w != wire || g != ws_gen) {
        w->drop();  // abandoned while it opened
        return;
    }
    if (!ok) return on_socket_gone(g, error);
    auto self = shared_from_this();
    WebSocketWire::Callbacks callbacks;
    callbacks.text = [self, g](std::string_view text) { guarded("socketio receive", [&] { self->on_text(g, text); }); };
    callbacks.binary = [self, g] { guarded("socketio receive", [&] { self->on_binary(g); }); };
    callbacks.gone = [self, g](const std::string& why) {
        guarded("socketio closed", [&] { self->on_socket_gone(g, why); });
    };
    callbacks.read_done = [self] { guarded("socketio receive", [&] { self->flush_handler_batch(); }); };
    last_rx = Clock::now();
    w->attach(worker, std::move(callbacks));
}

void SocketIOClient::Core::on_text(std::uint64_t g, std::string_view message) {
    if (g != ws_gen) return;
    last_rx = Clock::now();
    ++frames_this_turn;
    handle_packet(g, message);
}

void SocketIOClient::Core::on_binary(std::uint64_t g) {
    if (g != ws_gen) return;
    last_rx = Clock::now();
    if (binary_frames_to_skip > 0) {
        --binary_frames_to_skip;
        return;
    }
    log_warning("[SOCKETIO] Trama binaria inesperada ignorada");
}

void SocketIOClient::Core::handle_packet(std::uint64_t g, std::string_view frame) {
    auto packet = engineio::decode_packet(frame);
    if (!packet) {
        log_warning("[SOCKETIO] Paquete Engine.IO no válido ignorado (%s bytes)", {Json(frame.size())});
        return;
    }
    switch (packet->type) {
        case engineio::PacketType::Open:
            handle_open(g, packet->data);
            break;
        case engineio::PacketType::Ping:
            send_frame(engineio::encode_packet(engineio::PacketType::Pong, packet->data));
            break;
        case engineio::PacketType::Close:
            lose(g, "server disconnect");
            break;
        case engineio::PacketType::Message:
            handle_socketio(g, packet->data);
            break;
        case engineio::PacketType::Pong:
        case engineio::PacketType::Upgrade:
        case engineio::PacketType::Noop:
            break;
    }
}

void SocketIOClient::Core::handle_open(std::uint64_t g, std::string_view data) {
    std::string error;
    auto info = engineio::parse_open_packet(data, &error);
    if (!info) {
        fail_attempt(g, Failure::Transport, "Engine.IO handshake failed: " + error);
        return;
    }
    std::string frame;
    {
        std::lock_guard<std::mutex> lock(m);
        if (g != gen || state != State::Opening) return;
        state = State::Handshaking;
        max_payload = info->max_payload;
        handshake_started = true;
        handshake_started_at = Clock::now();
        frame = socketio::connect_frame(kMainNamespace, auth);
    }
    cv.notify_all();
    // The server pings every pingInterval and waits pingTimeout for our pong;
    // silence beyond both means the server or the path is gone.
    silence_limit_ms = engineio::silence_limit_ms(*info);
    if (!watchdog) {
        // One look when the silence could first exceed the limit, not a look
        // every second: an idle connection then leaves the socket thread asleep
        // between the server's pings.
        watchdog = new QTimer(worker);
        watchdog->setSingleShot(true);
        watchdog->setTimerType(Qt::PreciseTimer);
        auto self = shared_from_this();
        QObject::connect(watchdog, &QTimer::timeout, worker,
                         [self] { guarded("socketio watchdog", [&] { self->on_watchdog(); }); });
    }
    arm_watchdog();
    send_frame(frame);
}

void SocketIOClient::Core::arm_watchdog() {
    if (!watchdog) return;
    const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_rx).count();
    // Past the limit by one millisecond; a limit beyond an hour is looked at hourly.
    const std::int64_t left = std::clamp<std::int64_t>(silence_limit_ms - silent + 1, 1, 3600000);
    watchdog->start(static_cast<int>(left));
}

void SocketIOClient::Core::on_watchdog() {
    if (!wire) return;
    const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_rx).count();
    if (silent <= silence_limit_ms) {
        // Something arrived since the look was set: look again when that silence could end.
        arm_watchdog();
        return;
    }
    const std::uint64_t g = ws_gen;
    {
        std::lock_guard<std::mutex> lock(m);
        if (g != gen) return;
    }
    // Before the namespace is up this is a failed attempt; after, a lost connection.
    fail_attempt(g, Failure::Transport, "ping timeout");
    lose(g, "transport error");
}

void SocketIOClient::Core::handle_socketio(std::uint64_t g, std::string_view data) {
    std::string error;
    auto packet = socketio::decode_packet(data, &error);
    if (!packet) {
        log_warning("[SOCKETIO] Paquete Socket.IO no válido ignorado: %s", {Json(error)});
        return;
    }
    if (packet->nsp != kMainNamespace) return;  // only the main namespace is ever joined

    switch (packet->type) {
        case socketio::PacketType::Connect: {
            std::string new_sid;
            if (packet->data.is_object()) {
                auto it = packet->data.find("sid");
                if (it != packet->data.end() && it->is_string()) new_sid = it->get<std::string>();
            }
            {
                std::lock_guard<std::mutex> lock(m);
                if (g != gen || state != State::Handshaking) return;
                state = State::Connected;
                live_wire = wire;
                sid = new_sid;
                is_connected = true;
                attempt_decided = true;
                decided_result = ConnectResult{true, Failure::None, {}};
            }
            // The connect handler runs before connect() returns, as callers
            // expect, and before any event of the connection.
            auto self = shared_from_this();
            queue_handler(
                g, true,
                [self, g] {
                    if (auto h = self->handler_table(); h->connect) guarded("socketio connect handler", h->connect);
                    self->finish_attempt(g, ConnectResult{true, Failure::None, {}});
                },
                true);
            break;
        }
        case socketio::PacketType::ConnectError: {
            const ConnectResult refused{false, Failure::Refused,
                                        std::string("One or more namespaces failed to connect: ") + kMainNamespace};
            {
                std::lock_guard<std::mutex> lock(m);
                if (g != gen || state != State::Handshaking) return;
                // The attempt is over; connect() returns once the handler has run.
                state = State::Idle;
                ++gen;
                attempt_decided = true;
                decided_result = refused;
            }
            drop_socket();
            auto self = shared_from_this();
            queue_handler(
                g, false,
                [self, g, refused, payload = packet->has_data ? std::move(packet->data) : Json()] {
                    if (auto h = self->handler_table(); h->connect_error)
                        guarded("socketio connect_error handler", [&] { h->connect_error(payload); });
                    self->finish_attempt(g, refused);
                },
                true);
            break;
        }
        case socketio::PacketType::Disconnect:
            lose(g, "server disconnect");
            break;
        case socketio::PacketType::Event:
            if (is_connected) dispatch_event(g, *packet);
            break;
        case socketio::PacketType::BinaryEvent:
        case socketio::PacketType::BinaryAck:
            // Binary arguments are not used by this program; skip the attachments.
            binary_frames_to_skip += std::max(0, packet->attachments);
            log_warning("[SOCKETIO] Evento binario no soportado ignorado");
            break;
        case socketio::PacketType::Ack:
            break;  // we never ask for acknowledgements
    }
}

void SocketIOClient::Core::dispatch_event(std::uint64_t g, socketio::Packet& packet) {
    std::string error;
    auto call = socketio::take_event(packet, &error);
    if (!call) {
        log_warning("[SOCKETIO] Evento no válido ignorado: %s", {Json(error)});
        return;
    }
    const bool reserved = is_reserved_event(call->name);
    if (reserved) log_warning("[SOCKETIO] Evento reservado %s recibido del servidor; ignorado", {Json(call->name)});
    if (reserved && !packet.id) return;
    auto self = shared_from_this();
    queue_handler(
        g, true,
        [self, g, reserved, id = packet.id, call = std::move(*call)] {
            if (!reserved) {
                auto table = self->handler_table();
                auto it = table->events.find(call.name);
                if (it != table->events.end()) {
                    guarded("socketio event handler", [&] { it->second(call.args); });
                } else if (table->any) {
                    guarded("socketio event handler", [&] { table->any(call.name, call.args); });
                }
            }
            // Answered once handled, as a Socket.IO peer does.
            if (id) self->enqueue_frame(g, socketio::ack_frame(kMainNamespace, *id), nullptr);
        },
        false);
}

void SocketIOClient::Core::queue_handler(std::uint64_t g, bool discardable, std::function<void()> fn, bool at_once) {
    handler_batch.push_back(OrderedDispatcher::Task{g, discardable, std::move(fn)});
    // The events of one read go to the handler thread together once the read
    // is parsed (read_done), so a batch costs one wake-up at most, and none
    // while the handler thread is still busy with the last one. A read of one
    // event is handed over as soon as it is parsed. Connection events go at
    // once; a long flood goes in slices so the handler thread stays fed.
    if (at_once || handler_batch.size() >= kHandlerBatch) flush_handler_batch();
}

void SocketIOClient::Core::flush_handler_batch() {
    if (handler_batch.empty()) return;
    if (!handed_over_this_turn) {
        handed_over_this_turn = true;
        // An answer these handlers emit ends the coming pause, also one
        // emitted before the pause begins.
        std::lock_guard<std::mutex> lock(m);
        emitted_since_handover = false;
    }
    handler_thread->post_all(handler_batch);
}

void SocketIOClient::Core::send_frame(const std::string& frame) {
    if (wire) wire->send_text(frame);
}

void SocketIOClient::Core::on_socket_gone(std::uint64_t g, const std::string& error) {
    if (g != ws_gen) return;
    fail_attempt(g, Failure::Transport, error);
    lose(g, "transport error");
}

void SocketIOClient::Core::fail_attempt(std::uint64_t g, Failure failure, const std::string& error) {
    {
        std::lock_guard<std::mutex> lock(m);
        if (g != gen || state == State::Connected || state == State::Idle || attempt_done) return;
        state = State::Idle;
        ++gen;
        attempt_done = true;
        attempt_result = ConnectResult{false, failure, error};
    }
    cv.notify_all();
    drop_socket();
}

void SocketIOClient::Core::lose(std::uint64_t g, const char* reason) {
    {
        std::lock_guard<std::mutex> lock(m);
        if (g != gen || state != State::Connected) return;
        state = State::Idle;
        ++gen;
        is_connected = false;
        live_wire.reset();
        sid.clear();
    }
    drop_socket(std::string_view(reason) == "server disconnect");
    // After the connection's events, and kept by our own disconnect(): this
    // loss was first.
    auto self = shared_from_this();
    queue_handler(
        g, false,
        [self, why = std::string(reason)] {
            if (auto h = self->handler_table(); h->disconnect)
                guarded("socketio disconnect handler", [&] { h->disconnect(why); });
        },
        true);
}

void SocketIOClient::Core::close_transport(std::uint64_t g, bool send_disconnect) {
    if (!wire || ws_gen != g) return;
    if (watchdog) watchdog->stop();
    auto w = std::move(wire);
    ws_gen = 0;
    std::vector<std::string> last;
    if (send_disconnect) {
        last.push_back(socketio::disconnect_frame(kMainNamespace));
        // The Engine.IO close packet tells the server the session ends on purpose.
        last.push_back(engineio::encode_packet(engineio::PacketType::Close));
    }
    w->close(last, options.close_wait_ms);
}

void SocketIOClient::Core::drop_socket(bool graceful) {
    if (watchdog) watchdog->stop();
    if (!wire) return;
    auto w = std::move(wire);
    ws_gen = 0;
    // graceful: what is still pending and the close frame get until the peer
    // answers the close, or close_wait_ms, to leave.
    if (graceful)
        w->close({}, options.close_wait_ms);
    else
        w->drop();
}

void SocketIOClient::Core::shutdown_thread_side() {
    drop_socket();
    // Sockets still closing carry notifiers and timers of this thread: end them here.
    for (QSocketNotifier* notifier : worker->findChildren<QSocketNotifier*>(Qt::FindDirectChildrenOnly))
        delete notifier;
    delete watchdog;
    watchdog = nullptr;
}

// Socket thread. A reader as quick as this one wakes for nearly every small
// frame of a busy server (about 1.6 frames per turn of the loop, measured),
// and the wake-ups (poll, read, the ACK each read sends) cost more than the
// frames. A short pause after a turn that handled two frames or more lets
// the next read take a batch. The frame at hand is never delayed, only the
// next read, by 50 µs at most; and the pause ends as soon as an emit goes
// out (the answer to the events just handed over, typically), so its reply
// is read at once. A turn of a single frame is not followed by a pause: that
// is mostly a reply the server sent alone, with nothing behind it until our
// answer goes out, and the pause would only cost both threads a wake-up.
void SocketIOClient::Core::install_batching() {
    auto* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher) return;
    auto self = shared_from_this();
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, worker,
                     [self] { guarded("socketio turn", [&] { self->pause_after_busy_turn(); }); });
}

void SocketIOClient::Core::pause_after_busy_turn() {
    const int handled = frames_this_turn;
    frames_this_turn = 0;
    flush_handler_batch();
    handed_over_this_turn = false;
    if (handled < kBusyTurnFrames) return;
    std::unique_lock<std::mutex> lock(m);
    pausing = true;
    pause_cv.wait_for(lock, std::chrono::microseconds(kBusyTurnPauseUs),
                      [this] { return emitted_since_handover || shut_down; });
    pausing = false;
}

}  // namespace stelvane
