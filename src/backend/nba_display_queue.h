#pragma once
// The suggested-action card display queue: shows one card at a time, in the
// order received, each no earlier than its delay after receipt and only after
// the previous card's display time plus a short hand-off gap.
//
// Every operation may be called from any thread. enqueue never waits for a
// display: all waiting happens on timer threads. The state lives in a shared
// core that every armed timer holds, so a queue destroyed with timers pending
// (a client dropped at logout) never leaves a timer on freed memory.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/json.h"

namespace stelvane {

// A one-shot timer: start() arms it; a started timer that is not cancelled
// runs its callback exactly once after its delay; cancel() may come at any time.
class NBATimer {
public:
    virtual ~NBATimer() = default;
    virtual void start() = 0;
    virtual void cancel() = 0;
};

using NBATimerFactory = std::function<std::shared_ptr<NBATimer>(double delay_seconds, std::function<void()> callback)>;

// The default factory: the callback runs on a detached thread of its own
// after the delay; cancel() wakes that thread, which then ends at once.
std::shared_ptr<NBATimer> _daemon_timer(double delay_seconds, std::function<void()> callback);

// What the start callback reports of one card.
struct NBADisplayOutcome {
    double seconds = 0.0;  // how long the card stays up; a negative or non-finite value counts as 0
    // False when the card could not reach the island at all: it is then
    // forgotten, so that a later copy of it (the backend's resend) is shown.
    bool shown = true;
};

class NBADisplayQueue final {
public:
    using OnStart = std::function<NBADisplayOutcome(const Json& payload)>;
    using Clock = std::function<double()>;  // seconds

    // Delays and durations beyond this are held to it before they reach a timer.
    static constexpr double MAX_TIMER_SECONDS = 24.0 * 3600.0;
    // Cards waiting their turn. A card lasts seconds on screen, so a flood
    // would otherwise leave hours of stale suggestions behind; past this many
    // the oldest waiting card gives way to the new one.
    static constexpr long long DEFAULT_MAX_PENDING = 20;
    // A flood drops cards by the hundred a second: the drops are logged as
    // one line per this many seconds (and when the next card starts).
    static constexpr double DROP_LOG_INTERVAL_SECONDS = 10.0;

    explicit NBADisplayQueue(OnStart on_start, Clock clock = {}, NBATimerFactory timer_factory = {},
                             double handoff_gap_seconds = 0.25, long long remembered_ids = 512,
                             long long max_pending = DEFAULT_MAX_PENDING);
    // Clears: the armed timer is cancelled and nothing starts afterwards.
    ~NBADisplayQueue();
    NBADisplayQueue(const NBADisplayQueue&) = delete;
    NBADisplayQueue& operator=(const NBADisplayQueue&) = delete;

    // False for a card without a usable id or one already received or shown.
    // A full queue accepts the card and drops its oldest waiting one (still
    // remembered as received, so a copy of it is refused too).
    // A delay that is neither a number nor numeric text throws
    // std::invalid_argument before the id is remembered.
    bool enqueue(const Json& payload, const Json& delay_seconds = Json(0));
    void clear();
    int pending_count() const;
    std::optional<std::string> active_id() const;

    // The id of a payload as the queue reads it (trimmed text form of `id`).
    static std::string card_id(const Json& payload);

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace stelvane
