/*
 * Fills text templates in the two Python styles, each in one pass from left to right. The two
 * differ in strictness: format_fields gives up on the whole template at the first bad placeholder,
 * while pformat keeps what it cannot fill as written. Inserted values are not scanned again, so
 * braces or percent signs in them are harmless.
 */
#include "base/format.h"

#include <cctype>

#include "base/py_values.h"

namespace stelvane {

std::optional<std::string> format_fields(std::string_view t, const FormatFields& fields) {
    std::string out;
    out.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '{') {
            // A doubled brace stands for one, so "{{name}}" comes out as "{name}" without a
            // lookup.
            if (i + 1 < t.size() && t[i + 1] == '{') {
                out += '{';
                ++i;
                continue;
            }
            const std::size_t close = t.find('}', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            const std::string_view name = t.substr(i + 1, close - i - 1);
            if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return std::nullopt;
            for (char nc : name) {
                if (nc == '{' || nc == '!' || nc == ':' || nc == '.' || nc == '[') return std::nullopt;
            }
            const auto it = fields.find(std::string(name));
            if (it == fields.end()) return std::nullopt;
            out += it->second;
            i = close;
        } else if (c == '}') {
            if (i + 1 < t.size() && t[i + 1] == '}') {
                out += '}';
                ++i;
                continue;
            }
            return std::nullopt;
        } else {
            out += c;
        }
    }
    return out;
}

std::string pformat(std::string_view fmt, std::initializer_list<Json> args) {
    std::string out;
    // Advances with each directive filled; arguments left over at the end are ignored.
    auto arg = args.begin();
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        const char c = fmt[i];
        if (c != '%' || i + 1 >= fmt.size()) {
            out += c;
            continue;
        }
        const char d = fmt[i + 1];
        if (d == '%') {
            out += '%';
            ++i;
            continue;
        }
        if ((d == 's' || d == 'r' || d == 'd' || d == 'i') && arg != args.end()) {
            if (d == 's')
                out += py_str(*arg);
            else if (d == 'r')
                out += py_repr(*arg);
            else {
                const auto n = py_int(*arg);
                // A value with no integer form is written as text instead of failing the message.
                out += n ? std::to_string(*n) : py_str(*arg);
            }
            ++arg;
            ++i;
            continue;
        }
        // Just the "%" is copied; the next turn treats what follows as plain text, so "%5d" stays
        // "%5d" and uses no argument.
        out += c;
    }
    return out;
}

}  // namespace stelvane
