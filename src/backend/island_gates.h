#pragma once
// The island's interview gate: while the onboarding interview runs, only the
// events that belong to it (and the connection states) reach the island page.
// The backend client applies it before its hand-off; the overlay's own queue
// applies the same rule.
#include <set>
#include <string>

namespace stelvane {

bool _island_inject_allowed_during_interview(const std::string& event, bool interview_active);

// Island events that pass while the client blocks injections (manual idle).
const std::set<std::string>& island_block_allowlist();

}  // namespace stelvane
