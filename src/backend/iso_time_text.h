#pragma once
// A time as ISO 8601 text the way Python's isoformat() writes it:
// "YYYY-MM-DDTHH:MM:SS", then ".ffffff" only when the microseconds are not zero.
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

namespace stelvane {

inline std::string iso_time_text(double epoch_seconds, bool utc) {
    const double whole = std::floor(epoch_seconds);
    std::time_t seconds = static_cast<std::time_t>(whole);
    long micros = std::lround((epoch_seconds - whole) * 1e6);
    if (micros >= 1000000) {
        micros -= 1000000;
        ++seconds;
    }
    std::tm parts{};
    if (utc)
        gmtime_r(&seconds, &parts);
    else
        localtime_r(&seconds, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    std::string out = text;
    if (micros > 0) {
        char fraction[32];
        std::snprintf(fraction, sizeof fraction, ".%06ld", micros);
        out += fraction;
    }
    return out;
}

}  // namespace stelvane
