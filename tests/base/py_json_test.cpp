// ctest: TIMEOUT 240
// Compares with Python itself (python3 runs each table): on a loaded machine
// the whole file takes minutes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>

#include "base/json.h"
#include "base/py_json.h"

namespace stelvane {

namespace {

// The script reaches the shell between single quotes, so it may hold double quotes and real
// newlines but no single quote. A failed popen gives an empty string and the exit status is not
// looked at, so a caller learns of a broken run only from missing output.
std::string run_python(const std::string& script) {
    const std::string cmd = "/usr/bin/python3 -c '" + script + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {};
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace

TEST(PyJson, OneLineFormUsesPythonSeparatorsAndEscapes) {
    Json v = Json::parse(R"({"a":[1,2.0,"é😀",null,true],"b":{},"c":[]})");
    // The emoji U+1F600 does not fit four hex digits and is written as a surrogate pair: 0x1F600 -
    // 0x10000 = 0xF600, whose upper ten bits give d83d and lower ten de00.
    EXPECT_EQ(py_dumps(v), R"({"a": [1, 2.0, "\u00e9\ud83d\ude00", null, true], "b": {}, "c": []})");
}

TEST(PyJson, IndentedFormMatchesPython) {
    Json v = Json::object();
    v["a"] = Json::array({1, 2.0, "é😀\x7f\x01", nullptr, true});
    v["b"] = Json::object();
    v["c"] = Json::array();
    EXPECT_EQ(
        py_dumps(v, {2, true}),
        "{\n  \"a\": [\n    1,\n    2.0,\n    \"\\u00e9\\ud83d\\ude00\\u007f\\u0001\",\n    null,\n    true\n  ],\n"
        "  \"b\": {},\n  \"c\": []\n}");
}

TEST(PyJson, NonAsciiKeptWhenNotEnsuringAscii) {
    Json v = {{"a", Json::array({"é😀\"\\\n"})}};
    EXPECT_EQ(py_dumps(v, {2, false}), "{\n  \"a\": [\n    \"é😀\\\"\\\\\\n\"\n  ]\n}");
}

TEST(PyJson, KeyOrderIsInsertionOrder) {
    Json v = Json::object();
    // The keys go in out of alphabetical order: an object that sorted them would write alpha, mid,
    // zeta and fail.
    v["zeta"] = 1;
    v["alpha"] = 2;
    v["mid"] = 3;
    EXPECT_EQ(py_dumps(v), R"({"zeta": 1, "alpha": 2, "mid": 3})");
}

TEST(PyJson, FloatReprTable) {
    // Python writes plain digits for decimal exponents from -4 to 15 and the exponent form outside
    // them, with at least two exponent digits: 0.0001 and 1e15 stay plain, 1e-05 and 1e+16 do not.
    // Whole values in plain form keep their .0, and negative zero keeps its sign.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},
        {0.35, "0.35"},
        {1e-05, "1e-05"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {-0.0, "-0.0"},
        {2.5e-7, "2.5e-07"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.5e300, "1.5e+300"},
        {100.0, "100.0"},
        {12345.678, "12345.678"},
        {0.0001, "0.0001"},
        {-42.5, "-42.5"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(py_float_repr(value), expected) << value;
}

TEST(PyJson, FloatReprAgreesWithPythonOnRandomValues) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> mant(-10.0, 10.0);
    std::uniform_int_distribution<int> exp(-30, 30);
    std::vector<double> values;
    std::ostringstream hexes;
    for (int i = 0; i < 300; ++i) {
        const double v = mant(rng) * std::pow(10.0, exp(rng));
        values.push_back(v);
        char buf[64];
        // Hexadecimal float text carries every bit of the double; a rounded decimal text could
        // hand Python a different value. The trailing space separates the values for split().
        std::snprintf(buf, sizeof buf, "%a ", v);
        hexes << buf;
    }
    // The newline after the import is needed because a for statement cannot follow a semicolon.
    // The list is in double quotes since run_python puts single quotes around the script.
    const std::string out =
        run_python("import sys\nfor h in \"" + hexes.str() + "\".split(): print(repr(float.fromhex(h)))");
    std::istringstream lines(out);
    std::string line;
    size_t i = 0;
    while (std::getline(lines, line) && i < values.size()) {
        EXPECT_EQ(py_float_repr(values[i]), line) << i;
        ++i;
    }
    // Without this count an interpreter that printed nothing would leave the loop unentered and
    // the test green.
    EXPECT_EQ(i, values.size());
}

TEST(PyJson, AgreesWithPythonJsonDumps) {
    // Each document is parsed by both sides and written back in the four forms.
    const char* docs[] = {
        R"({"z": 9007199254740993, "a": -9223372036854775808, "u": 18446744073709551615})",
        R"({"nested": {"b": [1, {"c": "\ud83c\udf89 fiesta", "d": []}], "a": {}}, "f": [0.1, 1e+22, -2.5e-08, 3.0]})",
        R"(["tab\t", "ctl\u0001\u001f", "quote\" back\\ slash", "é ñ ü 中文", "\u2028"])",
        R"(["\b", "\f", "\r", "\t", "\uffff", "\ufffe\u0800\u00a0"])",
    };
    for (const char* doc : docs) {
        const Json v = Json::parse(doc);
        for (int indent : {-1, 2}) {
            for (bool ascii : {true, false}) {
                const std::string script =
                    "import json,sys\nv=json.loads(sys.stdin.read())\nsys.stdout.write(json.dumps(v" +
                    std::string(indent >= 0 ? ", indent=2" : "") + (ascii ? "" : ", ensure_ascii=False") + "))";
                const std::string cmd = "/usr/bin/python3 -c \"" + script + "\"";
                // printf '%s' hands the document over without interpreting its backslashes or
                // adding a newline. The document stands in single quotes, so no entry of the table
                // may contain one.
                FILE* p = popen(("printf '%s' '" + std::string(doc) + "' | " + cmd).c_str(), "r");
                ASSERT_NE(p, nullptr);
                std::string expected;
                char buf[4096];
                size_t n;
                while ((n = fread(buf, 1, sizeof buf, p)) > 0) expected.append(buf, n);
                pclose(p);
                EXPECT_EQ(py_dumps(v, {indent, ascii}), expected) << doc << " indent=" << indent << " ascii=" << ascii;
            }
        }
    }
}

TEST(PyJson, LoadsReportsMalformedInputAsDiscarded) {
    EXPECT_TRUE(py_loads("{\"a\": ").is_discarded());
    EXPECT_TRUE(py_loads("").is_discarded());
    EXPECT_EQ(py_loads("[1, 2]").size(), 2u);
}

namespace {

// Python's answer for a document on its standard input (bytes as they are).
std::string python_with_stdin(const std::string& doc, const std::string& script) {
    char path[] = "/tmp/py-json-doc-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    const bool written = write(fd, doc.data(), doc.size()) == static_cast<ssize_t>(doc.size());
    close(fd);
    std::string out;
    if (written) {
        // Reading the document from a file keeps it out of the shell's quoting, so it may hold
        // quotes of both kinds. The script itself stands in double quotes and must not contain
        // any.
        const std::string cmd = "/usr/bin/python3 -c \"" + script + "\" < " + path;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            pclose(p);
        }
    }
    unlink(path);
    return out;
}

// Writes the openers first, then the closers: "[" and "]" with depth 2 give [[]]. An opener that
// holds two brackets adds two levels per repeat.
std::string nested(const std::string& open, const std::string& close, int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

}  // namespace

// What the reader makes of a text, written back by both sides: Python's
// json.loads then json.dumps, and py_loads then py_dumps.
TEST(PyJson, LoadsReadsWhatPythonReads) {
    // Among the edges here, 1e400 overflows to Infinity and 1e-400 becomes 0.0; -0 is an integer
    // and loses its sign while -0.0 keeps it; a repeated key keeps its first place with its last
    // value, giving {"a": 3, "b": 2}.
    const char* docs[] = {
        "[NaN, Infinity, -Infinity]",
        R"({"n": NaN, "i": [Infinity], "m": {"x": -Infinity}})",
        "[1e400, -1e400, 1e-400, -0.0, 0, -0, 2.50, 1E5, 1e+2, 0.1]",
        "[18446744073709551615, -9223372036854775808, 1e19, -9223372036854775807]",
        R"(["\u00e9\ud83d\ude00", "\/", "a\u0000b", "é", "\"\\"])",
        R"({"a": 1, "b": 2, "a": 3})",
        " \t\r\n{ \"k\" : [ ] , \"v\" : { } } \n",
    };
    for (const char* doc : docs) {
        const std::string expected =
            python_with_stdin(doc, "import json,sys\nsys.stdout.write(json.dumps(json.loads(sys.stdin.read())))");
        ASSERT_FALSE(expected.empty()) << doc;
        std::string error;
        const Json v = py_loads(doc, &error);
        ASSERT_FALSE(v.is_discarded()) << doc << ": " << error;
        EXPECT_EQ(py_dumps(v), expected) << doc;
    }
    // Integers keep the kinds nlohmann's parser gives them.
    EXPECT_TRUE(py_loads("5").is_number_unsigned());
    // nlohmann counts unsigned numbers as integers too, so the second half is what shows that -5
    // is held as signed.
    EXPECT_TRUE(py_loads("-5").is_number_integer() && !py_loads("-5").is_number_unsigned());
    EXPECT_TRUE(py_loads("5.0").is_number_float());
    // 2^64 is one past the largest unsigned value and falls to a double. Python keeps it exact, so
    // this cannot go in the table above.
    EXPECT_TRUE(py_loads("18446744073709551616").is_number_float());
}

