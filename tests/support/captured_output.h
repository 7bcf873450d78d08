#pragma once
// What a test reads back of the program's output: its standard output
// around one call, and how often a text stands in that output or in the
// captured log records. Header-only.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "base/log_capture.h"
#include "support/wait.h"

namespace stelvane {

// Standard output written while `body` runs.
template <class F>
std::string stdout_of(F&& body) {
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

// Standard output written while `body` runs and after it, while the event
// loop runs, until it holds `part` or `timeout_ms` pass: for the lines that a
// timer of the code under test prints a while after the call.
template <class F>
std::string stdout_until(F&& body, const std::string& part, int timeout_ms) {
    std::fflush(stdout);
    std::FILE* sink = std::tmpfile();
    if (!sink) return stdout_of(body);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(::fileno(sink), STDOUT_FILENO);
    // Read with pread: the sink's offset is the one the writes go to.
    const auto written = [&] {
        std::fflush(stdout);
        struct stat info {};
        std::string text;
        if (::fstat(::fileno(sink), &info) != 0 || info.st_size <= 0) return text;
        text.resize(static_cast<std::size_t>(info.st_size));
        const ssize_t got = ::pread(::fileno(sink), text.data(), text.size(), 0);
        text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return text;
    };
    body();
    wait_until([&] { return written().find(part) != std::string::npos; }, timeout_ms);
    const std::string text = written();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::fclose(sink);
    return text;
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
