/*
 * Escapes and unescapes URL text and splits query strings. Both quoting functions share one byte
 * loop, and form encoding joins its output. In the other direction, parse_qsl cuts the raw query
 * first and unquotes the pieces afterwards, so an escaped "&" or "=" stays part of its name or
 * value.
 */
#include "base/url_codec.h"

#include "base/text.h"

namespace stelvane {

namespace {

bool always_safe(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string quote_impl(std::string_view text, std::string_view safe, bool plus) {
    static const char* const digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Non-ASCII bytes are escaped even if listed in safe, so é becomes %C3%A9 either way.
        if (always_safe(c) || (c < 0x80 && safe.find(ch) != std::string_view::npos)) {
            out += ch;
        } else if (plus && c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0f];
        }
    }
    return out;
}

}  // namespace

std::string url_quote(std::string_view text, std::string_view safe) {
    return quote_impl(text, safe, false);
}

std::string url_quote_plus(std::string_view text) {
    return quote_impl(text, "", true);
}

std::string url_encode_form(const QueryPairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Empty out means the first pair, since even a pair of empty strings adds "=".
        if (!out.empty()) out += '&';
        out += url_quote_plus(name);
        out += '=';
        out += url_quote_plus(value);
    }
    return out;
}

std::string url_unquote(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must exist; "%4" at the end and "%zz" are copied as they are. Bytes are
        // collected before decoding because one character can span several escapes.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_digit_value(text[i + 1]);
            const int lo = hex_digit_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        bytes += text[i];
    }
    // Round trip through code points to replace what is not UTF-8.
    return u32_to_utf8(utf8_to_u32(bytes));
}

std::string url_unquote_plus(std::string_view text) {
    std::string spaced(text);
    // Plus signs go first, so a "%2B" decoded later stays a plus.
    for (char& c : spaced)
        if (c == '+') c = ' ';
    return url_unquote(spaced);
}

QueryPairs parse_qsl(std::string_view query, bool keep_blank_values) {
    QueryPairs out;
    std::size_t start = 0;
    // start may equal the size after a trailing "&", which gives an empty piece that is skipped;
    // the next start lies past the end and stops the loop.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view pair = query.substr(start, end - start);
        start = end + 1;
        if (pair.empty()) continue;
        // The first "=" splits, so "a=b=c" gives "a" and "b=c".
        const std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos) {
            if (keep_blank_values) out.emplace_back(url_unquote_plus(pair), std::string());
            continue;
        }
        const std::string_view value = pair.substr(eq + 1);
        if (value.empty() && !keep_blank_values) continue;
        out.emplace_back(url_unquote_plus(pair.substr(0, eq)), url_unquote_plus(value));
    }
    return out;
}

// The pointer leads into pairs and is valid while that list lives unchanged.
const std::string* first_query_value(const QueryPairs& pairs, std::string_view name) {
    for (const auto& [key, value] : pairs)
        if (key == name) return &value;
    return nullptr;
}

}  // namespace stelvane
