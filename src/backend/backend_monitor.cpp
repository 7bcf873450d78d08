// The monitor thread: heartbeats, viewer syncs and dashboard pushes while
// connected; the automatic reconnection schedule after a transient loss; the
// wait for the backend after any other loss.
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

namespace {

constexpr double kTickSeconds = 20;
constexpr int kHeartbeatThresholdSeconds = 30;
constexpr double kWaitSeconds = 10;
constexpr int kScheduleLength = static_cast<int>(BackendClientCore::TRANSPORT_ERROR_RETRY_DELAYS.size());

}  // namespace

void BackendClientCore::start_monitoring() {
    if (monitoring.exchange(true)) return;
    std::uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(monitor_m_);
        generation = ++monitor_generation_;
    }
    // A loop of an earlier start that is still waiting ends now.
    monitor_cv_.notify_all();
    std::thread([self = shared_from_this(), generation] {
        pthread_setname_np(pthread_self(), "ws-monitor");
        guarded("monitor thread", [&] { self->_monitor_loop(generation); });
    }).detach();
    log_info("[WS_CLIENT] Monitor iniciado");
}

void BackendClientCore::stop_monitoring() {
    end_monitoring();
    log_info("[WS_CLIENT] Monitor detenido");
}

void BackendClientCore::retire_monitor() {
    {
        std::lock_guard<std::mutex> lock(monitor_m_);
        ++monitor_generation_;
    }
    end_monitoring();
}

void BackendClientCore::end_monitoring() {
    monitoring = false;
    // Taking the lock orders the store before a waiting loop re-checks it.
    { std::lock_guard<std::mutex> lock(monitor_m_); }
    monitor_cv_.notify_all();
}

bool BackendClientCore::monitor_loop_running() const {
    std::lock_guard<std::mutex> lock(monitor_m_);
    return monitor_loop_running_;
}

bool BackendClientCore::monitor_should_run(std::uint64_t generation) const {
    std::lock_guard<std::mutex> lock(monitor_m_);
    return monitoring && generation == monitor_generation_;
}

bool BackendClientCore::monitor_wait(double seconds, std::uint64_t generation) {
    const auto real = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(seconds * environment_.time_scale));
    std::unique_lock<std::mutex> lock(monitor_m_);
    auto ended = [&] { return !monitoring || generation != monitor_generation_; };
    monitor_cv_.wait_for(lock, real, ended);
    return !ended();
}

void BackendClientCore::pause_for(double seconds) const {
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(seconds * environment_.time_scale)));
}

void BackendClientCore::_monitor_loop(std::uint64_t generation) {
    {
        std::unique_lock<std::mutex> lock(monitor_m_);
        // The loop of an earlier start may still be inside a network call;
        // it ends as soon as that returns.
        monitor_cv_.wait(lock, [&] { return !monitor_loop_running_ || generation != monitor_generation_; });
        if (generation != monitor_generation_) return;
        monitor_loop_running_ = true;
    }
    monitor_thread.set(std::this_thread::get_id());
    struct Finished {
        BackendClientCore& c;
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
        double pause = 0;
        try {
            monitor_iteration(generation, tick, pause);
        } catch (...) {
            log_exception("[WS_CLIENT] Error en monitor loop: %s", {Json(current_exception_message())});
            pause = kWaitSeconds;
        }
        if (pause > 0 && !monitor_wait(pause, generation)) break;
    }
}

void BackendClientCore::monitor_iteration(std::uint64_t generation, int& tick, double& pause) {
    auto h = handlers();
    if (sio() && connected) {
        if (const auto stream = current_stream_id.get()) {
            const double t = now();
            if (t - _last_viewers_sync_at >= VIEWERS_SYNC_INTERVAL_SEC) {
                if (h) h->sync_viewers_for_stream(*this, *stream);
                _last_viewers_sync_at = t;
                if (h) h->_push_island_dashboard(*this, false);
            }
        }
        ++tick;
        if (tick * kTickSeconds >= kHeartbeatThresholdSeconds) {
            const Json payload = {{"timestamp", now()}};
            std::string error;
            if (!emit_event("heartbeat", &payload, &error)) throw std::runtime_error(error);
            last_heartbeat.set(local_clock_text());
            tick = 0;
        }
        pause = kTickSeconds;
        return;
    }

    if (auto_reconnect_allowed) {
        const int attempts = reconnect_attempts;
        if (attempts >= kScheduleLength) {
            log_error("[WS_CLIENT] Reintentos automáticos agotados - conexión perdida");
            auto_reconnect_allowed = false;
            _island_block_injections = true;
            _show_island_backend_reconnect("Reintentos agotados");
            if (current_stream_id.get()) {
                if (h) h->_reset_conversation_chat_for_stream(*this, std::string());
                current_stream_id.set(std::nullopt);
                conversation_session_id.set(std::nullopt);
                deliver([](SimpleWebSocketClient& c) { emit c.stream_id_changed(Json()); });
            }
            pause = kWaitSeconds;
            return;
        }
        const int delay = TRANSPORT_ERROR_RETRY_DELAYS[std::min(attempts, kScheduleLength - 1)];
        log_info("[WS_CLIENT] Monitor activo - reintento en %ds (intento %d/%d)...",
                 {Json(delay), Json(attempts + 1), Json(kScheduleLength)});
        // A stop during the wait skips the attempt.
        if (!monitor_wait(delay, generation)) return;
        if (!connected && monitor_should_run(generation)) _attempt_reconnection();
        return;
    }

    if (_try_reconnect_when_backend_available()) return;
    auto view = webview_ref();
    const bool sequence_running = view && view->ws_connect_sequence_active();
    // Shown once per loss, and not while the overlay is connecting by itself.
    if (!sequence_running && !_reconnect_ui_shown) _show_island_backend_reconnect("monitor_disconnected");
    log_info("[WS_CLIENT] Monitor activo - esperando backend (%s) o reconexión manual", {Json(host)});
    pause = kWaitSeconds;
}
