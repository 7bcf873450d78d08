/*
 * Turns JSON values and text into booleans, integers, doubles and strings by Python's conversion
 * rules, and supplies its rounding and division. Functions taking a Json switch on the stored type
 * and pass strings to the text parsers, which trim with py_strip, clear underscores and answer
 * nullopt for malformed text. py_str and py_repr lean on each other: the first hands arrays and
 * objects over, the second hands back null, booleans and numbers.
 */
#include "base/py_values.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "base/json.h"
#include "base/py_json.h"
#include "base/text.h"

namespace stelvane {

bool py_truthy(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::boolean:
            return v.get<bool>();
        case Json::value_t::number_integer:
            return v.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return v.get<std::uint64_t>() != 0;
        case Json::value_t::number_float:
            // NaN compares unequal to zero, so it is true, as in Python.
            return v.get<double>() != 0.0;
        case Json::value_t::string:
            return !v.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !v.empty();
        default:
            return false;
    }
}

namespace {

// Digits with single underscores between them, as Python's int()/float() accept.
bool strip_underscores(const std::string& in, std::string& out) {
    // Only underscores are judged here; other characters are copied, so callers must check the
    // result themselves. "1_000" gives "1000", while "_1", "1_" and "1__0" fail. On failure out
    // holds a partial copy.
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '_') {
            const bool prev_digit = i > 0 && std::isdigit(static_cast<unsigned char>(in[i - 1]));
            const bool next_digit = i + 1 < in.size() && std::isdigit(static_cast<unsigned char>(in[i + 1]));
            if (!prev_digit || !next_digit) return false;
            continue;
        }
        out += c;
    }
    return true;
}

}  // namespace

std::optional<std::int64_t> py_int_text(std::string_view text) {
    const std::string s = py_strip(text);
    if (s.empty()) return std::nullopt;
    std::size_t i = 0;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
    }
    std::string digits;
    if (!strip_underscores(s.substr(i), digits) || digits.empty()) return std::nullopt;
    std::int64_t value = 0;
    bool overflow = false;
    for (char c : digits) {
        // Checked even after overflow, so a long number with a stray letter is still nullopt and
        // not a saturated value.
        if (c < '0' || c > '9') return std::nullopt;
        const int d = c - '0';
        if (!overflow) {
            // Tests value * 10 + d against the maximum without computing it. At 922337203685477580
            // the digit 7 still fits, giving the maximum itself, while 8 sets overflow.
            if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10)
                overflow = true;
            else
                value = value * 10 + d;
        }
    }
    // The minimum's magnitude is one above the maximum, so "-9223372036854775808" overflows too
    // and gets its right value from this branch.
    if (overflow) return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return negative ? -value : value;
}

