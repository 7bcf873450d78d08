#pragma once
// The connection, reconnection and status fields of the backend client, and
// the rules that read only them: whether a loss is transient, the start-up
// switch for automatic reconnection, the reset of the attempt count.
//
// Flags and counters are atomics; texts and optionals are LockedValues read
// and written whole, so any thread may call any accessor.
#include <atomic>
#include <optional>
#include <string>

#include "base/locked_value.h"

namespace stelvane {

class BackendConnectionState final {
public:
    BackendConnectionState(std::optional<std::string> jwt_token, std::string host);
    BackendConnectionState(const BackendConnectionState&) = delete;
    BackendConnectionState& operator=(const BackendConnectionState&) = delete;

    // The backend token; the overlay replaces it after renewing the session.
    std::optional<std::string> jwt_token() const { return jwt_token_.get(); }
    void set_jwt_token(std::optional<std::string> token) { jwt_token_.set(std::move(token)); }
    bool has_token() const;
    const std::string& host() const { return host_; }

    bool connected() const { return connected_; }
    void set_connected(bool value) { connected_ = value; }
    bool has_connected_once() const { return has_connected_once_; }
    void set_has_connected_once(bool value) { has_connected_once_ = value; }
    bool auto_reconnect_allowed() const { return auto_reconnect_allowed_; }
    void set_auto_reconnect_allowed(bool value) { auto_reconnect_allowed_ = value; }

    int reconnect_attempts() const { return reconnect_attempts_; }
    void set_reconnect_attempts(int value) { reconnect_attempts_ = value; }
    // Counts one more attempt and returns the new count.
    int count_reconnect_attempt() { return ++reconnect_attempts_; }
    int transport_error_retry_count() const { return transport_error_retry_count_; }
    void set_transport_error_retry_count(int value) { transport_error_retry_count_ = value; }

    bool session_invalidated_flag() const { return session_invalidated_flag_; }
    // The overlay clears it once its session recovery succeeds.
    void set_session_invalidated_flag(bool value) { session_invalidated_flag_ = value; }
    // Sets the flag; true only for the caller that set it first.
    bool mark_session_invalidated() { return !session_invalidated_flag_.exchange(true); }

    bool _failure_dialog_emitted() const { return failure_dialog_emitted_; }
    // The overlay's retry prompt resets it.
    void set_failure_dialog_emitted(bool value) { failure_dialog_emitted_ = value; }
    // Sets the flag; true only for the caller that set it first.
    bool claim_failure_dialog() { return !failure_dialog_emitted_.exchange(true); }

    std::optional<std::string> last_error_message() const { return last_error_message_.get(); }
    void set_last_error_message(std::optional<std::string> text) { last_error_message_.set(std::move(text)); }
    std::optional<double> _last_error_time() const { return last_error_time_.get(); }
    void set_last_error_time(double at) { last_error_time_.set(at); }

    // Status figures.
    int nba_count() const { return nba_count_; }
    // Counts one more received card and returns the new count.
    int count_nba() { return ++nba_count_; }
    std::optional<double> start_time() const { return start_time_.get(); }
    void set_start_time(double at) { start_time_.set(at); }
    std::optional<std::string> last_heartbeat() const { return last_heartbeat_.get(); }
    void set_last_heartbeat(std::string at) { last_heartbeat_.set(std::move(at)); }

    // A loss the client reconnects from by itself, judged by its reason and
    // the last error text.
    bool _should_auto_reconnect(const std::optional<std::string>& reason = std::nullopt) const;
    // Before the first connection, a failed connect lets the monitor retry.
    void _enable_startup_autoreconnect(const std::string& reason);
    void reset_reconnection_attempts();

private:
    LockedValue<std::optional<std::string>> jwt_token_;
    const std::string host_;
    std::atomic<bool> connected_{false};
    std::atomic<int> reconnect_attempts_{0};
    std::atomic<int> nba_count_{0};
    LockedValue<std::optional<double>> start_time_;
    LockedValue<std::optional<std::string>> last_heartbeat_;
    LockedValue<std::optional<std::string>> last_error_message_;
    std::atomic<bool> auto_reconnect_allowed_{false};
    std::atomic<bool> has_connected_once_{false};
    std::atomic<bool> session_invalidated_flag_{false};
    std::atomic<bool> failure_dialog_emitted_{false};
    std::atomic<int> transport_error_retry_count_{0};
    LockedValue<std::optional<double>> last_error_time_;  // set by the first logged connect error
};

}  // namespace stelvane
