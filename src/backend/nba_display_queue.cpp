// The card display queue. One re-entrant lock guards the state; the start
// callback runs outside it, on the timer's thread.
#include "backend/nba_display_queue.h"

// pthread names the worker thread for debuggers; POSIX systems only, as this port.
#include <pthread.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <thread>

#include "base/guard.h"
#include "base/log.h"
#include "base/py_values.h"
#include "base/text.h"

namespace stelvane {

namespace {

// Steady clock, so changing the system's time of day neither delays a waiting card nor releases it
// early. Only differences between two readings mean anything.
double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A timer interval: not negative, not NaN, and never beyond the cap, so that
// an absurd value from outside cannot overflow a wait.
double timer_seconds(double seconds) {
    // Written as a negated comparison because NaN fails every comparison and so lands here too. -3
    // gives 0, 5 gives 5, and positive infinity is held to 86400.
    if (!(seconds > 0.0)) return 0.0;
    return std::min(seconds, NBADisplayQueue::MAX_TIMER_SECONDS);
}

// Null, false, zero and empty text mean no delay. Numeric text such as "2.5" is converted; lists
// and objects that are not empty throw, as does text that is no number.
double delay_value(const Json& delay) {
    if (!py_truthy(delay)) return 0.0;
    if (delay.is_boolean() || delay.is_number() || delay.is_string()) {
        if (auto v = py_float(delay)) return timer_seconds(*v);
    }
    throw std::invalid_argument("could not convert delay to float: " + py_repr(delay));
}

// The timer object and its detached thread share only the Shared block, which each keeps alive for
// itself. Dropping the object without cancel() therefore does not stop the thread: the callback
// still runs.
class DaemonTimer final : public NBATimer {
public:
    DaemonTimer(double delay_seconds, std::function<void()> callback)
        : delay_(timer_seconds(delay_seconds)), callback_(std::move(callback)), shared_(std::make_shared<Shared>()) {}

    void start() override {
        std::function<void()> callback;
        {
            std::lock_guard<std::mutex> lock(shared_->m);
            // A second start is ignored, and a cancel that came before the start wins: no thread
            // is created.
            if (started_ || shared_->cancelled) return;
            started_ = true;
            // The thread owns the callback from now on; the timer object keeps
            // nothing that could hold the callback's captures alive.
            callback = std::move(callback_);
            // A moved-from std::function has no specified content, so it is emptied explicitly.
            // The queue's callbacks hold the core, which holds this timer; keeping one here would
            // close an ownership cycle.
            callback_ = nullptr;
        }
        // The cap applied in the constructor keeps this cast in range: 86400 seconds are 8.64e13
        // nanoseconds, far below the 64-bit limit.
        const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(delay_));
        std::thread([shared = shared_, wait, callback = std::move(callback)]() mutable {
            pthread_setname_np(pthread_self(), "nba-timer");
            {
                std::unique_lock<std::mutex> lock(shared->m);
                // The predicate covers spurious wake-ups and a cancel that arrives before the
                // thread begins to wait, whose notification would otherwise be lost.
                shared->cv.wait_for(lock, wait, [&] { return shared->cancelled; });
                if (shared->cancelled) return;
                shared->fired = true;
            }
            guarded("card display timer", callback);
        }).detach();
    }

    void cancel() override {
        {
            std::lock_guard<std::mutex> lock(shared_->m);
            // Too late once the thread has passed its own check: the callback then still runs,
            // which is why the queue also compares generations.
            shared_->cancelled = true;
            callback_ = nullptr;
        }
        shared_->cv.notify_all();
    }

private:
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool cancelled = false;
        bool fired = false;
    };
    const double delay_;
    std::function<void()> callback_;
    bool started_ = false;
    std::shared_ptr<Shared> shared_;
};

}  // namespace

std::shared_ptr<NBATimer> _daemon_timer(double delay_seconds, std::function<void()> callback) {
    return std::make_shared<DaemonTimer>(delay_seconds, std::move(callback));
}

// Moves in a loop: schedule_locked arms a timer, start_next shows the front card, finish_active
// frees the place and schedules again. At most one timer is armed and one card active at a time.
// Methods ending in _locked expect the caller to hold m; timer callbacks hold the core by
// shared_ptr, so it outlives the queue object while they are pending.
struct NBADisplayQueue::Core final : std::enable_shared_from_this<Core> {
    struct Record {
        std::string id;
        Json payload;
        double available_at = 0.0;
    };

    OnStart on_start;
    Clock clock;
    NBATimerFactory timer_factory;
    double handoff_gap_seconds = 0.25;
    std::size_t remembered_ids = 512;
    std::size_t max_pending = 20;

