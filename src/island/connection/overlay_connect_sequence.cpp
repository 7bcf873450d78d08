#include "island/connection/overlay_connect_sequence.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "backend/backend_client_core.h"
#include "backend/simple_websocket_client.h"
#include "base/guard.h"
#include "base/log.h"
#include "island/connection/island_connection_host.h"
#include "island/page/island_event_queue.h"

namespace stelvane {

namespace {

// Written by the worker, read by the polls: ok is stored before done is
// released, so a poll that has acquired done sees the right ok.
struct AttemptRecord {
    std::atomic<bool> done{false};
    std::atomic<bool> ok{false};
};

std::vector<int> whole_seconds(const std::vector<double>& delays) {
    std::vector<int> out;
    for (double d : delays) out.push_back(static_cast<int>(std::trunc(d)));
    return out;
}

std::string number_text(int n) {
    return std::to_string(n);
}

}  // namespace

OverlayConnectSequence& OverlayConnectSequence::of(IslandConnectionHost& host) {
    return host.connect_sequence();
}

OverlayConnectSequence::OverlayConnectSequence(IslandConnectionHost& host, double retry_scale)
    : QObject(nullptr), host_(host), retry_scale_(retry_scale > 0 ? retry_scale : 1.0) {}

bool OverlayConnectSequence::active() const {
    return host_.ws_connect_sequence_active();
}

void OverlayConnectSequence::set_active(bool on) {
    // Read by the client's monitor thread, which holds back its own prompt meanwhile.
    host_.set_ws_connect_sequence_active(on);
}

bool OverlayConnectSequence::_start_ws_connect_sequence(const std::string& origin_label,
                                                        std::function<void()> on_exhausted, bool supersede) {
    SimpleWebSocketClient* client = host_.ws_client();
    if (!client) {
        print_line("[WEBVIEW] ❌ No hay cliente WS para iniciar secuencia: " + origin_label);
        return false;
    }
    if (active()) {
        if (!supersede) {
            print_line("[WEBVIEW] ⏭️ Ya hay una secuencia de conexión activa: " + origin_label);
            return false;
        }
        _abort_ws_connect_sequence("reemplazada por " + origin_label);
    }
    auto s = std::make_shared<Sequence>();
    s->label = origin_label;
    s->on_exhausted = std::move(on_exhausted);
    s->gen = generation_;
    if (delays_override_) {
        s->retry_delays = whole_seconds(*delays_override_);
    } else {
        const auto& schedule = BackendClientCore::TRANSPORT_ERROR_RETRY_DELAYS;
        s->retry_delays.assign(schedule.begin(), schedule.end());
    }
    failed_attempts_ = 0;
    set_active(true);
    attempt(s, 1);
    return true;
}

void OverlayConnectSequence::_abort_ws_connect_sequence(const std::string& reason) {
    ++generation_;
    set_active(false);
    if (!reason.empty()) print_line("[WEBVIEW] ⏹️ Secuencia WS cancelada: " + reason);
}

void OverlayConnectSequence::finish(const Sequence& s) {
    // The flag of a stale sequence belongs to the newer one.
    if (!stale(s)) set_active(false);
}

void OverlayConnectSequence::attempt(const SequencePtr& s, int k) {
    if (stale(*s)) return;
    SimpleWebSocketClient* client = host_.ws_client();
    if (!client) {
        print_line("[WEBVIEW] 🔐 " + s->label + " cancelada: cliente WS ya no existe");
        finish(*s);
        return;
    }
    if (client->core().connection().session_invalidated_flag()) {
        print_line("[WEBVIEW] 🔐 " + s->label + " cancelada: sesión inválida");
        finish(*s);
        return;
    }
    const bool was_connected = client->core().connection().connected();
    // A connected client has nothing to wait for: the island keeps its state.
    if (!was_connected) host_.inject_island_event("set-reconnecting");
    QPointer<OverlayConnectSequence> self(this);
    _run_ws_connect_async(
        client->shared_core(),
        [self, s, k, was_connected](bool ok) {
            if (self) self->on_result(s, k, ok, was_connected);
        },
        s->gen);
}

void OverlayConnectSequence::on_result(const SequencePtr& s, int k, bool ok, bool was_connected) {
    if (stale(*s)) return;
    SimpleWebSocketClient* client = host_.ws_client();
    if (!client) {
        finish(*s);
        return;
    }
    if (ok) {
        print_line("[WEBVIEW] ✅ " + s->label + " exitosa (intento " + number_text(k) + ")");
        finish(*s);
        client->start_monitoring();
        // A client that was connected all along has no connect to report, so
        // nothing would answer a "connecting" announced before (a reloaded
        // page, a reconnect asked while connected): the island gets its last
        // state again, and the backend is asked for the current one.
        if (was_connected) {
            host_.event_queue().replay_last_state();
            client->request_status();
        }
        return;
    }
    const int delays = static_cast<int>(s->retry_delays.size());
    if (k > delays) {
        print_line("[WEBVIEW] ⚠️ " + s->label + " agotó los reintentos configurados");
        finish(*s);
        if (s->on_exhausted) s->on_exhausted();
        return;
    }
    const int d = s->retry_delays[static_cast<std::size_t>(k - 1)];
    failed_attempts_ = k;
    print_line("[WEBVIEW] ⚠️ Intento " + number_text(k) + " fallido, reintentando en " + number_text(d) + "s...");
    host_.inject_island_event("set-reconnecting");
    const int wait_ms = static_cast<int>(std::llround(d * 1000.0 * retry_scale_));
    // Precise: a coarse timer may fire up to 5 % early, and the wait is the schedule's promise.
    QTimer::singleShot(std::max(0, wait_ms), Qt::PreciseTimer, this,
                       [this, s, k] { guarded("connect sequence retry", [&] { attempt(s, k + 1); }); });
}

void OverlayConnectSequence::_run_ws_connect_async(std::shared_ptr<BackendClientCore> client,
                                                   std::function<void(bool)> on_complete,
                                                   std::optional<std::uint64_t> seq_gen) {
    auto record = std::make_shared<AttemptRecord>();
    // Detached: it cannot be cancelled, must never hold up the process's
    // exit, and after an abort its result is simply never read. It holds the
    // client's core, so a client let go in the meantime stays valid for it.
    std::thread([client, record] {
        bool ok = false;
        try {
            ok = client && client->connector().connect();
        } catch (...) {
            print_line("[WEBVIEW] ❌ Error en conexión asíncrona WS: " + current_exception_message());
            ok = false;
        }
        record->ok.store(ok, std::memory_order_relaxed);
        record->done.store(true, std::memory_order_release);
    }).detach();

    // The polls run on the UI thread; each re-arms itself until the worker is done.
    auto poll = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weak_poll = poll;
    QPointer<OverlayConnectSequence> self(this);
    *poll = [self, record, seq_gen, on_complete = std::move(on_complete), weak_poll]() {
        if (!self) return;
        if (seq_gen && *seq_gen != self->generation_) return;
        if (!record->done.load(std::memory_order_acquire)) {
            if (auto next = weak_poll.lock()) {
                QTimer::singleShot(POLL_INTERVAL_MS, self, [next] { guarded("connect poll", *next); });
            }
            return;
        }
        const bool ok = record->ok.load(std::memory_order_relaxed);
        on_complete(ok);
    };
    QTimer::singleShot(0, this, [poll] { guarded("connect poll", *poll); });
}

}  // namespace stelvane
