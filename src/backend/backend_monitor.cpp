// The monitor thread: heartbeats, viewer syncs and dashboard pushes while
// connected; the automatic reconnection schedule after a transient loss; the
// wait for the backend after any other loss.
#include "backend/backend_monitor.h"

// pthread names the worker thread for debuggers; POSIX systems only, as this port.
#include <pthread.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "backend/backend_client_core.h"
#include "backend/backend_event_handlers.h"
#include "backend/backend_view.h"
#include "backend/local_clock_text.h"
#include "backend/simple_websocket_client.h"
#include "base/guard.h"
#include "base/log.h"

namespace stelvane {

namespace {

// Heartbeats go out on whole passes, so the threshold is rounded up: one pass gives 1 * 20 = 20,
// below 30, and the second gives 40, so a heartbeat leaves on every second connected pass, about
// 40 seconds apart.
constexpr double kTickSeconds = 20;
constexpr int kHeartbeatThresholdSeconds = 30;
constexpr double kWaitSeconds = 10;

}  // namespace

BackendMonitor::BackendMonitor(BackendClientCore& core) : core_(core) {}

void BackendMonitor::start_monitoring() {
    // The exchange makes a repeated start a no-op while monitoring is on, so callers need not
    // check first.
    if (monitoring_.exchange(true)) return;
    std::uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(monitor_m_);
        // The flag alone could not end an old loop: after a quick stop and start it reads true
        // again. The new number tells the old loop that it has been replaced.
        generation = ++monitor_generation_;
    }
    // A loop of an earlier start that is still waiting ends now.
    monitor_cv_.notify_all();
    // Taking shared_from_this() requires the core to be owned by a shared_ptr already; the
    // captured pointer keeps it alive until the loop returns.
    std::thread([self = core_.shared_from_this(), generation] {
        pthread_setname_np(pthread_self(), "ws-monitor");
        guarded("monitor thread", [&] { self->monitor()._monitor_loop(generation); });
    }).detach();
    log_info("[WS_CLIENT] Monitor iniciado");
}

void BackendMonitor::stop_monitoring() {
    end_monitoring();
    log_info("[WS_CLIENT] Monitor detenido");
}

// The generation moves on as well as the flag being cleared, so a loop still queued behind an
// earlier one in _monitor_loop() also leaves without doing a pass.
void BackendMonitor::retire_monitor() {
    {
        std::lock_guard<std::mutex> lock(monitor_m_);
        ++monitor_generation_;
    }
    end_monitoring();
}

void BackendMonitor::end_monitoring() {
    monitoring_ = false;
    // Taking the lock orders the store before a waiting loop re-checks it.
    { std::lock_guard<std::mutex> lock(monitor_m_); }
    monitor_cv_.notify_all();
}

bool BackendMonitor::monitor_loop_running() const {
    std::lock_guard<std::mutex> lock(monitor_m_);
    return monitor_loop_running_;
}

bool BackendMonitor::monitor_should_run(std::uint64_t generation) const {
    std::lock_guard<std::mutex> lock(monitor_m_);
    return monitoring_ && generation == monitor_generation_;
}

bool BackendMonitor::monitor_wait(double seconds, std::uint64_t generation) {
    const auto real = core_.real_duration(seconds);
    std::unique_lock<std::mutex> lock(monitor_m_);
    // Tests the members directly because monitor_m_ is already held here; calling
    // monitor_should_run() would lock the same non-recursive mutex a second time. As a predicate
    // it also covers spurious wake-ups.
    auto ended = [&] { return !monitoring_ || generation != monitor_generation_; };
    monitor_cv_.wait_for(lock, real, ended);
    return !ended();
}

void BackendMonitor::_monitor_loop(std::uint64_t generation) {
    {
        std::unique_lock<std::mutex> lock(monitor_m_);
        // The loop of an earlier start may still be inside a network call;
        // it ends as soon as that returns.
        monitor_cv_.wait(lock, [&] { return !monitor_loop_running_ || generation != monitor_generation_; });
        if (generation != monitor_generation_) return;
        monitor_loop_running_ = true;
    }
    monitor_thread_.set(std::this_thread::get_id());
    // Clears the running flag on every way out of the loop, exceptions included. Without it, the
    // loop of a later start would wait forever. The notification comes after the lock is released
    // and wakes that waiting loop.
    struct Finished {
        BackendMonitor& c;
        ~Finished() {
            {
                std::lock_guard<std::mutex> lock(c.monitor_m_);
                c.monitor_loop_running_ = false;
            }
            c.monitor_cv_.notify_all();
        }
    } finished{*this};

    int tick = 0;  // lives as long as the loop: a loss does not reset it
    while (monitor_should_run(generation)) {
        // Zero means the next pass follows at once. It is what a pass leaves after a reconnection
        // step, which has either done its own waiting or has just connected.
        double pause = 0;
        try {
            monitor_iteration(generation, tick, pause);
        } catch (...) {
            log_exception("[WS_CLIENT] Error en monitor loop: %s", {Json(current_exception_message())});
            // A pass that throws may not have set a pause yet; without this one a lasting fault
            // would spin the loop.
            pause = kWaitSeconds;
        }
        if (pause > 0 && !monitor_wait(pause, generation)) break;
    }
}

