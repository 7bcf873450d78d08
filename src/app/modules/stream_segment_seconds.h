#pragma once
#include <optional>
#include <string>

namespace stelvane {

// Segment length of a new capture: STREAM_SEGMENT_SECONDS as a decimal integer
// (sign and surrounding blanks allowed), 15 when unset or not an integer,
// clamped to 5..60.
int stream_segment_seconds(const std::optional<std::string>& value);
int stream_segment_seconds_from_environment();

}  // namespace stelvane
