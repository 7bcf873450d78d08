#pragma once
// Process-wide logging. Records carry the program's own texts; with arguments
// the message is %-formatted as Python's logging does, without arguments it is
// taken verbatim. Each record is one line: control characters in the message
// (which often holds outside text) are written as escapes. Only a traceback
// appendix goes on the line below.
#include <cstddef>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/json.h"

namespace stelvane {

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

void log_message(LogLevel level, std::string_view fmt, std::initializer_list<Json> args = {});
void log_debug(std::string_view fmt, std::initializer_list<Json> args = {});
void log_info(std::string_view fmt, std::initializer_list<Json> args = {});
void log_warning(std::string_view fmt, std::initializer_list<Json> args = {});
void log_error(std::string_view fmt, std::initializer_list<Json> args = {});
// ERROR with the details of the exception being handled (the stand-in for a traceback).
void log_exception(std::string_view fmt, std::initializer_list<Json> args = {});
// ERROR with a traceback line given as text: for a failure reported by value
// rather than thrown, the line names the call that failed and its error.
void log_error_with_trace(std::string_view fmt, std::initializer_list<Json> args, std::string_view trace);

// Text of the exception being handled: "<type>: <what>", or "unknown exception".
std::string current_exception_text();
std::string exception_text(const std::exception& e);
// Message of the exception being handled, as Python's str(error) gives it:
// what(), or "unknown error" for anything that is not a std::exception.
std::string current_exception_message();

// Set-up. The root level starts at INFO with no destinations.
void logging_set_level(LogLevel level);
LogLevel logging_level();
bool logging_add_rotating_file(const std::string& path, std::size_t max_bytes, std::size_t backups,
                               std::string* error = nullptr);
void logging_add_stderr();
void logging_flush();
void logging_reset();  // drops every destination (tests)

// Lines written to standard output (not the log), flushed at once.
void print_line(std::string_view text);
void print_err_line(std::string_view text);

}  // namespace stelvane