TEST(PyJson, WhatTheWriterWritesTheReaderReads) {
    const Json v = Json::array({std::nan(""), std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), 0.1, "\x01\u00e9\U0001F600"});
    for (int indent : {-1, 2}) {
        for (bool ascii : {true, false}) {
            const std::string text = py_dumps(v, {indent, ascii});
            const Json back = py_loads(text);
            ASSERT_FALSE(back.is_discarded()) << text;
            // NaN is unequal to itself, so it needs its own check, and the round trip is compared
            // as text instead of as values.
            EXPECT_TRUE(std::isnan(back[0].get<double>())) << text;
            EXPECT_EQ(py_dumps(back, {indent, ascii}), text);
        }
    }
}

TEST(PyJson, LoadsRefusesWhatPythonRefuses) {
    const char* docs[] = {"",       "   ",        "{\"a\": ", "[1,]",      "[1 2]",     "{\"a\" 1}", "{\"a\": 1,}",
                          "{1: 2}", "{'a': 1}",   "01",       "1.",        ".5",        "1e",        "-",
                          "+1",     "nan",        "inf",      "infinity",  "-NaN",      "NaNx",      "[true] x",
                          "tru",    "\"\t\"",     "\"a\nb\"", "\"\\x41\"", "\"\\u12\"", "\"abc",     "[",
                          "]",      "{\"a\": [1}"};
    for (const char* doc : docs) {
        std::string error;
        EXPECT_TRUE(py_loads(doc, &error).is_discarded()) << "'" << doc << "'";
        EXPECT_FALSE(error.empty()) << doc;
        // Python's JSONDecodeError is a ValueError, so a refusal prints 0, and 1 appears only if
        // loads returns. This confirms that the table lists what Python itself refuses.
        EXPECT_EQ(python_with_stdin(doc,
                                    "import json,sys\ntry:\n json.loads(sys.stdin.read()); print(1)\n"
                                    "except ValueError: print(0)"),
                  "0\n")
            << "Python reads '" << doc << "'";
    }
    // Beyond Python: bytes that are not UTF-8, and escapes of lone surrogates,
    // which no UTF-8 text can hold.
    for (const char* doc : {"\"\xff\"", "\"\xed\xa0\x80\"", "\"\xc0\xaf\"", "\"\xe2\x82\"", "\"\\ud800\"",
                            "\"\\udc00x\"", "\"\\ud800\\u0041\""})
        EXPECT_TRUE(py_loads(doc).is_discarded()) << doc;
}

