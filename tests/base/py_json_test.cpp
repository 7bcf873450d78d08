#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "base/json.h"
#include "base/py_json.h"

namespace {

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
    v["zeta"] = 1;
    v["alpha"] = 2;
    v["mid"] = 3;
    EXPECT_EQ(py_dumps(v), R"({"zeta": 1, "alpha": 2, "mid": 3})");
}

TEST(PyJson, FloatReprTable) {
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
        std::snprintf(buf, sizeof buf, "%a ", v);
        hexes << buf;
    }
    const std::string out =
        run_python("import sys\nfor h in \"" + hexes.str() + "\".split(): print(repr(float.fromhex(h)))");
    std::istringstream lines(out);
    std::string line;
    size_t i = 0;
    while (std::getline(lines, line) && i < values.size()) {
        EXPECT_EQ(py_float_repr(values[i]), line) << i;
        ++i;
    }
    EXPECT_EQ(i, values.size());
}

TEST(PyJson, AgreesWithPythonJsonDumps) {
    // Each document is parsed by both sides and written back in the four forms.
    const char* docs[] = {
        R"({"z": 9007199254740993, "a": -9223372036854775808, "u": 18446744073709551615})",
        R"({"nested": {"b": [1, {"c": "\ud83c\udf89 fiesta", "d": []}], "a": {}}, "f": [0.1, 1e+22, -2.5e-08, 3.0]})",
        R"(["tab\t", "ctl\u0001\u001f", "quote\" back\\ slash", "é ñ ü 中文", "\u2028"])",
    };
    for (const char* doc : docs) {
        const Json v = Json::parse(doc);
        for (int indent : {-1, 2}) {
            for (bool ascii : {true, false}) {
                const std::string script =
                    "import json,sys\nv=json.loads(sys.stdin.read())\nsys.stdout.write(json.dumps(v" +
                    std::string(indent >= 0 ? ", indent=2" : "") + (ascii ? "" : ", ensure_ascii=False") + "))";
                const std::string cmd = "/usr/bin/python3 -c \"" + script + "\"";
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
