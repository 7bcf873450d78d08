#pragma once
// The expiry of a backend token as the island judges it before creating its
// client: only the claims' `exp`, with no margin, signature unchecked (the
// backend checks the token itself when the client connects).
#include <string>

namespace stelvane {

struct TokenExpiry {
    enum class Verdict { NotJudged, Valid, Expired, Unreadable };
    Verdict verdict = Verdict::NotJudged;
    double exp = 0;     // seconds since the Unix epoch (Valid, Expired)
    std::string error;  // why the claims could not be read (Unreadable)
};

// now: seconds since the Unix epoch.
TokenExpiry judge_token_expiry(const std::string& token, double now);

// The local date and time of a moment, "YYYY-MM-DD HH:MM:SS".
std::string local_date_time_text(double seconds_since_epoch);

}  // namespace stelvane