void BackendMonitor::monitor_iteration(std::uint64_t generation, int& tick, double& pause) {
    auto h = core_.handlers();
    auto& state = core_.connection();
    auto& stream = core_.handler_state();
    auto& handoff = core_.handoff();
    if (core_.sio() && state.connected()) {
        if (const auto stream_id = stream.current_stream_id()) {
            const double t = core_.now();
            // The time of the last sync is stored after the sync call, so a sync that throws is
            // due again on the next pass.
            if (t - stream._last_viewers_sync_at() >= BackendClientCore::VIEWERS_SYNC_INTERVAL_SEC) {
                if (h) h->sync_viewers_for_stream(core_, *stream_id);
                stream.set_last_viewers_sync_at(t);
                if (h) h->_push_island_dashboard(core_, false);
            }
        }
        ++tick;
        if (tick * kTickSeconds >= kHeartbeatThresholdSeconds) {
            const Json payload = {{"timestamp", core_.now()}};
            std::string error;
            // The throw skips the reset of tick. After a failure at tick 2 the loop waits 10
            // seconds instead of 20, and the next connected pass counts 3 * 20 = 60, which is past
            // the threshold, so the heartbeat is tried again right away.
            if (!core_.emit_event("heartbeat", &payload, &error)) throw std::runtime_error(error);
            state.set_last_heartbeat(local_clock_text());
            tick = 0;
        }
        pause = kTickSeconds;
        return;
    }

    if (state.auto_reconnect_allowed()) {
        const int attempts = state.reconnect_attempts();
        if (attempts >= BackendClientCore::TRANSPORT_ERROR_RETRY_COUNT) {
            log_error("[WS_CLIENT] Reintentos automáticos agotados - conexión perdida");
            // Ends the schedule: with this off, later passes fall through to the wait for the
            // backend at the bottom. That path lifts the injection block again once the server
            // answers.
            state.set_auto_reconnect_allowed(false);
            handoff.set_island_block_injections(true);
            handoff._show_island_backend_reconnect("Reintentos agotados");
            // The stream is dropped only now, not at the first loss, so a reconnection within the
            // schedule keeps its stream and chat session. The owner is told with a null id.
            if (stream.current_stream_id()) {
                if (h) h->_reset_conversation_chat_for_stream(core_, std::string());
                stream.set_current_stream_id(std::nullopt);
                stream.set_conversation_session_id(std::nullopt);
                handoff.deliver([](SimpleWebSocketClient& c) { emit c.stream_id_changed(Json()); });
            }
            pause = kWaitSeconds;
            return;
        }
        // The counter holds attempts already made: 0 picks the first delay and is logged as
        // attempt 1.
        const int delay = BackendClientCore::TRANSPORT_ERROR_RETRY_DELAYS[std::min(
            attempts, BackendClientCore::TRANSPORT_ERROR_RETRY_COUNT - 1)];
        log_info("[WS_CLIENT] Monitor activo - reintento en %ds (intento %d/%d)...",
                 {Json(delay), Json(attempts + 1), Json(BackendClientCore::TRANSPORT_ERROR_RETRY_COUNT)});
        // A stop during the wait skips the attempt.
        if (!monitor_wait(delay, generation)) return;
        // The connection may have come back by another route during the wait, so both conditions
        // are read again before an attempt is spent.
        if (!state.connected() && monitor_should_run(generation)) core_.reconnection()._attempt_reconnection();
        return;
    }

    // True means connected, and the next pass goes straight to the connected branch. An exception
    // from here reaches the loop's handler and costs one pause.
    if (core_.reconnection()._try_reconnect_when_backend_available()) return;
    auto view = core_.webview_ref();
    const bool sequence_running = view && view->ws_connect_sequence_active();
    // Shown once per loss, and not while the overlay is connecting by itself.
    if (!sequence_running && !handoff._reconnect_ui_shown())
        handoff._show_island_backend_reconnect("monitor_disconnected");
    log_info("[WS_CLIENT] Monitor activo - esperando backend (%s) o reconexión manual", {Json(state.host())});
    pause = kWaitSeconds;
}

}  // namespace stelvane
