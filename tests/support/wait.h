#pragma once
// Spins the Qt event loop until a condition holds or the time runs out.
#include <functional>

namespace stelvane {

bool wait_until(const std::function<bool()>& condition, int timeout_ms = 5000);
void process_events_for(int ms);

// How long a test waits for an island or chat page to load. On a loaded
// machine the engine can leave a new page's load unfinished; the program's
// load watch ends that renderer after 15 s and loads the page again, and the
// bound leaves room for that to happen three times.
constexpr int PAGE_LOAD_BOUND_MS = 60000;

}  // namespace stelvane
