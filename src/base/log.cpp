/*
 * Formats log records and sends them to files, standard error and in-process captures. The public
 * log functions all end in write_record, which escapes the text, serves the captures, applies the
 * level and then writes, under the one mutex that guards the shared Destinations. The exception
 * helpers turn the exception being handled into text and need a running catch block to find it.
 * print_line and print_err_line bypass the log and have their own mutex.
 */
#include "base/log.h"

#include <cxxabi.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "base/format.h"
#include "base/log_capture.h"
#include "base/rotating_file_sink.h"
#include "base/text.h"

namespace stelvane {

namespace {

struct Destinations {
    std::mutex mutex;
    std::vector<std::shared_ptr<RotatingFile>> files;
    bool to_stderr = false;
    LogLevel level = LogLevel::Info;
    // Points into live LogCapture objects and owns nothing; each capture removes its own entry
    // when destroyed.
    std::vector<std::function<void(LogLevel, const std::string&)>*> captures;
};

Destinations& destinations() {
    static Destinations* d = new Destinations();  // never destroyed: threads may log during exit
    return *d;
}

std::mutex& stdout_mutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}

const char* level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
            return "DEBUG";
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Warning:
            return "WARNING";
        case LogLevel::Error:
            return "ERROR";
        case LogLevel::Critical:
            return "CRITICAL";
    }
    return "INFO";
}

std::string timestamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    // Fills the local tm, unlike localtime, whose result is shared between threads.
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::string demangle(const char* name) {
    int status = 0;
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // A name that cannot be demangled is used as it is. The returned buffer comes from malloc,
    // hence the free below.
    std::string out = (status == 0 && d) ? d : name;
    std::free(d);
    return out;
}

void write_record(LogLevel level, std::string_view message, std::string_view trace = {}) {
    std::string text = escape_control_chars(message);
    // Escaped apart from the message, so the line break joining the two is not itself escaped.
    if (!trace.empty()) text += "\n" + escape_control_chars(trace);
    Destinations& d = destinations();
    std::lock_guard<std::mutex> lock(d.mutex);
    // Runs before the level check, so captures also get records the level drops. They run with the
    // mutex held: a callback that logs would lock it again and hang.
    for (auto* capture : d.captures) (*capture)(level, text);
    // Relies on the LogLevel values rising with severity.
    if (static_cast<int>(level) < static_cast<int>(d.level)) return;
    if (d.files.empty() && !d.to_stderr) return;
    const std::string line = timestamp() + " [" + level_name(level) + "] " + text + "\n";
    for (auto& f : d.files) f->write(line);
    if (d.to_stderr) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
}

}  // namespace

void log_message(LogLevel level, std::string_view fmt, std::initializer_list<Json> args) {
    // Without arguments the text is not formatted, so a "%%" in it stays two signs; with arguments
    // it becomes one.
    write_record(level, args.size() == 0 ? std::string(fmt) : pformat(fmt, args));
}

void log_debug(std::string_view fmt, std::initializer_list<Json> args) {
    log_message(LogLevel::Debug, fmt, args);
}
void log_info(std::string_view fmt, std::initializer_list<Json> args) {
    log_message(LogLevel::Info, fmt, args);
}
void log_warning(std::string_view fmt, std::initializer_list<Json> args) {
    log_message(LogLevel::Warning, fmt, args);
}
void log_error(std::string_view fmt, std::initializer_list<Json> args) {
    log_message(LogLevel::Error, fmt, args);
}

// Meant for a catch block, where the exception's type and message become the second line;
// elsewhere the trace is empty and just the message is logged.
void log_exception(std::string_view fmt, std::initializer_list<Json> args) {
    write_record(LogLevel::Error, args.size() == 0 ? std::string(fmt) : pformat(fmt, args),
                 std::current_exception() ? current_exception_text() : std::string());
}

void log_error_with_trace(std::string_view fmt, std::initializer_list<Json> args, std::string_view trace) {
    write_record(LogLevel::Error, args.size() == 0 ? std::string(fmt) : pformat(fmt, args), trace);
}

std::string exception_text(const std::exception& e) {
    // typeid of the reference gives the thrown type, not the caught one: a std::runtime_error("x")
    // reads "std::runtime_error: x".
    return demangle(typeid(e).name()) + ": " + e.what();
}

std::string current_exception_text() {
    const std::exception_ptr p = std::current_exception();
    if (!p) return "unknown exception";
    try {
        // Rethrown so the catch clauses can sort it by type; both of them return, so it does not
        // leave this function.
        std::rethrow_exception(p);
    } catch (const std::exception& e) {
        return exception_text(e);
    } catch (...) {
        // For a thrown value not derived from std::exception just the type can be named: throw 42
        // gives "int".
        const std::type_info* t = abi::__cxa_current_exception_type();
        return t ? demangle(t->name()) : "unknown exception";
    }
}

