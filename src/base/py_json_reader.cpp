// The program's one reader of JSON text: what Python's json.loads accepts
// (NaN, Infinity and -Infinity included, since py_dumps writes them), into the
// same values nlohmann's own parser would build, with the nesting bounded.
// Containers are built on an explicit stack, so no input can exhaust the call
// stack here, and the bound keeps every later recursive walk (copy, writer,
// repr) shallow.
#include <locale.h>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/py_json.h"
#include "base/text.h"

namespace stelvane {

namespace {

// strtod in the "C" locale whatever the process locale says about the decimal point.
double c_locale_strtod(const std::string& token) {
    // Created on the first call and kept for the life of the process. Initialization of a local
    // static is thread-safe, so concurrent first calls share one locale.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(token.c_str(), nullptr, c_locale);
}

// Accepts ASCII digits only. Unlike the library's isdigit, it is also well defined for negative
// char values, which bytes from 0x80 up can be.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Expects a code point up to 0x10FFFF that is not a surrogate; escape() makes sure of both.
// U+20AC, for example, becomes the bytes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the well-formed UTF-8 sequence at s[i] (lead byte >= 0x80), or 0.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    // C0 and C1 are excluded because they could only begin overlong forms of ASCII characters.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F
        // would encode a surrogate (U+D800 to U+DFFF).
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        // The same idea for four bytes: F0 needs at least 90 to avoid an overlong form, and F4 at
        // most 8F to stay within U+10FFFF.
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Has to come before the checks below, which read the following bytes without looking at the
    // size again.
    if (i + len > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if ((b(i + k) & 0xC0) != 0x80) return 0;
    return len;
}

// A cursor (i_) over the text, moved forward by small parsing methods. Those that can fail record
// the reason through fail() and return false, and their callers return at once. An object serves
// one read(), since neither the cursor nor the failure state is reset, and the text has to outlive
// it because only a view is held.
class Reader {
public:
    Reader(std::string_view text, int max_depth) : s_(text), max_depth_(max_depth) {}

    Json read(std::string* error) {
        // A byte-order mark in front of a file is tolerated, as it always was.
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
        Json result = document();
        if (!failed_) {
            skip_space();
            // "1 2" is refused here: document() stops after the first complete value, and only
            // white space may follow it.
            if (i_ != s_.size()) fail("extra data after the JSON value");
        }
        if (failed_) {
            // The offset counts from zero over the text as given, a byte-order mark included. On
            // success *error is left untouched, so callers should judge by is_discarded() and not
            // by the string.
            if (error) *error = error_ + " at byte " + std::to_string(error_at_);
            return Json(Json::value_t::discarded);
        }
        return result;
    }

private:
    // One open container. The value grows in place until its closing bracket, then moves into the
    // frame below.
    struct Frame {
        Json value;
        std::string key;  // objects: the key whose value is being read
    };

    // The first failure wins, so an outer method may report its own more general reason after an
    // inner one without hiding the precise one. The position is the cursor at the time of the
    // call.
    void fail(std::string why) {
        if (failed_) return;
        failed_ = true;
        error_ = std::move(why);
        error_at_ = i_;
    }

    // Exactly the four characters JSON counts as white space.
    void skip_space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }

    // White space is skipped even when c is not found, so a failure reported afterwards points at
    // the offending byte.
    bool take(char c) {
        skip_space();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }

    // Compares a prefix only and skips no white space. "truex" yields true here, and the leftover
    // x is refused by whatever checks for a comma, a bracket or the end of the text.
    bool take_word(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }

