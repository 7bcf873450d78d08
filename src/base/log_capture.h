#pragma once
// Records every log record while alive (tests), DEBUG included, whatever the
// root level: the destinations keep filtering as usual.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"

namespace stelvane {

struct CapturedRecord {
    LogLevel level;
    std::string message;
};

class LogCapture final {
public:
    LogCapture();
    // `observer` also sees each record as it is logged, on the logging thread
    // (a test reads other state at the moment of a given line with it).
    explicit LogCapture(std::function<void(const CapturedRecord&)> observer);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedRecord> records() const;
    bool contains(LogLevel level, const std::string& message) const;
    bool contains_substring(const std::string& part) const;
    std::string dump() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace stelvane
