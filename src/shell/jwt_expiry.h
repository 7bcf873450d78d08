#pragma once
// The start-up's local test of the stored backend token: its `exp` claim,
// read without the signature and without a margin.
#include <optional>
#include <string>

namespace stelvane {

// True when the token has expired at `now` (seconds since the Unix epoch; the
// system clock when absent). A missing or empty token and every token that
// cannot be read count as expired; a token without `exp` (or with a false one:
// 0, null, false, "") never expires. Compares epoch seconds, so a change of
// the local clock's offset (daylight saving) moves nothing.
bool is_jwt_expired(const std::optional<std::string>& jwt_token, std::optional<double> now = std::nullopt);

}  // namespace stelvane