std::optional<std::int64_t> py_int(const Json& v) {
    switch (v.type()) {
        case Json::value_t::boolean:
            return v.get<bool>() ? 1 : 0;
        case Json::value_t::number_integer:
            return v.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            const auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::numeric_limits<std::int64_t>::max();
            return static_cast<std::int64_t>(u);
        }
        case Json::value_t::number_float: {
            const double d = v.get<double>();
            if (!std::isfinite(d)) return std::nullopt;
            const double t = std::trunc(d);
            // The literal is 2^63, as the int64 maximum has no exact double. The cast below is
            // undefined for values outside the range, so both ends are handled first.
            if (t >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
            if (t <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
            return static_cast<std::int64_t>(t);
        }
        case Json::value_t::string:
            return py_int_text(v.get_ref<const std::string&>());
        default:
            return std::nullopt;
    }
}

std::optional<double> py_float_text(std::string_view text) {
    const std::string s = py_strip(text);
    if (s.empty()) return std::nullopt;
    std::string body = s;
    std::string sign;
    // The sign is set aside so that the word checks see "inf" for "-inf"; it is put back before
    // strtod.
    if (body[0] == '+' || body[0] == '-') {
        sign = body.substr(0, 1);
        body = body.substr(1);
    }
    const std::string lower = ascii_lower(body);
    if (lower == "inf" || lower == "infinity")
        return sign == "-" ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
    std::string clean;
    if (!strip_underscores(body, clean) || clean.empty()) return std::nullopt;
    // strtod also takes hexadecimal such as "0x10", which Python's float() refuses, so only
    // decimal characters pass.
    for (char c : clean) {
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
            return std::nullopt;
    }
    if (clean[0] == '+' || clean[0] == '-') return std::nullopt;  // a second sign
    clean = sign + clean;
    errno = 0;
    char* end = nullptr;
    const double d = std::strtod(clean.c_str(), &end);
    // The filter lets through misplaced signs and points; strtod stops at them, as in "1.2.3" or
    // "1-2", and the leftover text means refusal.
    if (end != clean.c_str() + clean.size()) return std::nullopt;
    return d;  // overflow gives ±inf as Python would raise; callers only use finite values
}

std::optional<double> py_float(const Json& v) {
    switch (v.type()) {
        case Json::value_t::boolean:
            return v.get<bool>() ? 1.0 : 0.0;
        case Json::value_t::number_integer:
            return static_cast<double>(v.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return static_cast<double>(v.get<std::uint64_t>());
        case Json::value_t::number_float:
            return v.get<double>();
        case Json::value_t::string:
            return py_float_text(v.get_ref<const std::string&>());
        default:
            return std::nullopt;
    }
}

double py_round(double value, int ndigits) {
    if (!std::isfinite(value)) return value;
    // nearbyint follows the current rounding mode, half-to-even by default: 2.5 gives 2 and 3.5
    // gives 4.
    if (ndigits == 0) return std::nearbyint(value);
    if (ndigits < 0) {
        // Rounds to tens, hundreds and so on: 25 with -1 is 2.5 after the division, rounds to 2
        // and returns 20.
        const double p = std::pow(10.0, -ndigits);
        return std::nearbyint(value / p) * p;
    }
    // glibc's printf rounds the exact binary value half-to-even, which is what
    // Python's correctly rounded round() does.
    char buf[512];
    // 2.675 is stored slightly below that value, so two digits give 2.67. The buffer has room for
    // a sign, 309 integer digits, the point and 200 decimals.
    std::snprintf(buf, sizeof buf, "%.*f", ndigits, value);
    return std::strtod(buf, nullptr);
}

std::int64_t py_round_int(double value) {
    // The value must be finite and fit in 64 bits, because the cast is undefined otherwise.
    return static_cast<std::int64_t>(std::nearbyint(value));
}

std::int64_t py_floordiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    // C++ truncates toward zero, so an inexact quotient with differing signs is one too high: -7 /
    // 2 gives -3 and becomes -4.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int64_t py_mod(std::int64_t a, std::int64_t b) {
    std::int64_t r = a % b;
    // Moves the remainder to the divisor's sign: -7 % 3 is -1 and becomes 2, 7 % -3 is 1 and
    // becomes -2. This matches py_floordiv, so quotient * b + remainder gives a again.
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

std::string py_repr_text(std::string_view text) {
    const std::u32string cps = utf8_to_u32(text);
    bool has_single = false, has_double = false;
    for (char32_t c : cps) {
        if (c == '\'') has_single = true;
        if (c == '"') has_double = true;
    }
    // Double quotes are used just when the text has a single quote and no double one. With both
    // present, single quotes win and those inside are escaped.
    const char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, quote);
    for (char32_t c : cps) {
        if (c == static_cast<char32_t>(quote) || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
            out += buf;
        } else {
            out += u32_to_utf8(std::u32string_view(&c, 1));
        }
    }
    out += quote;
    return out;
}

std::string py_repr(const Json& v) {
    switch (v.type()) {
        case Json::value_t::string:
            return py_repr_text(v.get_ref<const std::string&>());
        case Json::value_t::array: {
            std::string out = "[";
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ", ";
                first = false;
                // Items use repr even when the call began in py_str, so strings inside a container
                // are quoted: ["a"] prints as ['a'].
                out += py_repr(item);
            }
            return out + "]";
        }
        case Json::value_t::object: {
            std::string out = "{";
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ", ";
                first = false;
                out += py_repr_text(it.key()) + ": " + py_repr(it.value());
            }
            return out + "}";
        }
        default:
            return py_str(v);
    }
}

std::string py_str(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "None";
        case Json::value_t::boolean:
            return v.get<bool>() ? "True" : "False";
        case Json::value_t::number_integer:
            return std::to_string(v.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return std::to_string(v.get<std::uint64_t>());
        case Json::value_t::number_float:
            return py_float_repr(v.get<double>());
        case Json::value_t::string:
            return v.get<std::string>();
        default:
            return py_repr(v);
    }
}

}  // namespace stelvane
