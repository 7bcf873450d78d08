#include "base/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <QString>
#include <vector>

std::u32string utf8_to_u32(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        int len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        if (i + static_cast<std::size_t>(len) > n) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (!ok || overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        out += cp;
        i += static_cast<std::size_t>(len);
    }
    return out;
}

std::string u32_to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0x800) {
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
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string py_strip(std::string_view text) {
    std::u32string cps = utf8_to_u32(text);
    std::size_t b = 0, e = cps.size();
    while (b < e && py_is_space(cps[b])) ++b;
    while (e > b && py_is_space(cps[e - 1])) --e;
    return u32_to_utf8(std::u32string_view(cps).substr(b, e - b));
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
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
    std::vector<UChar> dest(static_cast<std::size_t>(len) * 3 + 4);
    UErrorCode status = U_ZERO_ERROR;
    int32_t out_len =
        u_strFoldCase(dest.data(), static_cast<int32_t>(dest.size()), src, len, U_FOLD_CASE_DEFAULT, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        dest.resize(static_cast<std::size_t>(out_len) + 1);
        status = U_ZERO_ERROR;
        out_len = u_strFoldCase(dest.data(), static_cast<int32_t>(dest.size()), src, len, U_FOLD_CASE_DEFAULT, &status);
    }
    if (U_FAILURE(status)) return q.toCaseFolded().toStdString();
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(dest.data()), out_len).toStdString();
}
