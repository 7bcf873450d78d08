#pragma once
// Records every log record while alive (tests), DEBUG included, whatever the
// root level: the destinations keep filtering as usual.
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
