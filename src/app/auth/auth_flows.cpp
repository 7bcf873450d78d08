/*
 * Keeps the pending sign-in flow and the latest PKCE verifier in one process-wide registry. The
 * functions work under its mutex and hand out copies or moved values, so no reference into the map
 * outlives the lock. Lookups do not check a flow's age: _prune_expired_flows has to run before
 * them for the time limit to count.
 */
#include "app/auth/auth_flows.h"

#include <chrono>
#include <map>
#include <mutex>

namespace stelvane {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, PendingAuthFlow> _pending_flows;
    // Kept apart from the flows: taking, removing or pruning a flow leaves it set, and
    // clear_auth_flows resets it.
    std::optional<std::string> _pkce_verifier;
    std::function<double()> clock;
};

Registry& registry() {
    static Registry r;
    return r;
}

// The caller holds the mutex. An installed clock runs under that lock too, so it must not call
// back into the registry, whose mutex is not recursive.
double now_locked(const Registry& r) {
    if (r.clock) return r.clock();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

void register_auth_flow(const std::string& state, const std::string& verifier) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r._pending_flows.clear();
    r._pending_flows[state] = PendingAuthFlow{verifier, now_locked(r)};
    r._pkce_verifier = verifier;
}

void set_pkce_verifier(const std::string& verifier) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r._pkce_verifier = verifier;
}

void _prune_expired_flows() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const double now = now_locked(r);
    for (auto it = r._pending_flows.begin(); it != r._pending_flows.end();) {
        // The limit itself still counts as alive: a flow created at 1000 survives at 1900 and goes
        // at any later time.
        if (now - it->second.created_at > FLOW_TTL_SECONDS) {
            it = r._pending_flows.erase(it);
        } else {
            ++it;
        }
    }
}

std::optional<PendingAuthFlow> find_auth_flow(const std::string& state) {
    if (state.empty()) return std::nullopt;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r._pending_flows.find(state);
    if (it == r._pending_flows.end()) return std::nullopt;
    return it->second;
}

std::optional<PendingAuthFlow> take_auth_flow(const std::string& state) {
    if (state.empty()) return std::nullopt;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r._pending_flows.find(state);
    if (it == r._pending_flows.end()) return std::nullopt;
    // Moved out before erase destroys the entry; a second call with the same state then finds
    // nothing.
    PendingAuthFlow flow = std::move(it->second);
    r._pending_flows.erase(it);
    return flow;
}

void remove_auth_flow(const std::string& state) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r._pending_flows.erase(state);
}

bool pkce_verifier_present() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r._pkce_verifier && !r._pkce_verifier->empty();
}

std::size_t pending_auth_flow_count() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r._pending_flows.size();
}

void clear_auth_flows() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r._pkce_verifier.reset();
    r._pending_flows.clear();
}

void set_auth_flow_clock(std::function<double()> clock) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.clock = std::move(clock);
}

}  // namespace stelvane