TEST(PyJson, NestingIsBoundedWithoutExhaustingTheStack) {
    struct Case {
        std::string text;
        bool accepted;
    };
    // The opener {"k": [ counts as two levels, so half the bound reaches it exactly and one more
    // bracket around it goes past. In the "a" cases the outer list and object take two levels
    // themselves, which leaves JSON_MAX_DEPTH - 2 for the rest.
    const std::vector<Case> cases{
        {nested("[", "]", JSON_MAX_DEPTH), true},
        {nested("[", "]", JSON_MAX_DEPTH + 1), false},
        {nested("{\"k\": [", "]}", JSON_MAX_DEPTH / 2), true},
        {"[" + nested("{\"k\": [", "]}", JSON_MAX_DEPTH / 2) + "]", false},
        {"[1, {\"a\": " + nested("[", "]", JSON_MAX_DEPTH - 2) + "}, 2]", true},
        {"[1, {\"a\": " + nested("[", "]", JSON_MAX_DEPTH - 1) + "}, 2]", false},
        {nested("[", "]", 100000), false},
        {std::string(100000, '['), false},  // never closed
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string error;
        const Json v = py_loads(cases[i].text, &error);
        EXPECT_EQ(!v.is_discarded(), cases[i].accepted) << "case " << i << ": " << error;
        if (!cases[i].accepted) {
            // The message spells the bound out, so changing JSON_MAX_DEPTH means changing this
            // text as well.
            EXPECT_NE(error.find("nested deeper than 512 levels"), std::string::npos) << "case " << i << ": " << error;
        }
    }
    // At the bound the value is whole.
    Json v = py_loads(nested("[", "]", JSON_MAX_DEPTH));
    int depth = 0;
    // Follows the first element inward. The innermost array is empty, and the break leaves once it
    // is counted, before the step could hand the condition a null pointer.
    for (const Json* p = &v; p->is_array(); p = p->empty() ? nullptr : &(*p)[0]) {
        ++depth;
        if (p->empty()) break;
    }
    EXPECT_EQ(depth, JSON_MAX_DEPTH);
}

}  // namespace stelvane
