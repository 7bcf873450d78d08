// The start-up's expiry test of the stored backend token.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/base64url.h"
#include "shell/jwt_expiry.h"

namespace stelvane {

namespace {

// Fixed "now" in epoch seconds, handed to the check as an argument, so no result depends on the
// wall clock. Half-second steps around it are exact in a double.
constexpr double NOW = 1765000000.0;

// header.payload.signature with the payload's URL-safe Base64 unpadded.
std::string token_with(const std::string& payload_json) {
    // The loop below strips trailing "=" if there is any and leaves other text alone.
    std::string payload = base64url_encode(payload_json);
    while (!payload.empty() && payload.back() == '=') payload.pop_back();
    return "eyJhbGciOiJIUzI1NiJ9." + payload + ".c2ln";
}

struct Case {
    // Printed when a row fails, since the check sits in a loop.
    const char* name;
    std::optional<std::string> token;
    bool expired;
};

// A missing or unreadable token counts as expired, while a readable object whose exp is absent, 0,
// null, false or empty text does not. The comparison is strict: exp equal to NOW still holds, NOW
// - 0.5 is past. Numeric text is read as a number, so "1700000000" lies before NOW.
TEST(JwtExpiry, ReadsTheExpClaimAgainstEpochSeconds) {
    const std::string hour_ago = std::to_string(static_cast<long long>(NOW) - 3600);
    const std::string hour_ahead = std::to_string(static_cast<long long>(NOW) + 3600);
    const Case cases[] = {
        {"none", std::nullopt, true},
        {"empty", std::string(), true},
        {"no dot", std::string("abc"), true},
        {"no exp", token_with(R"({"sub":"u-1"})"), false},
        {"exp 0", token_with(R"({"exp":0})"), false},
        {"exp null", token_with(R"({"exp":null})"), false},
        {"exp false", token_with(R"({"exp":false})"), false},
        {"exp empty text", token_with(R"({"exp":""})"), false},
        {"an hour ago", token_with("{\"exp\":" + hour_ago + "}"), true},
        {"an hour ahead", token_with("{\"exp\":" + hour_ahead + "}"), false},
        {"fractional, just past", token_with("{\"exp\":" + std::to_string(NOW - 0.5) + "}"), true},
        {"exactly now", token_with("{\"exp\":" + std::to_string(static_cast<long long>(NOW)) + "}"), false},
        {"exp as text", token_with(R"({"exp":"1700000000"})"), true},
        {"negative exp", token_with(R"({"exp":-5})"), true},
        {"beyond the calendar", token_with(R"({"exp":1e300})"), true},
        {"not base64", std::string("a.@@@@.c"), true},
        {"not json", "a." + base64url_encode("not json") + ".c", true},
        {"json list", token_with("[1,2]"), true},
        {"two segments only", "h." + base64url_encode("{\"exp\":" + hour_ahead + "}"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_jwt_expired(c.token, NOW), c.expired) << c.name;
    }
}

TEST(JwtExpiry, DecodesBothBase64AlphabetsAndPaddedPayloads) {
    // A payload whose encoding holds "-" and "_" in the URL-safe alphabet, "+" and "/" in the standard one.
    const std::string json = "{\"exp\":" + std::to_string(static_cast<long long>(NOW) + 60) + ",\"n\":\"?\?>>~~\"}";
    const std::string url_safe = base64url_encode(json);
    // Without one of these characters the swap below would change nothing, and the standard
    // alphabet would go untested.
    ASSERT_TRUE(url_safe.find_first_of("-_") != std::string::npos) << url_safe;
    std::string standard = url_safe;
    for (char& ch : standard) {
        if (ch == '-') ch = '+';
        if (ch == '_') ch = '/';
    }
    EXPECT_FALSE(is_jwt_expired("h." + url_safe + ".s", NOW));
    EXPECT_FALSE(is_jwt_expired("h." + standard + ".s", NOW));
    // exp is NOW + 60, so a clock at NOW + 61 is one second past it.
    EXPECT_TRUE(is_jwt_expired("h." + url_safe + ".s", NOW + 61));
    // Already a multiple of four: nothing is added.
    const std::string four = base64url_encode(R"({"exp":1})");
    // The nine bytes of {"exp":1} encode to twelve characters, so there is no padding to strip or
    // restore.
    ASSERT_EQ(four.size() % 4, 0u);
    EXPECT_TRUE(is_jwt_expired("h." + four + ".s", NOW));
}

}  // namespace

}  // namespace stelvane
