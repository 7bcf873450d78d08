// The calling threads' half of SocketIOClient: connect, disconnect, emit.
#include "net/socketio_client.h"

#include <QMetaObject>
#include <QThread>
#include <future>
#include <thread>

#include "base/guard.h"
#include "base/log.h"
#include "base/text.h"
#include "net/socketio_core.h"
#include "net/websocket_wire.h"

namespace stelvane {

using Core = SocketIOClient::Core;
using State = Core::State;

namespace {
constexpr const char* kNotConnected = "/ is not a connected namespace.";
}

// The lock covers only the copy of the pointer. Callers then use the table unlocked, and their
// reference keeps it alive.
std::shared_ptr<const Core::Handlers> Core::handler_table() const {
    std::lock_guard<std::mutex> lock(handlers_m);
    return handlers;
}

// Queued even when the caller is already on the socket thread, so fn never runs inside post()
// itself. guarded() stands between a throwing task and Qt's event loop.
void Core::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(
        worker, [fn = std::move(fn)] { guarded("socketio task", fn); }, Qt::QueuedConnection);
}

bool Core::on_thread() const {
    return QThread::currentThread() == thread;
}

bool Core::on_handler_thread() const {
    return handler_thread->on_thread();
}

// g names the connection the frame belongs to; 0 means whichever one is current. With gen at 7, a
// frame tagged 6 is refused instead of reaching the newer connection.
bool Core::enqueue_frame(std::uint64_t g, std::string frame, std::string* error) {
    std::shared_ptr<WebSocketWire> target;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m);
        if (state != State::Connected || (g != 0 && g != gen) || !live_wire) {
            if (error) *error = kNotConnected;
            return false;
        }
        // A packet over the server's limit would make it drop the whole connection.
        if (static_cast<std::int64_t>(frame.size()) > max_payload) {
            if (error) *error = "packet of " + std::to_string(frame.size()) + " bytes exceeds the server's maxPayload";
            return false;
        }
        // The copied pointer keeps the wire alive once m is released, even if disconnect() resets
        // live_wire meanwhile, and lets the write happen without holding m.
        target = live_wire;
        // The socket thread pausing after a busy turn would sit on the reply
        // to this frame: it goes back to reading.
        emitted_since_handover = true;
        wake = pausing;
    }
    // Written here, on the emitting thread; the wire refuses it once this
    // connection is closing or lost.
    const bool sent = target->send_text(frame);
    if (wake) pause_cv.notify_one();
    if (!sent && error) *error = kNotConnected;
    return sent;
}

// The first result wins. disconnect() and the destructor also set attempt_done, so a result
// arriving after them, or one from an older attempt, is ignored.
void Core::finish_attempt(std::uint64_t g, const ConnectResult& result) {
    {
        std::lock_guard<std::mutex> lock(m);
        if (attempt_gen != g || attempt_done) return;
        attempt_done = true;
        attempt_result = result;
    }
    cv.notify_all();
}

SocketIOClient::SocketIOClient() : SocketIOClient(Options{}) {}

SocketIOClient::SocketIOClient(Options options) : core_(std::make_shared<Core>(std::move(options))) {
    core_->handler_thread = std::make_unique<OrderedDispatcher>("socketio-events");
    core_->thread = new QThread;
    core_->thread->setObjectName(QStringLiteral("socketio-receive"));
    // Moving the worker to the thread is what makes post() run its functions there; batching is
    // therefore installed by a posted task and not called directly here.
    core_->worker = new QObject;
    core_->worker->moveToThread(core_->thread);
    core_->thread->start();
    auto core = core_;
    core_->post([core] { core->install_batching(); });
}

SocketIOClient::~SocketIOClient() {
    auto core = core_;
    {
        std::lock_guard<std::mutex> lock(core->m);
        core->shut_down = true;
        core->state = State::Idle;
        // A new generation makes work still tagged with the old one recognisable as stale.
        ++core->gen;
        core->is_connected = false;
        core->live_wire.reset();
        // Releases a connect() still blocked in another thread, which would otherwise wait for its
        // deadline.
        if (!core->attempt_done) {
            core->attempt_done = true;
            core->attempt_result = ConnectResult{false, Failure::Busy, "client shut down"};
        }
    }
    core->cv.notify_all();
    // No handler runs once destruction has begun: the owner is going away.
    // What is queued is dropped; a handler still running gets a bounded wait
    // (none when the last owner let go inside it).
    core->edit_handlers([](Core::Handlers& h) { h = Core::Handlers{}; });
    core->pause_cv.notify_all();
    // On the socket thread the wait is 0, so a running handler does not hold that thread up.
    core->handler_thread->stop(std::chrono::milliseconds(core->on_thread() ? 0 : core->options.handler_wait_ms));
    if (core->on_thread()) {
        // The last owner let go on the socket thread. The thread cannot wait
        // for itself: the socket goes with the loop's deferred deletes when
        // the thread ends, and a helper thread collects the rest.
        core->drop_socket();
        QThread* thread = core->thread;
        QObject* worker = core->worker;
        thread->quit();
        // The helper's copy of core keeps the shared state alive until the thread has ended.
        // Worker and thread are deleted only after wait(), when no event loop can use them.
        std::thread([thread, worker, core] {
            thread->wait();
            delete worker;
            delete thread;
        }).detach();
        return;
    }
    // Blocks until the socket side has been shut down on its own thread, and only then is the loop
    // told to quit. From the socket thread itself this call would deadlock, which is why that case
    // returned above.
    QMetaObject::invokeMethod(
        core->worker, [core] { guarded("socketio shutdown", [&] { core->shutdown_thread_side(); }); },
        Qt::BlockingQueuedConnection);
    core->thread->quit();
    core->thread->wait();
    delete core->worker;
    delete core->thread;
    core->worker = nullptr;
    core->thread = nullptr;
}

