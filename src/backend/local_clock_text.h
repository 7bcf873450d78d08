#pragma once
// The local time of day as "HH:MM:SS", as the heartbeat bookkeeping keeps it.
#include <ctime>
#include <string>

namespace stelvane {

inline std::string local_clock_text() {
    const std::time_t t = std::time(nullptr);
    std::tm parts{};
    localtime_r(&t, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &parts);
    return text;
}

}  // namespace stelvane
