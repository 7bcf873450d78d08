// Rules of the island's backend side that need no peer: the reading of the
// backend token's expiry (base64url claims with or without padding, no
// margin, every unreadable form reported) and the console's status block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64url.h"
#include "base/json.h"
#include "island/connection/backend_token_expiry.h"
#include "island/controller/websocket_console.h"

namespace stelvane {
namespace {

using Verdict = TokenExpiry::Verdict;

// Any padding the encoder adds is stripped, so that the cases below control how much of it the
// reader has to restore.
std::string segment(const std::string& bytes) {
    std::string text = base64url_encode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

// Only the claims vary between tokens; the first and last segments are fixed text.
std::string token_with(const std::string& claims) {
    return "eyJhbGciOiJIUzI1NiJ9." + segment(claims) + ".sig";
}

struct Case {
    std::string name;
    std::string token;
    Verdict verdict;
};

TEST(BackendTokenExpiry, ClaimsAreReadAsBase64UrlAndExpiryHasNoMargin) {
    const double now = 1'700'000'000;
    // "?>?" encodes to "Pz4_" and "~~~" to "fn5-": the URL-safe alphabet must be read.
    const std::string url_safe = R"({"k":"?>?~~~","exp":1700000060})";
    // Checks the case itself: without one of these two characters in the encoding it would no
    // longer exercise the URL-safe alphabet.
    ASSERT_NE(segment(url_safe).find_first_of("-_"), std::string::npos);
    // The padding cases follow from the length modulo 3: {"exp":1700000060} is 18 bytes and needs
    // none, the added .0 makes 20 and one sign, the added space makes 19 and two. An expiry equal
    // to now still counts as valid, so the comparison is strict. A missing, zero or empty exp
    // leaves nothing to judge, while a non-empty text is unreadable.
    const std::vector<Case> cases = {
        {"url-safe characters", token_with(url_safe), Verdict::Valid},
        {"no padding needed", token_with(R"({"exp":1700000060})"), Verdict::Valid},
        {"one sign of padding", token_with(R"({"exp":1700000060.0})"), Verdict::Valid},
        {"two signs of padding", token_with(R"({"exp":1700000060 })"), Verdict::Valid},
        {"padding already present", "h." + base64url_encode(R"({"exp":1700000060})") + ".s", Verdict::Valid},
        {"a second ago", token_with(R"({"exp":1699999999})"), Verdict::Expired},
        {"a minute ahead", token_with(R"({"exp":1700000060})"), Verdict::Valid},
        {"exactly now", token_with(R"({"exp":1700000000})"), Verdict::Valid},
        {"no exp", token_with(R"({"sub":"u"})"), Verdict::NotJudged},
        {"exp zero", token_with(R"({"exp":0})"), Verdict::NotJudged},
        {"exp empty text", token_with(R"({"exp":""})"), Verdict::NotJudged},
        {"one segment", "opaque-token", Verdict::Unreadable},
        {"claims not base64", "a.@@@@.b", Verdict::Unreadable},
        {"claims not JSON", token_with("not json"), Verdict::Unreadable},
        {"claims a list", token_with("[1,2]"), Verdict::Unreadable},
        {"exp as text", token_with(R"({"exp":"1700000060"})"), Verdict::Unreadable},
    };
    for (const Case& c : cases) {
        const TokenExpiry e = judge_token_expiry(c.token, now);
        EXPECT_EQ(e.verdict, c.verdict) << c.name;
        // Only the unreadable verdict is required to carry an explanation; the others are not
        // checked for one.
        if (c.verdict == Verdict::Unreadable) {
            EXPECT_FALSE(e.error.empty()) << c.name;
        }
    }
    // Claims without the third segment are still claims.
    EXPECT_EQ(judge_token_expiry("h." + segment(R"({"exp":1})"), now).verdict, Verdict::Expired);
    // The result carries the claim's own value, not the 60 seconds that are left.
    EXPECT_DOUBLE_EQ(judge_token_expiry(token_with(R"({"exp":1700000060})"), now).exp, 1700000060.0);
}

TEST(BackendTokenExpiry, TheExpiryLineShowsTheLocalDateAndTime) {
    // The text under test is in local time, so the zone is fixed before the call, and tzset makes
    // the C library take it up.
    setenv("TZ", "UTC", 1);
    tzset();
    // 1700000000 is 22:13:20 UTC, so 60 seconds more give 22:14:20. The .7 is dropped: rounding
    // would show 21.
    EXPECT_EQ(local_date_time_text(1700000060.7), "2023-11-14 22:14:20");
}

TEST(WebSocketConsoleStatus, BlockShowsTheValuesOrTheirDefaults) {
    // last_heartbeat is present but null, which is shown as None; when the key is missing, as in
    // the second block, N/A is shown instead.
    const Json connected = {{"connected", true},
                            {"socket_id", "abc123"},
                            {"uptime", 42},
                            {"reconnect_attempts", 2},
                            {"nba_count", 7},
                            {"last_heartbeat", nullptr},
                            {"host", "http://127.0.0.1:8080"}};
    EXPECT_EQ(websocket_status_block(connected),
              "\n📊 Estado del WebSocket:\n"
              "   📡 Conectado: 🟢 Sí\n"
              "   🆔 Socket ID: abc123\n"
              "   ⏱️  Uptime: 42s\n"
              "   🔄 Reconexiones: 2\n"
              "   🎯 NBA Recibidos: 7\n"
              "   💓 Último Heartbeat: None\n"
              "   🌐 Servidor: http://127.0.0.1:8080\n");
    // Without a client only `connected` and `error` exist; the error is not shown.
    EXPECT_EQ(websocket_status_block({{"connected", false}, {"error", "Cliente no disponible"}}),
              "\n📊 Estado del WebSocket:\n"
              "   📡 Conectado: 🔴 No\n"
              "   🆔 Socket ID: N/A\n"
              "   ⏱️  Uptime: 0s\n"
              "   🔄 Reconexiones: 0\n"
              "   🎯 NBA Recibidos: 0\n"
              "   💓 Último Heartbeat: N/A\n"
              "   🌐 Servidor: N/A\n");
}

}  // namespace
}  // namespace stelvane