    // The whole document, containers built iteratively. After each finished
    // value the innermost open container decides what may follow.
    Json document() {
        // For [1,{"a":2}] the array is pushed, 1 is appended and the comma leads back to the outer
        // loop; the object is pushed with key "a", 2 is stored, and "}" makes the object the
        // finished value, which is appended to the array. "]" then makes the array the value, and
        // the empty stack ends the loop.
        std::vector<Frame> stack;
        Json value;
        for (;;) {
            // A value starts here.
            skip_space();
            if (i_ >= s_.size()) {
                fail("expecting a value");
                return {};
            }
            const char c = s_[i_];
            bool opened = false;
            if (c == '{' || c == '[') {
                // Tested before the push, so with a limit of 512 the 512th open container is
                // accepted and the 513th is refused.
                if (stack.size() >= static_cast<std::size_t>(max_depth_)) {
                    fail("nested deeper than " + std::to_string(max_depth_) + " levels");
                    return {};
                }
                ++i_;
                stack.push_back(Frame{c == '{' ? Json::object() : Json::array(), {}});
                const char close = c == '{' ? '}' : ']';
                // The only place where a closing bracket may stand instead of a value or key.
                // After a comma another one is required, so "[1,]" and {"a":1,} fail. An empty
                // container counts as complete at once.
                if (take(close)) {
                    value = std::move(stack.back().value);
                    stack.pop_back();
                } else if (c == '{' && !object_key(stack.back().key)) {
                    // An object's first key is read here, so the outer loop always finds the
                    // cursor where a value should begin.
                    return {};
                } else {
                    opened = true;
                }
            } else if (!scalar(value)) {
                return {};
            }
            if (opened) continue;

            // A value is complete: hand it to its container, closing as many
            // containers as end here.
            for (;;) {
                // No container is open, so this was the top-level value; read() checks what comes
                // after it.
                if (stack.empty()) return value;
                Frame& top = stack.back();
                if (top.value.is_object()) {
                    // Assignment through the key means that the last of duplicate members wins, as
                    // in Python: {"a":1,"a":2} gives 2.
                    top.value[top.key] = std::move(value);
                    if (take(',')) {
                        if (!object_key(top.key)) return {};
                        // Leaves only the inner loop; the outer one then reads the value for the
                        // new key.
                        break;
                    }
                    if (!take('}')) {
                        fail("expecting ',' or '}'");
                        return {};
                    }
                } else {
                    top.value.push_back(std::move(value));
                    if (take(',')) break;
                    if (!take(']')) {
                        fail("expecting ',' or ']'");
                        return {};
                    }
                }
                // The closed container becomes the finished value for the next round. It has to be
                // moved out before pop_back(), which destroys the frame that top refers to.
                value = std::move(top.value);
                stack.pop_back();
            }
        }
    }

    // A member's key and its colon.
    bool object_key(std::string& key) {
        skip_space();
        if (i_ >= s_.size() || s_[i_] != '"') {
            fail("expecting a property name in double quotes");
            return false;
        }
        // The frame's key string is reused for each member and string_body() only appends, so
        // without this the second key would start with the first.
        key.clear();
        if (!string_body(key)) return false;
        if (!take(':')) {
            fail("expecting ':'");
            return false;
        }
        return true;
    }

    // Needs the cursor on an existing character that is not white space, which document() has
    // ensured. On failure the content of out does not matter, as the whole result is dropped.
    bool scalar(Json& out) {
        const char c = s_[i_];
        if (c == '"') {
            std::string text;
            if (!string_body(text)) return false;
            out = std::move(text);
            return true;
        }
        if (c == '-' || is_digit(c)) {
            // Has to be tried before number(), which requires a digit after the minus sign. The
            // nine bytes skipped are the sign and the eight letters.
            if (c == '-' && s_.substr(i_ + 1, 8) == "Infinity") {
                i_ += 9;
                out = -std::numeric_limits<double>::infinity();
                return true;
            }
            return number(out);
        }
        if (take_word("true")) {
            out = true;
        } else if (take_word("false")) {
            out = false;
        } else if (take_word("null")) {
            out = nullptr;
        } else if (take_word("NaN")) {
            out = std::numeric_limits<double>::quiet_NaN();
        } else if (take_word("Infinity")) {
            out = std::numeric_limits<double>::infinity();
        } else {
            fail("expecting a value");
            return false;
        }
        return true;
    }

    // Checks the JSON grammar by hand before converting, because the C functions accept more, such
    // as hexadecimal, a leading "+" or ".5".
    bool number(Json& out) {
        const std::size_t start = i_;
        if (s_[i_] == '-') ++i_;
        if (i_ < s_.size() && s_[i_] == '0') {
            // A leading zero stands alone. For "012" the number ends after the 0, and the caller
            // then refuses the "12".
            ++i_;
        } else if (i_ < s_.size() && is_digit(s_[i_])) {
            while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        } else {
            fail("expecting a value");
            return false;
        }
        bool integral = true;
        if (i_ < s_.size() && s_[i_] == '.') {
            if (i_ + 1 >= s_.size() || !is_digit(s_[i_ + 1])) {
                fail("invalid number");
                return false;
            }
            integral = false;
            ++i_;
            while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            std::size_t j = i_ + 1;
            if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
            if (j >= s_.size() || !is_digit(s_[j])) {
                fail("invalid number");
                return false;
            }
            // An exponent makes the number a float even when its value is whole: 1e2 is stored as
            // 100.0.
            integral = false;
            i_ = j;
            while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        }
        // The C conversion functions need a terminating NUL, which a view into the text does not
        // have.
        const std::string token(s_.substr(start, i_ - start));
        if (integral) {
            // Non-negative integers are unsigned and negative ones signed, as
            // nlohmann's parser stores them; beyond 64 bits they become floats.
            errno = 0;
            char* end = nullptr;
            // errno is cleared beforehand because these functions set it on overflow but do not
            // reset it on success. 18446744073709551615 still fits the unsigned branch; one more
            // overflows and goes on to the float conversion below.
            if (token[0] == '-') {
                const long long v = std::strtoll(token.c_str(), &end, 10);
                if (errno == 0) {
                    out = static_cast<std::int64_t>(v);
                    return true;
                }
            } else {
                const unsigned long long v = std::strtoull(token.c_str(), &end, 10);
                if (errno == 0) {
                    out = static_cast<std::uint64_t>(v);
                    return true;
                }
            }
        }
        // Reached by numbers with a fraction or exponent and by integers that overflowed. A
        // magnitude too large for a double, such as 1e999, becomes infinity and is not an error.
        out = c_locale_strtod(token);
        return true;
    }

