/*
 * Two independent gates match event names by exact text against fixed sets: the first decides by
 * itself, the second leaves the test to its caller.
 */
#include "backend/island_gates.h"

namespace stelvane {

bool _island_inject_allowed_during_interview(const std::string& event, bool interview_active) {
    if (!interview_active) return true;
    static const std::set<std::string> allowed = {
        "activate-achievement", "set-online",
        "open-interview",       "interview:close",
        "dismiss-achievement",  "activate-ai",
        "interview:next-round", "deactivate-ai",
        "set-reconnecting",     "interview:checkpoint-state",
        "set-language",
    };
    return allowed.count(event) > 0;
}

const std::set<std::string>& island_block_allowlist() {
    // Built on first call and kept until exit, so callers may hold the reference.
    static const std::set<std::string> names = {"set-compact-idle", "set-offline", "set-reconnect", "set-reconnecting",
                                                "set-language"};
    return names;
}

}  // namespace stelvane
