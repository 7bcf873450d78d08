#pragma once
// Python value rules the settings and payload code relies on.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_fwd.h"

namespace stelvane {

// bool(value): null, false, 0, 0.0, "", [] and {} are false; everything else true.
bool py_truthy(const Json& value);

// int(value): bool → 0/1, integers as is, floats truncated toward zero, text with
// Python white space, an optional sign and single underscores between digits.
// Values beyond 64 bits saturate (callers clamp them anyway). Anything else: nullopt.
std::optional<std::int64_t> py_int(const Json& value);
std::optional<std::int64_t> py_int_text(std::string_view text);

// float(value): bool, numbers, and text such as " 1.5 ", "1e3", "inf", "nan", "1_0.5".
std::optional<double> py_float(const Json& value);
std::optional<double> py_float_text(std::string_view text);

// round(x) and round(x, ndigits) with half-to-even, as Python does.
double py_round(double value, int ndigits);
std::int64_t py_round_int(double value);

// Floor division and modulo with Python's signs (b != 0).
std::int64_t py_floordiv(std::int64_t a, std::int64_t b);
std::int64_t py_mod(std::int64_t a, std::int64_t b);

// str() and repr() of a JSON value as Python prints the equivalent object:
// None/True/False, 1.0, 'text', ['a', 1], {'k': 'v'}.
std::string py_str(const Json& value);
std::string py_repr(const Json& value);
std::string py_repr_text(std::string_view text);

}  // namespace stelvane
