/*
 * Reads the exp claim from a token and compares it with the given time. claims_of cuts out,
 * decodes and parses the second dot-separated segment and throws when a step fails;
 * judge_token_expiry turns those exceptions into an Unreadable verdict carrying the message, so
 * callers check the verdict instead of catching.
 */
#include "island/connection/backend_token_expiry.h"

#include <cmath>
#include <ctime>
#include <stdexcept>

#include "base/base64url.h"
#include "base/json.h"
#include "base/py_json.h"
#include "base/py_values.h"

namespace stelvane {

namespace {

Json claims_of(const std::string& token) {
    const std::size_t first = token.find('.');
    if (first == std::string::npos) throw std::invalid_argument("el token no tiene segmento de claims");
    const std::size_t second = token.find('.', first + 1);
    // Base64 padding is put back before decoding, as tokens usually omit it: a segment of 10
    // characters gets two "=". Without a second dot the rest of the token is used.
    std::string segment = token.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    while (segment.size() % 4 != 0) segment.push_back('=');
    const auto bytes = base64url_decode(segment);
    if (!bytes) throw std::invalid_argument("claims que no son base64url");
    Json claims = py_loads(*bytes);
    if (claims.is_discarded() || !claims.is_object()) throw std::invalid_argument("claims que no son un objeto JSON");
    return claims;
}

}  // namespace

TokenExpiry judge_token_expiry(const std::string& token, double now) {
    TokenExpiry out;
    try {
        const Json claims = claims_of(token);
        const auto found = claims.find("exp");
        // Absent, zero or empty: nothing to judge by.
        if (found == claims.end() || !py_truthy(*found)) return out;
        // A time is a number; text or a structure cannot be converted to a date.
        if (!found->is_number()) throw std::invalid_argument("exp no es un instante válido");
        const double exp = found->get<double>();
        // now > NaN is false, so without this check NaN would count as Valid.
        if (!std::isfinite(exp)) throw std::invalid_argument("exp no es un instante válido");
        out.exp = exp;
        // At now == exp the token still counts as Valid.
        out.verdict = now > exp ? TokenExpiry::Verdict::Expired : TokenExpiry::Verdict::Valid;
    } catch (const std::exception& e) {
        out.verdict = TokenExpiry::Verdict::Unreadable;
        out.error = e.what();
    }
    return out;
}

std::string local_date_time_text(double seconds_since_epoch) {
    // floor keeps times before the epoch in their own second: -0.5 becomes -1, where a plain cast
    // gives 0.
    const std::time_t t = static_cast<std::time_t>(std::floor(seconds_since_epoch));
    std::tm parts{};
    localtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

}  // namespace stelvane
