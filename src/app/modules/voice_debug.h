#pragma once
// The always-on dictation trace: "[voice] " and one line on standard output,
// flushed at once, from any thread. It never reaches the log file.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace stelvane {

// Without arguments the line is msg exactly (a "%" is not interpreted).
void voice_dbg(std::string_view msg);
// With arguments msg is %-formatted ("%s" plain, "%r" quoted, None for null).
// When the arguments do not fit the placeholders, the line is msg, a blank and
// the argument list as a tuple, so a bad trace call never loses its values.
void voice_dbg(std::string_view msg, std::initializer_list<Json> args);

// The text voice_dbg prints after its prefix.
std::string voice_dbg_line(std::string_view msg, std::initializer_list<Json> args);

// Python's `fmt % args` for the directives the dictation code uses: %s, %r,
// %d/%i and %%. nullopt where Python raises (too few or too many arguments,
// a number directive given text, an unknown or incomplete directive).
std::optional<std::string> percent_format_strict(std::string_view fmt, std::initializer_list<Json> args);

}  // namespace stelvane
