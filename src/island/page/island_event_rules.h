#pragma once
// The island queue's fixed rules: which events pass while the signed-in island
// waits for its first backend state, which pass forced idle, and how card
// durations follow the streamer's marquee speed. Stateless; any thread.
#include <set>
#include <string>

#include "base/json_fwd.h"

namespace stelvane {

enum class BootstrapVerdict {
    Pass,           // delivered, the bootstrap goes on
    EndsBootstrap,  // the first backend state: the bootstrap ends, then it is delivered
    Drop,           // not shown while connecting (no log line)
};

BootstrapVerdict bootstrap_verdict(const std::string& event);

// The events that pass forced idle (each overlay keeps its own copy).
const std::set<std::string>& default_island_idle_allowlist();

// The marquee speed of the preferences, 1.0 when unreadable, within 0.5..3.0.
double marquee_speed_multiplier(const Json& widget_settings);

// The payload as delivered: for the marquee and viewer-detail cards a shallow
// copy whose duration is max(0.5, duration / speed); anything else, or a
// duration that is not a positive number, unchanged.
Json scale_card_duration(const std::string& event, const Json& payload, double speed);

}  // namespace stelvane
