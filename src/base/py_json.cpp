/*
 * Turns a Json value into text and a double into its Python spelling. py_dumps walks the value
 * recursively through write_value, which appends to one shared output string and hands strings and
 * object keys to write_string and floats to write_float_json. Finite floats go on to
 * py_float_repr, which callers can also use directly and which spells NaN and infinities
 * differently from the JSON writer. Nothing here keeps state between calls.
 */
#include "base/py_json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/json.h"
#include "base/text.h"

namespace stelvane {

namespace {

void append_hex4(std::string& out, unsigned v) {
    static const char* digits = "0123456789abcdef";
    out += "\\u";
    out += digits[(v >> 12) & 0xF];
    out += digits[(v >> 8) & 0xF];
    out += digits[(v >> 4) & 0xF];
    out += digits[v & 0xF];
}

// Works on code points rather than bytes, because an escape names a whole character. With
// ensure_ascii off, the quote, the backslash and control characters below 0x20 are still escaped,
// since JSON forbids them raw.
void write_string(std::string& out, const std::string& s, bool ensure_ascii) {
    out += '"';
    const std::u32string cps = utf8_to_u32(s);
    for (char32_t c : cps) {
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            default:
                break;
        }
        if (c < 0x20) {
            append_hex4(out, c);
        } else if (c < 0x7F) {
            out += static_cast<char>(c);
        } else if (!ensure_ascii) {
            out += u32_to_utf8(std::u32string_view(&c, 1));
        } else if (c <= 0xFFFF) {
            append_hex4(out, c);
        } else {
            const char32_t v = c - 0x10000;
            append_hex4(out, 0xD800 + (v >> 10));
            append_hex4(out, 0xDC00 + (v & 0x3FF));
        }
    }
    out += '"';
}

// NaN and infinities must be caught before py_float_repr, whose "nan" and "inf" are Python's repr
// spellings and not the words json.dumps writes or py_loads reads.
void write_float_json(std::string& out, double d) {
    if (std::isnan(d))
        out += "NaN";
    else if (std::isinf(d))
        out += d > 0 ? "Infinity" : "-Infinity";
    else
        out += py_float_repr(d);
}

// depth is the level of the container holding this value's closing bracket; it only sets the
// indentation and limits nothing. Members come out in the object's own iteration order, without
// sorting.
void write_value(std::string& out, const Json& v, const PyDumpOptions& o, int depth) {
    const bool pretty = o.indent >= 0;
    // Call this only in pretty form: a negative indent would turn into a huge count in the cast.
    // An indent of 0 still breaks lines but adds no spaces.
    auto newline = [&](int level) {
        out += '\n';
        out.append(static_cast<std::size_t>(o.indent * level), ' ');
    };
    switch (v.type()) {
        case Json::value_t::null:
            out += "null";
            break;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            break;
        // Kept apart from the signed case because values above the int64 maximum would come out
        // negative if read as signed.
        case Json::value_t::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            break;
        case Json::value_t::number_float:
            write_float_json(out, v.get<double>());
            break;
        case Json::value_t::string:
            write_string(out, v.get_ref<const std::string&>(), o.ensure_ascii);
            break;
        case Json::value_t::array: {
            // An empty container stays "[]" even in pretty form, with no line break inside, as
            // Python writes it.
            if (v.empty()) {
                out += "[]";
                break;
            }
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += pretty ? "," : ", ";
                first = false;
                if (pretty) newline(depth + 1);
                write_value(out, item, o, depth + 1);
            }
            // The closing bracket goes back to the container's own level, one step left of its
            // items.
            if (pretty) newline(depth);
            out += ']';
            break;
        }
        case Json::value_t::object: {
            if (v.empty()) {
                out += "{}";
                break;
            }
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += pretty ? "," : ", ";
                first = false;
                if (pretty) newline(depth + 1);
                write_string(out, it.key(), o.ensure_ascii);
                out += ": ";
                write_value(out, it.value(), o, depth + 1);
            }
            if (pretty) newline(depth);
            out += '}';
            break;
        }
        // JSON has no form for these, so they become null. A discarded result of py_loads
        // therefore looks like a real null once written; callers have to test is_discarded()
        // first.
        case Json::value_t::binary:
        case Json::value_t::discarded:
            out += "null";
            break;
    }
}

}  // namespace

std::string py_dumps(const Json& value, const PyDumpOptions& options) {
    std::string out;
    write_value(out, value, options, 0);
    return out;
}

std::string py_float_repr(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // -0.0 compares equal to 0.0, so only signbit can tell which of the two to write.
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits in scientific form, then laid out as Python's
    // repr does: fixed notation for exponents -4 <= e < 16, else d.ddde±XX.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    // to_chars writes no terminating NUL, so the end of the text has to come from res.ptr.
    std::string sci(buf, res.ptr);
    const bool negative = sci[0] == '-';
    if (negative) sci.erase(0, 1);
    const auto epos = sci.find('e');
    std::string mantissa = sci.substr(0, epos);
    const int exponent = std::stoi(sci.substr(epos + 1));
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out = negative ? "-" : "";
    // For 123.45 the digits are "12345", the exponent is 2 and decpt is 3, so the point goes after
    // the third digit.
    const int decpt = exponent + 1;  // position of the decimal point in digits
    if (exponent >= -4 && exponent < 16) {
        // The value is below 1 and needs zeros after the point: 0.001 has exponent -3 and decpt
        // -2, giving "0." then "00" then "1".
        if (decpt <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-decpt), '0');
            out += digits;
        } else if (static_cast<std::size_t>(decpt) >= digits.size()) {
            // All digits lie left of the point. 1500 has digits "15" and decpt 4, so two zeros are
            // added, and the ".0" keeps it recognisable as a float: "1500.0".
            out += digits;
            out.append(static_cast<std::size_t>(decpt) - digits.size(), '0');
            out += ".0";
        } else {
            out += digits.substr(0, static_cast<std::size_t>(decpt));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(decpt));
        }
    } else {
        out += digits.substr(0, 1);
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        char ebuf[16];
        // The exponent has a sign and at least two digits, as in "1e-05" and "1e+16"; three-digit
        // exponents such as "1e+100" are written in full.
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
        out += ebuf;
    }
    return out;
}

}  // namespace stelvane
