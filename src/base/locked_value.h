#pragma once
// A value read and written whole from several threads: every access copies
// under a mutex, so readers never see half an update. For flags and counters
// std::atomic is enough; this is for texts, optionals and JSON values.
#include <mutex>
#include <utility>

namespace stelvane {

template <class T>
class LockedValue final {
public:
    LockedValue() = default;
    explicit LockedValue(T value) : value_(std::move(value)) {}
    LockedValue(const LockedValue&) = delete;
    LockedValue& operator=(const LockedValue&) = delete;

    T get() const {
        std::lock_guard<std::mutex> lock(m_);
        return value_;
    }
    void set(T value) {
        std::lock_guard<std::mutex> lock(m_);
        value_ = std::move(value);
    }
    // Replaces the value and returns the previous one.
    T exchange(T value) {
        std::lock_guard<std::mutex> lock(m_);
        std::swap(value_, value);
        return value;
    }
    // Runs fn(T&) under the lock; fn must not block or call out.
    template <class F>
    auto update(F&& fn) {
        std::lock_guard<std::mutex> lock(m_);
        return fn(value_);
    }

private:
    mutable std::mutex m_;
    T value_{};
};

}  // namespace stelvane
