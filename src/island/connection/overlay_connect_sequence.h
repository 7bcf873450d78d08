#pragma once
// The island's non-blocking connect sequence. The backend client's connect
// blocks for its token check, probe and handshake, so each attempt runs it on
// a worker thread while the UI thread polls for the result; a failed attempt
// is retried after the next wait of the client's schedule (3, 10, 30, 60 s).
// A generation number makes every poll, timer and result of an aborted or
// superseded sequence do nothing. Everything here runs on the UI thread
// except the attempt's worker, which touches only the client's shared core.
#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace stelvane {

class BackendClientCore;
class IslandConnectionHost;

class OverlayConnectSequence final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlayConnectSequence)

public:
    static constexpr int POLL_INTERVAL_MS = 100;

    // The overlay's own sequence, as its connection host holds it.
    static OverlayConnectSequence& of(IslandConnectionHost& host);

    // retry_scale: real seconds per second of the retry waits (tests run the schedule scaled).
    OverlayConnectSequence(IslandConnectionHost& host, double retry_scale);

    // True when a sequence was started (its first attempt is then under way).
    bool _start_ws_connect_sequence(const std::string& origin_label, std::function<void()> on_exhausted,
                                    bool supersede = false);
    void _abort_ws_connect_sequence(const std::string& reason = "");
    // One attempt: the client's connect on a worker, its flag handed to
    // on_complete once. With seq_gen, the polls stop as soon as that
    // generation is no longer the current one.
    void _run_ws_connect_async(std::shared_ptr<BackendClientCore> client, std::function<void(bool)> on_complete,
                               std::optional<std::uint64_t> seq_gen = std::nullopt);

    std::uint64_t generation() const { return generation_; }
    bool active() const;
    // The attempts of the latest sequence that failed and are waited out
    // (not those of a sequence superseded meanwhile).
    int failed_attempts() const { return failed_attempts_; }
    // The waits a sequence started from now on uses in place of the client's
    // schedule (whole seconds are taken, as the client's are); nullopt restores it.
    void set_retry_delays(std::optional<std::vector<double>> delays) { delays_override_ = std::move(delays); }

private:
    struct Sequence {
        std::string label;
        std::function<void()> on_exhausted;
        std::uint64_t gen = 0;
        std::vector<int> retry_delays;
    };
    using SequencePtr = std::shared_ptr<const Sequence>;

    bool stale(const Sequence& s) const { return s.gen != generation_; }
    void finish(const Sequence& s);
    void attempt(const SequencePtr& s, int k);
    // was_connected: the client was connected before the attempt announced itself.
    void on_result(const SequencePtr& s, int k, bool ok, bool was_connected);
    void set_active(bool on);

    IslandConnectionHost& host_;
    const double retry_scale_;
    std::uint64_t generation_ = 0;
    int failed_attempts_ = 0;
    std::optional<std::vector<double>> delays_override_;
};

}  // namespace stelvane