    mutable std::recursive_mutex m;
    std::deque<Record> pending;
    // Each set answers the lookup, and the deque beside it keeps the order of arrival for evicting
    // the oldest id. The two must change together.
    std::set<std::string> known_ids;
    std::deque<std::string> known_order;
    std::set<std::string> displayed_ids;
    std::deque<std::string> displayed_order;
    std::optional<Record> active;
    std::shared_ptr<NBATimer> timer;
    // Raised by clear(). Callbacks carry the value they were armed with and do nothing once it
    // differs.
    std::uint64_t generation = 0;
    long long dropped_unlogged = 0;
    bool flooded = false;  // cards were dropped since the queue last ran empty
    std::optional<double> last_drop_log_at;
    std::string last_dropped_id;

    // Drops the oldest waiting cards down to the bound (lock held).
    void bound_locked() {
        // With a bound of 20, the 21st waiting card pushes out the front one, not itself.
        while (pending.size() > max_pending) {
            last_dropped_id = pending.front().id;
            pending.pop_front();
            ++dropped_unlogged;
            flooded = true;
        }
        if (dropped_unlogged == 0) return;
        const double now = clock();
        // The first drop is logged at once. Drops 3 seconds later only raise the counter, which
        // the next line written reports as a sum.
        if (last_drop_log_at && now - *last_drop_log_at < NBADisplayQueue::DROP_LOG_INTERVAL_SECONDS) return;
        log_dropped_locked(now);
    }

    void log_dropped_locked(double now) {
        if (dropped_unlogged == 0) return;
        log_warning("[NBA_QUEUE] Cola de tarjetas llena (%s en espera): %s tarjetas antiguas descartadas, la última %s",
                    {Json(static_cast<long long>(pending.size())), Json(dropped_unlogged), Json(last_dropped_id)});
        dropped_unlogged = 0;
        last_drop_log_at = now;
    }

    // Expects an id not yet known: a second copy in the order deque would let the first one's
    // eviction erase an id still listed.
    void remember_id_locked(const std::string& id) {
        known_ids.insert(id);
        known_order.push_back(id);
        while (known_order.size() > remembered_ids) {
            known_ids.erase(known_order.front());
            known_order.pop_front();
        }
    }

    void remember_displayed_locked(const std::string& id) {
        if (displayed_ids.count(id)) return;
        displayed_ids.insert(id);
        displayed_order.push_back(id);
        while (displayed_order.size() > remembered_ids) {
            displayed_ids.erase(displayed_order.front());
            displayed_order.pop_front();
        }
    }

    // A card that never reached the island leaves no trace in either memory.
    void forget_locked(const std::string& id) {
        if (known_ids.erase(id))
            known_order.erase(std::remove(known_order.begin(), known_order.end(), id), known_order.end());
        if (displayed_ids.erase(id))
            displayed_order.erase(std::remove(displayed_order.begin(), displayed_order.end(), id),
                                  displayed_order.end());
    }

    void arm_locked(double delay, std::function<void()> callback) {
        timer = timer_factory(timer_seconds(delay), std::move(callback));
        if (timer) timer->start();
    }

    void schedule_locked() {
        // A card on display or an armed timer will lead back here by itself, so arming another
        // would start two cards at once.
        if (active || timer || pending.empty()) return;
        const std::uint64_t gen = generation;
        // Only the front card counts: one behind it with a shorter delay still waits its turn.
        // Front available at 110 and clock at 104 gives a wait of 6.
        const double wait = std::max(0.0, pending.front().available_at - clock());
        arm_locked(wait, [self = shared_from_this(), gen] { self->start_next(gen); });
    }

    void start_next(std::uint64_t gen) {
        Record record;
        bool trim = false;
        {
            std::lock_guard<std::recursive_mutex> lock(m);
            if (gen != generation) return;
            timer.reset();
            if (active || pending.empty()) return schedule_locked();
            // The timer may have been armed for a front card that a full queue has since dropped.
            // The new front can be due later, so the rest of its wait is armed instead.
            if (pending.front().available_at - clock() > 0) return schedule_locked();
            log_dropped_locked(clock());
            record = std::move(pending.front());
            pending.pop_front();
            // A flood's backlog gives its memory back once it has drained:
            // the queue's own and what the allocator kept of the flood's
            // payloads (glibc holds freed memory of every thread's arena).
            if (pending.empty()) {
                std::deque<Record>().swap(pending);
                trim = flooded;
                flooded = false;
            }
            // Set before the lock is released: a card enqueued while on_start runs then finds the
            // place taken and arms nothing.
            active = record;
            remember_displayed_locked(record.id);
        }
#if defined(__GLIBC__)
        if (trim) malloc_trim(0);  // outside the lock: it walks every arena
#endif
        NBADisplayOutcome outcome;
        std::exception_ptr failure;
        try {
            outcome = on_start(record.payload);
        } catch (...) {
            // A throwing callback counts as shown for 0 seconds: the id stays remembered, and the
            // next card may follow after the gap alone.
            failure = std::current_exception();
            outcome = NBADisplayOutcome{};
        }
        {
            std::lock_guard<std::recursive_mutex> lock(m);
            // The queue may have been cleared while on_start ran; arming a timer now would bring
            // the old round back.
            if (gen != generation) return;
            if (!failure && !outcome.shown) forget_locked(record.id);
            const double duration = timer_seconds(outcome.seconds);
            arm_locked(duration + handoff_gap_seconds,
                       [self = shared_from_this(), gen, id = record.id] { self->finish_active(gen, id); });
        }
        // Rethrown only after the finishing timer is armed, so one failing card does not stall
        // those behind it.
        if (failure) std::rethrow_exception(failure);
    }

