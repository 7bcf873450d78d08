#pragma once
// Spins the Qt event loop until a condition holds or the time runs out.
#include <functional>

namespace stelvane {

bool wait_until(const std::function<bool()>& condition, int timeout_ms = 5000);
void process_events_for(int ms);

}  // namespace stelvane
