/*
 * Formats a trace message by Python's % rules and prints it behind a fixed prefix. The strict
 * formatter walks the text once, taking one argument per directive, and gives up with nullopt at
 * the first mismatch. The line builder then falls back to the raw message with its arguments
 * behind it.
 */
#include "app/modules/voice_debug.h"

#include <cmath>

#include "base/log.h"
#include "base/py_values.h"

namespace stelvane {

namespace {

// Gives the text for %d and %i. A boolean prints as 1 or 0; null, text, arrays and objects give
// nullopt, which fails the whole format.
std::optional<std::string> int_text(const Json& value) {
    if (value.is_boolean()) return std::string(value.get<bool>() ? "1" : "0");
    if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d)) return std::nullopt;  // Python: cannot convert inf/nan to integer
        const auto n = py_int(value);
        return n ? std::optional<std::string>(std::to_string(*n)) : std::nullopt;
    }
    return std::nullopt;
}

std::string tuple_repr(std::initializer_list<Json> args) {
    std::string out = "(";
    bool first = true;
    for (const Json& a : args) {
        if (!first) out += ", ";
        out += py_repr(a);
        first = false;
    }
    // Python writes a tuple of one with a trailing comma, as in (5,).
    if (args.size() == 1) out += ",";
    out += ")";
    return out;
}

}  // namespace

std::optional<std::string> percent_format_strict(std::string_view fmt, std::initializer_list<Json> args) {
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        const char c = fmt[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 1 >= fmt.size()) return std::nullopt;  // incomplete format
        const char d = fmt[++i];
        if (d == '%') {
            out += '%';
            continue;
        }
        // Widths, flags and precisions are not supported: "%5d" fails here at the 5.
        if (d != 's' && d != 'r' && d != 'd' && d != 'i') return std::nullopt;
        if (arg == args.end()) return std::nullopt;  // not enough arguments
        if (d == 's') {
            out += py_str(*arg);
        } else if (d == 'r') {
            out += py_repr(*arg);
        } else {
            const auto n = int_text(*arg);
            if (!n) return std::nullopt;
            out += *n;
        }
        ++arg;
    }
    // Leftover arguments count as a mismatch, so "a %s" with 1 and 2 is traced as "a %s (1, 2)".
    if (arg != args.end()) return std::nullopt;  // not all arguments converted
    return out;
}

std::string voice_dbg_line(std::string_view msg, std::initializer_list<Json> args) {
    if (args.size() == 0) return std::string(msg);
    if (auto formatted = percent_format_strict(msg, args)) return *formatted;
    return std::string(msg) + " " + tuple_repr(args);
}

void voice_dbg(std::string_view msg) {
    print_line("[voice] " + std::string(msg));
}

void voice_dbg(std::string_view msg, std::initializer_list<Json> args) {
    print_line("[voice] " + voice_dbg_line(msg, args));
}

}  // namespace stelvane