    void finish_active(std::uint64_t gen, const std::string& id) {
        std::lock_guard<std::recursive_mutex> lock(m);
        if (gen != generation) return;
        timer.reset();
        if (active && active->id == id) active.reset();
        schedule_locked();
    }

    void clear() {
        std::shared_ptr<NBATimer> old;
        {
            std::lock_guard<std::recursive_mutex> lock(m);
            ++generation;
            // Moved to a variable outside the lock's scope, so this reference to the timer is
            // released after the lock.
            old = std::move(timer);
            timer.reset();
            std::deque<Record>().swap(pending);
            active.reset();
            // The displayed ids stay: a card already shown is still refused after a clear, while
            // one that was only waiting can be received again.
            known_ids.clear();
            known_order.clear();
            if (old) old->cancel();
        }
    }
};

NBADisplayQueue::NBADisplayQueue(OnStart on_start, Clock clock, NBATimerFactory timer_factory,
                                 double handoff_gap_seconds, long long remembered_ids, long long max_pending)
    : core_(std::make_shared<Core>()) {
    core_->on_start = std::move(on_start);
    core_->clock = clock ? std::move(clock) : Clock(monotonic_seconds);
    core_->timer_factory = timer_factory ? std::move(timer_factory) : NBATimerFactory(_daemon_timer);
    core_->handoff_gap_seconds = std::isfinite(handoff_gap_seconds) ? std::max(0.0, handoff_gap_seconds) : 0.0;
    // At least one of each: a memory of 0 would forget an id as soon as it is stored, and a bound
    // of 0 would drop each card on arrival.
    core_->remembered_ids = static_cast<std::size_t>(std::max<long long>(1, remembered_ids));
    core_->max_pending = static_cast<std::size_t>(std::max<long long>(1, max_pending));
}

NBADisplayQueue::~NBADisplayQueue() {
    core_->clear();
}

std::string NBADisplayQueue::card_id(const Json& payload) {
    if (!payload.is_object()) return std::string();
    auto it = payload.find("id");
    if (it == payload.end() || !py_truthy(*it)) return std::string();
    // The number 7 and the text " 7 " give the same id, "7". An id of blanks alone ends up empty,
    // which enqueue refuses.
    return py_strip(it->is_string() ? it->get<std::string>() : py_str(*it));
}

bool NBADisplayQueue::enqueue(const Json& payload, const Json& delay_seconds) {
    Json copy = payload.is_object() ? payload : Json::object();
    const std::string id = card_id(copy);
    if (id.empty() || id == "N/A") return false;
    std::lock_guard<std::recursive_mutex> lock(core_->m);
    if (core_->known_ids.count(id) || core_->displayed_ids.count(id)) return false;
    // Read before the id is remembered: a card refused for its delay must not
    // make every later copy of it a duplicate.
    const double delay = delay_value(delay_seconds);
    core_->remember_id_locked(id);
    // The delay counts from receipt, not from the previous card's end: received at 100 with delay
    // 5, the card is due at 105 even if another is still up then.
    core_->pending.push_back(Core::Record{id, std::move(copy), core_->clock() + delay});
    core_->bound_locked();
    core_->schedule_locked();
    return true;
}

void NBADisplayQueue::clear() {
    core_->clear();
}

int NBADisplayQueue::pending_count() const {
    // The card on display is not counted; it left the deque when it started.
    std::lock_guard<std::recursive_mutex> lock(core_->m);
    return static_cast<int>(core_->pending.size());
}

std::optional<std::string> NBADisplayQueue::active_id() const {
    std::lock_guard<std::recursive_mutex> lock(core_->m);
    // Stays set through the display time and the hand-off gap, until the finishing timer runs or
    // the queue is cleared.
    if (!core_->active) return std::nullopt;
    return core_->active->id;
}

}  // namespace stelvane
