#pragma once
// Exceptions never cross a thread body, slot, timer callback or C callback:
// each boundary runs its work through guarded(), which logs "Uncaught exception"
// with the type and message and lets the program go on.
#include <exception>
#include <functional>
#include <string>

namespace stelvane {

void report_uncaught_exception(const char* where) noexcept;  // call inside a catch block

// Extra observers of uncaught exceptions (the start-up's hook adds one).
using UncaughtHook = std::function<void(const char* where, const std::string& text)>;
void set_uncaught_exception_hook(UncaughtHook hook);

template <class F>
void guarded(const char* where, F&& f) noexcept {
    try {
        f();
    } catch (...) {
        report_uncaught_exception(where);
    }
}

}  // namespace stelvane