// Registering the same event again replaces its earlier handler.
void SocketIOClient::on(const std::string& event, EventHandler handler) {
    core_->edit_handlers([&](Core::Handlers& h) { h.events[event] = std::move(handler); });
}
void SocketIOClient::on_any(AnyHandler handler) {
    core_->edit_handlers([&](Core::Handlers& h) { h.any = std::move(handler); });
}
void SocketIOClient::on_connect(ConnectHandler handler) {
    core_->edit_handlers([&](Core::Handlers& h) { h.connect = std::move(handler); });
}
void SocketIOClient::on_disconnect(DisconnectHandler handler) {
    core_->edit_handlers([&](Core::Handlers& h) { h.disconnect = std::move(handler); });
}
void SocketIOClient::on_connect_error(ConnectErrorHandler handler) {
    core_->edit_handlers([&](Core::Handlers& h) { h.connect_error = std::move(handler); });
}
bool SocketIOClient::has_handler(const std::string& event) const {
    return core_->handler_table()->events.count(event) > 0;
}
std::size_t SocketIOClient::handler_count() const {
    return core_->handler_table()->events.size();
}

// Claims the client by moving from Idle to Opening under m, posts the opening to the socket thread
// and sleeps on cv until a result or a deadline. A second caller meanwhile gets Busy at once.
SocketIOClient::ConnectResult SocketIOClient::connect(const std::string& url, const Json& auth) {
    auto core = core_;
    // The attempt's own work needs both threads of the client.
    if (core->on_own_thread()) return {false, Failure::Busy, "connect() cannot run on the receive thread"};
    const std::string target = engineio_url(url, core->options.path);

    std::unique_lock<std::mutex> lock(core->m);
    if (core->shut_down) return {false, Failure::Busy, "client shut down"};
    if (core->state == State::Connected) return {false, Failure::Busy, "Already connected"};
    if (core->state != State::Idle) return {false, Failure::Busy, "Connection attempt in progress"};
    core->state = State::Opening;
    // The number ties the posted work to this attempt: if gen was 4, g is 5, and giving up moves
    // gen to 6, so anything still carrying 5 can be told apart.
    const std::uint64_t g = ++core->gen;
    core->attempt_gen = g;
    core->attempt_done = false;
    core->attempt_result = ConnectResult{};
    core->attempt_decided = false;
    core->handshake_started = false;
    core->url = target;
    core->auth = auth;
    core->sid.clear();
    lock.unlock();
    core->post([core, g] { core->open_transport(g); });
    lock.lock();

    auto deadline = Core::Clock::now() + std::chrono::milliseconds(core->options.open_timeout_ms);
    bool namespace_deadline = false;
    while (!core->attempt_done) {
        // Once the handshake has started, the opening deadline is swapped, one time, for one
        // counted from the handshake's start. For example, with a 5000 ms opening limit, a 1000 ms
        // namespace wait and a handshake at 300 ms, the wait ends at 1300 ms.
        if (!namespace_deadline && core->gen == g && core->handshake_started) {
            deadline = core->handshake_started_at + std::chrono::milliseconds(core->options.namespace_wait_ms);
            namespace_deadline = true;
        }
        // Any wake before the deadline goes back to the top to look at the state again, which also
        // covers spurious wakes.
        if (core->cv.wait_until(lock, deadline) != std::cv_status::timeout || core->attempt_done) continue;
        // Decided, but the handlers of an earlier connection still hold the handler thread.
        if (core->attempt_decided && core->attempt_gen == g) return core->decided_result;
        // The handshake began just as the opening deadline ran out: another round picks up the
        // namespace deadline instead of failing.
        if (!namespace_deadline && core->gen == g && core->handshake_started) continue;
        // Read before the state is reset below, since the reset would erase which phase timed out.
        const bool waiting_for_namespace = core->gen == g && core->state == State::Handshaking;
        // If gen has moved on, disconnect() or the destructor has already taken over, and the
        // state is no longer this attempt's to change.
        if (core->gen == g) {
            core->state = State::Idle;
            ++core->gen;
        }
        lock.unlock();
        core->post([core, g] { core->close_transport(g, false); });
        if (waiting_for_namespace)
            return {false, Failure::NamespaceTimeout, "One or more namespaces failed to connect: "};
        return {false, Failure::Transport, "Timed out opening the connection"};
    }
    return core->attempt_result;
}

