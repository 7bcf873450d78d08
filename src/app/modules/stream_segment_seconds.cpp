/*
 * Turns a setting's text into a segment length in whole seconds that stays between 5 and 60; the
 * environment reader just fetches the variable and hands it to the parser.
 */
#include "app/modules/stream_segment_seconds.h"

#include <algorithm>
#include <cstdlib>

#include "base/text.h"

namespace stelvane {

int stream_segment_seconds(const std::optional<std::string>& value) {
    int seconds = 15;
    if (value) {
        const std::string text = py_strip(*value);
        std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
        // A lone sign or blank text leaves no digits to read, so the 15 stays.
        bool digits = i < text.size();
        for (std::size_t k = i; k < text.size(); ++k) digits = digits && text[k] >= '0' && text[k] <= '9';
        if (digits) {
            // Long digit runs saturate instead of overflowing; the clamp settles them.
            const std::string body = text.substr(i).substr(0, 6);
            const long n = text.substr(i).size() > 6 ? 1000000 : std::strtol(body.c_str(), nullptr, 10);
            // "-20" gives -20, which the clamp raises to 5; "1234567" becomes 1000000 and is
            // lowered to 60.
            seconds = static_cast<int>(text[0] == '-' ? -n : n);
        }
    }
    return std::clamp(seconds, 5, 60);
}

int stream_segment_seconds_from_environment() {
    const char* v = std::getenv("STREAM_SEGMENT_SECONDS");
    return stream_segment_seconds(v ? std::optional<std::string>(v) : std::nullopt);
}

}  // namespace stelvane