    // A string starting at its opening quote; the text goes to out as UTF-8.
    bool string_body(std::string& out) {
        ++i_;  // opening quote
        for (;;) {
            // Plain ASCII is copied in whole runs; the loop stops only at bytes that need a
            // decision: a quote, a backslash, a control character or the start of a multi-byte
            // sequence.
            const std::size_t run = i_;
            while (i_ < s_.size()) {
                const auto c = static_cast<unsigned char>(s_[i_]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++i_;
            }
            out.append(s_.data() + run, i_ - run);
            if (i_ >= s_.size()) {
                fail("unterminated string");
                return false;
            }
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            // Raw line breaks and tabs are refused as well; they have to be written as escapes, as
            // json.loads demands by default.
            if (c < 0x20) {
                fail("control character in a string");
                return false;
            }
            if (c >= 0x80) {
                // The sequence is checked, then copied unchanged, so strings that reach the Json
                // value from here hold well-formed UTF-8.
                const std::size_t len = utf8_sequence_length(s_, i_);
                if (len == 0) {
                    fail("invalid UTF-8 in a string");
                    return false;
                }
                out.append(s_.data() + i_, len);
                i_ += len;
                continue;
            }
            if (!escape(out)) return false;
        }
    }

    bool escape(std::string& out) {
        ++i_;  // backslash
        if (i_ >= s_.size()) {
            fail("unterminated string");
            return false;
        }
        // The cursor is now past the escape letter, where hex4() expects the first digit.
        const char e = s_[i_++];
        switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                return true;
            case 'b':
                out += '\b';
                return true;
            case 'f':
                out += '\f';
                return true;
            case 'n':
                out += '\n';
                return true;
            case 'r':
                out += '\r';
                return true;
            case 't':
                out += '\t';
                return true;
            case 'u':
                break;
            default:
                fail("invalid escape");
                return false;
        }
        std::uint32_t cp = 0;
        if (!hex4(cp)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!take_word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                fail("lone surrogate in a \\u escape");
                return false;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            // A low half without a high one before it has no well-formed UTF-8 encoding, so it
            // cannot be stored.
            fail("lone surrogate in a \\u escape");
            return false;
        }
        append_utf8(out, cp);
        return true;
    }

    // Shifts digits into cp without clearing it, so the caller has to pass 0. The cursor moves
    // only after all four digits are accepted, which leaves a failure pointing at the first of
    // them.
    bool hex4(std::uint32_t& cp) {
        if (i_ + 4 > s_.size()) {
            fail("invalid \\u escape");
            return false;
        }
        for (int k = 0; k < 4; ++k) {
            const int h = hex_digit_value(s_[i_ + static_cast<std::size_t>(k)]);
            if (h < 0) {
                fail("invalid \\u escape");
                return false;
            }
            cp = (cp << 4) | static_cast<std::uint32_t>(h);
        }
        i_ += 4;
        return true;
    }

    std::string_view s_;
    int max_depth_;
    // Next byte to read; it never passes s_.size(), which the substr() calls rely on, since they
    // throw for a start beyond the end.
    std::size_t i_ = 0;
    bool failed_ = false;
    std::string error_;
    // Meaningful only when failed_ is set.
    std::size_t error_at_ = 0;
};

}  // namespace

// Each call has its own Reader, so parses on different threads do not share a cursor or an error.
Json py_loads(std::string_view text, std::string* error) {
    return Reader(text, JSON_MAX_DEPTH).read(error);
}

}  // namespace stelvane
