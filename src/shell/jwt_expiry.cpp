/*
 * Takes the part after the token's first dot, decodes it as JSON and compares its exp with the
 * given time or the system clock. Each failed step returns true at once, so the caller has no
 * separate error case to handle.
 */
#include "shell/jwt_expiry.h"

#include <chrono>
#include <cmath>

#include "base/base64url.h"
#include "base/json.h"
#include "base/py_json.h"
#include "base/py_values.h"

namespace stelvane {

namespace {

double system_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The furthest second a calendar date of year 9999 can name (Python's datetime.max).
constexpr double LAST_CALENDAR_SECOND = 253402300799.0;

}  // namespace

bool is_jwt_expired(const std::optional<std::string>& jwt_token, std::optional<double> now) {
    if (!jwt_token || jwt_token->empty()) return true;
    const std::string& token = *jwt_token;
    const std::size_t first = token.find('.');
    if (first == std::string::npos) return true;
    const std::size_t second = token.find('.', first + 1);
    // For "aa.bbb.c" the dots are at 2 and 6, so 6 - 2 - 1 = 3 characters are taken. Without a
    // second dot the rest of the token is used.
    std::string segment = token.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    // The standard alphabet's two letters are read as their URL-safe twins.
    for (char& c : segment) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    while (segment.size() % 4 != 0) segment += '=';
    const std::optional<std::string> bytes = base64url_decode(segment);
    if (!bytes) return true;
    const Json payload = py_loads(*bytes);
    if (payload.is_discarded() || !payload.is_object()) return true;
    const auto exp = payload.find("exp");
    // Tested before the type: null and "" would otherwise reach the last branch below and count as
    // expired.
    if (exp == payload.end() || !py_truthy(*exp)) return false;
    double seconds = 0;
    if (exp->is_boolean()) {
        seconds = 1;  // true counts as 1, as a number does
    } else if (exp->is_number()) {
        seconds = exp->get<double>();
    } else {
        return true;
    }
    // NaN has to be caught here, since the comparison below is false for it and would read as
    // still valid.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > LAST_CALENDAR_SECOND) return true;
    // Strictly later: with an exp of 1000 the token still holds at 1000 and has expired at 1000.5.
    return (now ? *now : system_now()) > seconds;
}

}  // namespace stelvane
