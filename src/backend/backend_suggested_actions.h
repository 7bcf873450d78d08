#pragma once
// Suggested-action cards: received with nba:received, queued in the card
// display queue, shown on the island one at a time and acknowledged to the
// backend (nba:acknowledged) when their display begins, never at reception.
//
// A card is acknowledged and counted as shown only when it can really reach
// the island: while the interview runs, the client holds the island idle or
// the connection is down, the display leaves no trace, so the backend's
// resend shows the card later.
//
// _on_nba runs on the handler thread; the display on the queue's timer
// thread; the marquee acknowledgement on the UI thread. The queue's timers
// hold the queue's own state and reach the client only through a weak
// reference, so a client gone at logout with cards pending is left alone.
#include <memory>
#include <mutex>
#include <string>

#include "backend/nba_display_queue.h"
#include "base/json.h"

namespace stelvane {

class BackendClientCore;

class BackendSuggestedActions final {
public:
    explicit BackendSuggestedActions(BackendClientCore& core);
    BackendSuggestedActions(const BackendSuggestedActions&) = delete;
    BackendSuggestedActions& operator=(const BackendSuggestedActions&) = delete;

    void _on_nba(const Json& data);
    // The queue's start callback: shows one card and returns its display time.
    NBADisplayOutcome _display_nba(const Json& payload);
    void _acknowledge_nba(const std::string& nba_id, const std::string& stream_id);
    void acknowledge_current_marquee_nba();

    NBADisplayQueue& _nba_display_queue() { return queue_; }

private:
    // The client's island gates and connection: false when the card could not be seen.
    bool island_can_show() const;
    void stop_category_watchdog();

    struct ClientRef {
        std::mutex m;
        std::weak_ptr<BackendClientCore> client;
    };
    BackendClientCore& core_;
    std::shared_ptr<ClientRef> ref_;
    NBADisplayQueue queue_;
};

}  // namespace stelvane
