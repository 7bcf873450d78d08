/*
 * Decodes UTF-8 to code points and encodes it back, with trimming, cutting, escaping and case
 * helpers on top. Counting, cutting and stripping decode first, so invalid bytes are replaced
 * before anything is measured or removed. escape_control_chars and the ASCII helpers work on raw
 * bytes and leave malformed text as it is. unicode_lower goes through Qt, case_fold through ICU
 * with Qt as its fallback.
 */
#include "base/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <QString>
#include <vector>

namespace stelvane {

std::u32string utf8_to_u32(std::string_view s) {
    // Invalid input is replaced as Python's decoder does it: one U+FFFD for
    // each maximal prefix of a well-formed sequence ("\xE2\x82x" gives one
    // U+FFFD and "x"), and one for each byte that cannot start a sequence.
    std::u32string out;
    out.reserve(s.size());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += c;
            ++i;
            continue;
        }
        std::size_t len;
        char32_t cp;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
            if (c == 0xE0) lo = 0xA0;  // no overlong forms
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
            if (c == 0xF0) lo = 0x90;  // no overlong forms
            if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k < len && i + k < n; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            const bool fits = k == 1 ? (cc >= lo && cc <= hi) : (cc & 0xC0) == 0x80;
            if (!fits) break;
            // Each continuation byte adds six bits: for E2 82 AC, cp goes 0x02, 0x82, 0x20AC.
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (k == len) {
            out += cp;
        } else {
            out += U'\uFFFD';
        }
        // k counts the lead byte and those that fitted, so it is at least 1, and the byte that
        // broke the sequence is read again as a new start.
        i += k;
    }
    return out;
}

// A backslash is copied unchanged, so escaped output cannot be told from text that already held
// such an escape.
std::string escape_control_chars(std::string_view text) {
    static const char* const digits = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C2 and E2 are held back because they can begin U+0085, U+2028 or U+2029; other bytes of
        // multi-byte characters are copied as they come.
        if (c >= 0x20 && c != 0x7F && c != 0xC2 && c != 0xE2) {
            out += text[i];
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        } else if (c == 0xC2 && text.substr(i, 2) == "\xC2\x85") {
            out += "\\x85";
            i += 1;
        } else if (c == 0xE2 && (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9")) {
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string u32_to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    // Values are encoded without a range check, so surrogates or codes above U+10FFFF must not be
    // passed in; utf8_to_u32 never yields them.
    for (char32_t c : text) {
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0x800) {
            // U+00E9 becomes C3 A9: the top five bits go in the first byte, the low six in the
            // second.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::size_t code_point_count(std::string_view text) {
    return utf8_to_u32(text).size();
}

std::string cut_code_points(std::string_view text, std::size_t max_code_points) {
    std::u32string cps = utf8_to_u32(text);
    // Short text is re-encoded too, so malformed bytes come out as U+FFFD whether or not a cut
    // happens.
    if (cps.size() <= max_code_points) return u32_to_utf8(cps);
    cps.resize(max_code_points);
    return u32_to_utf8(cps);
}

bool py_is_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x1F:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // U+200B, the zero-width space, is outside the range, as in Python.
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string py_strip(std::string_view text) {
    std::u32string cps = utf8_to_u32(text);
    // The range is half-open; text of white space alone ends with b == e and gives an empty
    // string.
    std::size_t b = 0, e = cps.size();
    while (b < e && py_is_space(cps[b])) ++b;
    while (e > b && py_is_space(cps[e - 1])) --e;
    return u32_to_utf8(std::u32string_view(cps).substr(b, e - b));
}

bool text_ends_with(std::string_view text, std::string_view tail) {
    // The size test must come first, or the subtraction would wrap for a tail longer than the
    // text. An empty tail matches.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool text_contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    // Bytes above 0x7F are left alone, so multi-byte characters survive, and the locale plays no
    // part.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string unicode_lower(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

std::string case_fold(std::string_view text) {
    const QString q = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const auto* src = reinterpret_cast<const UChar*>(q.utf16());
    const int32_t len = static_cast<int32_t>(q.size());
    // Folding can lengthen text, as when ß becomes ss, so the buffer allows three units per input
    // unit and a few spare.
    std::vector<UChar> dest(static_cast<std::size_t>(len) * 3 + 4);
    UErrorCode status = U_ZERO_ERROR;
    int32_t out_len =
        u_strFoldCase(dest.data(), static_cast<int32_t>(dest.size()), src, len, U_FOLD_CASE_DEFAULT, &status);
    // On overflow ICU returns the length it needs, so one retry with that size is enough. The
    // status must be reset because ICU does nothing when handed an earlier failure.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        dest.resize(static_cast<std::size_t>(out_len) + 1);
        status = U_ZERO_ERROR;
        out_len = u_strFoldCase(dest.data(), static_cast<int32_t>(dest.size()), src, len, U_FOLD_CASE_DEFAULT, &status);
    }
    if (U_FAILURE(status)) return q.toCaseFolded().toStdString();
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(dest.data()), out_len).toStdString();
}

}  // namespace stelvane