// Takes the connection out of use under m first, then closes the transport on the socket thread,
// then reports to the handler on the calling thread. When Idle it does nothing, so repeated calls
// report once.
void SocketIOClient::disconnect() {
    auto core = core_;
    State was;
    std::uint64_t g;
    {
        std::lock_guard<std::mutex> lock(core->m);
        was = core->state;
        // The old number is kept before gen is raised, because the queued events and the transport
        // to close are tagged with it.
        g = core->gen;
        if (was == State::Idle) return;
        core->state = State::Idle;
        ++core->gen;
        core->is_connected = false;
        core->live_wire.reset();
        core->sid.clear();
        if (!core->attempt_done) {
            core->attempt_done = true;
            core->attempt_result = ConnectResult{false, Failure::Transport, "client disconnect"};
        }
    }
    core->cv.notify_all();
    // Its disconnect is reported below, now: what it still had queued for the
    // handlers would come after it.
    core->handler_thread->discard_group(g);
    // An attempt that never reached Connected has no namespace to leave, so its transport is
    // closed without a disconnect packet.
    const bool send_disconnect = was == State::Connected;
    if (core->on_thread()) {
        core->close_transport(g, send_disconnect);
    } else {
        // Shared with the posted task, because the wait below is bounded: if it runs out, the task
        // can still set the promise after this function has returned.
        auto done = std::make_shared<std::promise<void>>();
        auto closed = done->get_future();
        core->post([core, g, send_disconnect, done] {
            core->close_transport(g, send_disconnect);
            done->set_value();
        });
        closed.wait_for(std::chrono::milliseconds(core->options.close_wait_ms));
    }
    // Only an established connection reports a disconnect; an abandoned attempt shows up as the
    // result of connect(). m is not held here, so the handler may call back into the client.
    if (was != State::Connected) return;
    if (auto h = core->handler_table(); h->disconnect)
        guarded("socketio disconnect handler", [&] { h->disconnect("client disconnect"); });
}

bool SocketIOClient::connected() const {
    return core_->is_connected;
}

std::string SocketIOClient::sid() const {
    std::lock_guard<std::mutex> lock(core_->m);
    return core_->sid;
}

bool SocketIOClient::emit_event(std::string_view event, const Json* payload, std::string* error) {
    // An early check that saves encoding the payload. enqueue_frame() checks again under m, as the
    // connection may go away in between.
    if (!core_->is_connected) {
        if (error) *error = kNotConnected;
        return false;
    }
    // Encoding happens on the caller's thread; the socket thread only writes.
    return core_->enqueue_frame(0, socketio::event_frame("/", event, payload), error);
}

bool SocketIOClient::on_receive_thread() const {
    return core_->on_own_thread();
}

std::string SocketIOClient::engineio_url(const std::string& url, const std::string& path) {
    std::string scheme;
    std::string rest = url;
    const auto sep = url.find("://");
    if (sep != std::string::npos) {
        scheme = ascii_lower(url.substr(0, sep));
        rest = url.substr(sep + 3);
    }
    // The fragment goes first, since it follows the query and would otherwise end up inside it.
    const auto fragment = rest.find('#');
    if (fragment != std::string::npos) rest.erase(fragment);
    std::string query;
    const auto q = rest.find('?');
    if (q != std::string::npos) {
        query = rest.substr(q + 1);
        rest.erase(q);
    }
    // With no slash, find() returns npos and the whole rest is taken as the host part.
    const std::string netloc = rest.substr(0, rest.find('/'));
    std::string clean_path = path;
    while (!clean_path.empty() && clean_path.front() == '/') clean_path.erase(0, 1);
    while (!clean_path.empty() && clean_path.back() == '/') clean_path.pop_back();
    const bool secure = scheme == "https" || scheme == "wss";
    std::string out = secure ? "wss://" : "ws://";
    out += netloc;
    out += "/";
    if (!clean_path.empty()) out += clean_path + "/";
    out += "?";
    if (!query.empty()) out += query + "&";
    out += "EIO=4&transport=websocket";
    return out;
}

}  // namespace stelvane
