#pragma once
// What a test reads back of the program's output: its standard output
// around one call, and how often a text stands in that output or in the
// captured log records. Header-only.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "base/log_capture.h"

namespace stelvane {

// Standard output written while `body` runs.
template <class F>
std::string stdout_of(F&& body) {
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

// How often `part` stands in `text`, overlapping places included.
inline std::size_t count_occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// How many captured log records `match` takes.
template <class Match>
std::size_t count_logs_where(const LogCapture& logs, Match&& match) {
    std::size_t n = 0;
    for (const CapturedRecord& r : logs.records()) n += match(r) ? 1 : 0;
    return n;
}

// How many captured log records, of any level, contain `part`.
inline std::size_t count_logs(const LogCapture& logs, const std::string& part) {
    return count_logs_where(logs, [&](const CapturedRecord& r) { return r.message.find(part) != std::string::npos; });
}

}  // namespace stelvane
