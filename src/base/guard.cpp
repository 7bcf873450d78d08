/*
 * Logs an exception that reached a boundary and then tells the one registered hook, swallowing
 * anything thrown on the way.
 */
#include "base/guard.h"

#include <mutex>

#include "base/log.h"

namespace stelvane {

namespace {
std::mutex& hook_mutex() {
    // Never destroyed, so threads still running during exit can report.
    static std::mutex* m = new std::mutex();
    return *m;
}
UncaughtHook& hook() {
    static UncaughtHook* h = new UncaughtHook();
    return *h;
}
}  // namespace

void set_uncaught_exception_hook(UncaughtHook h) {
    std::lock_guard<std::mutex> lock(hook_mutex());
    hook() = std::move(h);
}

void report_uncaught_exception(const char* where) noexcept {
    try {
        const std::string text = current_exception_text();
        log_error_with_trace("Uncaught exception", {},
                             text + (where && *where ? std::string(" (in ") + where + ")" : ""));
        // Copied under the lock and called outside it, so a hook may itself call
        // set_uncaught_exception_hook without deadlock.
        UncaughtHook h;
        {
            std::lock_guard<std::mutex> lock(hook_mutex());
            h = hook();
        }
        if (h) h(where, text);
    } catch (...) {
        // Reporting must never throw out of a boundary.
    }
}

}  // namespace stelvane
