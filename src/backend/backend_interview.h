#pragma once
// The onboarding interview: asking the backend to start it, passing each
// survey round into the island page, and putting the island back into its
// normal state when the interview completes or fails. While it runs the
// island shows only the interview's own events (the interview gates of the
// client and of the island queue read the client's flag).
//
// Handlers run on the client's handler thread; the start also on the UI
// thread (page and menu) and on the handler thread (a stream that went live).
#include <atomic>
#include <cstdint>
#include <string>

#include "base/json_fwd.h"

namespace stelvane {

class BackendClientCore;

class BackendInterview final {
public:
    explicit BackendInterview(BackendClientCore& core);
    BackendInterview(const BackendInterview&) = delete;
    BackendInterview& operator=(const BackendInterview&) = delete;

    // entry_point: "gear", "connect-dropdown" or "auto"; an empty stream id is not sent.
    bool _start_interview_wizard(const std::string& entry_point = "gear", const std::string& stream_id = "");
    void _on_interview_open(const Json& data);
    void _on_interview_round(const Json& data);
    void _on_interview_complete(const Json& data);
    void _on_interview_error(const Json& data);

    // The achievement pushed on completion.
    static Json achievement_payload(bool live);
    // The current UTC time as "YYYY-MM-DDTHH:MM:SS[.ffffff]Z" (microseconds only when not zero).
    static std::string utc_now_text(double epoch_seconds);

private:
    bool live() const;
    // The backend answered the start with which generation: any of its
    // interview events ends the wait of the start's guard.
    void answered();
    // Runs on the guard's thread when the backend left a start unanswered.
    void unanswered(std::uint64_t generation);
    // The island back in its normal state, the flag off, the streamer told.
    void give_island_back();
    void island(const std::string& event, const Json& payload);
    void island(const std::string& event);

    BackendClientCore& core_;
    std::atomic<std::uint64_t> start_generation_{0};
    std::atomic<bool> awaiting_answer_{false};
};

}  // namespace stelvane