// Like current_exception_text but without the type name.
std::string current_exception_message() {
    const std::exception_ptr p = std::current_exception();
    if (!p) return "unknown error";
    try {
        std::rethrow_exception(p);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

void logging_set_level(LogLevel level) {
    std::lock_guard<std::mutex> lock(destinations().mutex);
    destinations().level = level;
}

LogLevel logging_level() {
    std::lock_guard<std::mutex> lock(destinations().mutex);
    return destinations().level;
}

bool logging_add_rotating_file(const std::string& path, std::size_t max_bytes, std::size_t backups,
                               std::string* error) {
    auto file = std::make_shared<RotatingFile>(path, max_bytes, backups);
    // Opened before taking the lock, so a slow disk does not hold up other threads' logging and a
    // file that fails to open is never added.
    if (!file->open(error)) return false;
    std::lock_guard<std::mutex> lock(destinations().mutex);
    destinations().files.push_back(std::move(file));
    return true;
}

void logging_add_stderr() {
    std::lock_guard<std::mutex> lock(destinations().mutex);
    destinations().to_stderr = true;
}

void logging_flush() {
    std::lock_guard<std::mutex> lock(destinations().mutex);
    for (auto& f : destinations().files) f->flush();
    std::fflush(stderr);
}

// Returns to the initial state except for the captures, which stay registered because their owners
// remove them.
void logging_reset() {
    std::lock_guard<std::mutex> lock(destinations().mutex);
    destinations().files.clear();
    destinations().to_stderr = false;
    destinations().level = LogLevel::Info;
}

void print_line(std::string_view text) {
    // Shared with print_err_line, so lines of the two do not interleave when both streams go to
    // one terminal.
    std::lock_guard<std::mutex> lock(stdout_mutex());
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void print_err_line(std::string_view text) {
    // One write for the line and its end: standard error is unbuffered, and
    // a line written in two parts could be split by another process's output.
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text).push_back('\n');
    std::lock_guard<std::mutex> lock(stdout_mutex());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// ---- LogCapture -------------------------------------------------------------

struct LogCapture::Impl {
    // Guards records alone; the callback is set once, before it is registered.
    mutable std::mutex mutex;
    std::vector<CapturedRecord> records;
    std::function<void(LogLevel, const std::string&)> callback;
};

LogCapture::LogCapture() : LogCapture(nullptr) {}

LogCapture::LogCapture(std::function<void(const CapturedRecord&)> observer) : impl_(std::make_shared<Impl>()) {
    // The callback is stored inside Impl, so holding a shared pointer in it would be a cycle that
    // keeps Impl alive for good.
    std::weak_ptr<Impl> weak = impl_;
    impl_->callback = [weak, observer = std::move(observer)](LogLevel level, const std::string& message) {
        if (auto impl = weak.lock()) {
            CapturedRecord record{level, message};
            // Called before the record is stored and without impl->mutex, so an observer can read
            // records() but does not find this one yet. The log mutex is held, so it must not log.
            if (observer) observer(record);
            std::lock_guard<std::mutex> lock(impl->mutex);
            impl->records.push_back(std::move(record));
        }
    };
    std::lock_guard<std::mutex> lock(destinations().mutex);
    // Registered last, since another thread may call the callback as soon as the lock is released.
    destinations().captures.push_back(&impl_->callback);
}

LogCapture::~LogCapture() {
    // Waits for a record being written; once the entry is gone no thread can be inside the
    // callback or call it again.
    std::lock_guard<std::mutex> lock(destinations().mutex);
    auto& c = destinations().captures;
    for (auto it = c.begin(); it != c.end(); ++it) {
        if (*it == &impl_->callback) {
            c.erase(it);
            break;
        }
    }
}

std::vector<CapturedRecord> LogCapture::records() const {
    // Returns a copy, so the searches below run without the lock while other threads go on
    // logging.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->records;
}

// Compares the whole stored text, which is escaped and includes any trace after a line break; a
// record with a trace is easier to match by contains_substring.
bool LogCapture::contains(LogLevel level, const std::string& message) const {
    for (const auto& r : records())
        if (r.level == level && r.message == message) return true;
    return false;
}

bool LogCapture::contains_substring(const std::string& part) const {
    for (const auto& r : records())
        if (r.message.find(part) != std::string::npos) return true;
    return false;
}

std::string LogCapture::dump() const {
    std::string out;
    for (const auto& r : records()) out += std::string(level_name(r.level)) + " " + r.message + "\n";
    return out;
}

}  // namespace stelvane
