// Percent-decoding against Python's urllib.parse on the same inputs.
#include "base/url_codec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"

namespace stelvane {

namespace {

// Hex keeps a result on one line whatever bytes it holds. The loop variable is unsigned because a
// signed 0xC3 would give a negative index into the digits.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
    return out;
}

// One line per input: the hex of Python's result encoded as UTF-8.
std::vector<std::string> python_lines(const std::string& function, const std::vector<std::string>& inputs) {
    std::string list;
    // Inputs go unescaped into Python literals inside a double-quoted shell word, so they must not
    // contain quotes, backslashes or dollar signs. Python accepts the trailing comma in the list.
    for (const auto& in : inputs) list += "'" + in + "',";
    const std::string cmd = "/usr/bin/python3 -c \"import urllib.parse as u\nfor s in [" + list + "]: print(u." +
                            function + "(s).encode('utf-8').hex())\"";
    std::vector<std::string> lines;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return lines;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(UrlCodec, UnquoteReplacesInvalidUtf8AsPythonDoes) {
    // The bytes probe the borders of UTF-8: truncated sequences, overlong forms (C0 AF),
    // surrogates (ED A0 80, beside the valid ED 9F BF), values past U+10FFFF (F4 90 80 80) and
    // malformed escapes such as %zz.
    const std::vector<std::string> inputs{"%E2%82x",       "%E2%82",       "%E2%82%AC",        "%ff",
                                          "%C0%AF",        "%ED%A0%80",    "%ED%9F%BF",        "%F0%9F%98",
                                          "%F0%9F%98%80",  "%F0%8F%BF%BF", "%F4%8F%BF%BF",     "%F4%90%80%80",
                                          "%E0%80%AF",     "%E0%A0%80",    "%80%80a",          "%F5%80",
                                          "%C2",           "%C2%41",       "%E2%28%A1",        "%F0%9F%98x%41",
                                          "a%zz%4",        "%e2%82%ac%",   "%F8%88%80%80%80",  "%C1%BF",
                                          "caf%C3%A9+%26", "%EF%BF%BF",    "x%E2%82%E2%82%ACy"};
    for (const char* function : {"unquote", "unquote_plus"}) {
        const std::vector<std::string> expected = python_lines(function, inputs);
        // Must hold before expected[i] is read below; it also catches an interpreter that did not
        // run, which yields no lines.
        ASSERT_EQ(expected.size(), inputs.size()) << function;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const std::string ours =
                std::string(function) == "unquote" ? url_unquote(inputs[i]) : url_unquote_plus(inputs[i]);
            EXPECT_EQ(hex(ours), expected[i]) << function << "('" << inputs[i] << "')";
        }
    }
}

TEST(UrlCodec, OneReplacementPerMaximalInvalidPrefix) {
    EXPECT_EQ(url_unquote("%E2%82x"), "\uFFFDx");
    EXPECT_EQ(utf8_to_u32("\xF0\x9F\x98"), std::u32string(U"\uFFFD"));
    // A0 cannot follow ED, so the valid prefix ends after one byte and the three bytes are
    // replaced singly. F0 9F 98 above is a proper start cut short and gets one replacement.
    EXPECT_EQ(utf8_to_u32("\xED\xA0\x80"), std::u32string(U"\uFFFD\uFFFD\uFFFD"));
    EXPECT_EQ(utf8_to_u32("\xE2\x82\xE2\x82\xAC"), std::u32string(U"\uFFFD\u20AC"));
}

}  // namespace stelvane
