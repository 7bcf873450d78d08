#pragma once
// What the Socket.IO tests share about the Node realtime server
// (fixtures/realtime/server.js): the auth it accepts and its event lines.
#include <string>

#include "base/json.h"

namespace stelvane::realtime_test {

inline const Json kGoodAuth = {{"token", "good-token"}};

// One of the server's output lines: an event of `name` it received.
inline bool is_event(const Json& line, const std::string& name) {
    return line.value("type", "") == "event" && line.value("event", "") == name;
}

}  // namespace stelvane::realtime_test
