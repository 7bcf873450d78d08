#pragma once
// The pending sign-in flows: every authorize URL handed to the browser is
// registered under its OAuth state with its PKCE verifier, and the callback
// redeems a code only with the verifier of the state it came back with.
// Flows are registered on the UI thread and looked up, removed and pruned on
// the callback server's thread; one mutex keeps the map whole.
//
// At most one flow is open: the authorize address travels on the browser's
// command line, which every local account can read, so an attempt the
// streamer has left (a new sign-in, a cancel, a time-out) must not stay
// redeemable for someone else's code.
#include <functional>
#include <optional>
#include <string>

#include "base/json_fwd.h"

namespace stelvane {

class AuthNotifier;

inline constexpr int FLOW_TTL_SECONDS = 900;

struct PendingAuthFlow {
    std::string verifier;
    double created_at = 0;  // wall clock, seconds since the Unix epoch
};

// Replaces every other pending flow.
void register_auth_flow(const std::string& state, const std::string& verifier);
// Only remembers the verifier (for the callback's diagnostic line); it never
// makes a callback acceptable.
void set_pkce_verifier(const std::string& verifier);
void _prune_expired_flows();

std::optional<PendingAuthFlow> find_auth_flow(const std::string& state);
void remove_auth_flow(const std::string& state);  // nothing when already gone
// Looks up and removes in one step, so two callbacks carrying the same state
// at once never both redeem it.
std::optional<PendingAuthFlow> take_auth_flow(const std::string& state);
bool pkce_verifier_present();
std::size_t pending_auth_flow_count();
// The callback server's stop: no flow begun before it can complete.
void clear_auth_flows();

// The notifier that hears how sign-ins end. Start-up owns one for the whole
// process; a sign-in window hands in its own for as long as it lives. The
// newest living one is held: a notifier that is destroyed leaves the
// registry on its way out, and the one it replaced is held again. nullptr
// holds none (every earlier one is forgotten).
void set_auth_notifier(AuthNotifier* notifier);
AuthNotifier* held_auth_notifier();
// Called by a notifier that is being destroyed; nothing when not registered.
void forget_auth_notifier(AuthNotifier* notifier);
// Emit on the held notifier, if any, from any thread: the notifier cannot be
// destroyed while a signal is being emitted on it.
void notify_auth_completed(const Json& record);
void notify_auth_failed(const std::string& message);

// Wall clock of the registry (tests move it); empty: the system clock.
void set_auth_flow_clock(std::function<double()> clock);

}  // namespace stelvane
