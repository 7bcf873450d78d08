#pragma once
// A viewer's community profile from the backend: one authorised GET whose
// answer is the profile object, or none. Blocking: worker threads only.
// Logs under "[CHAT_WIDGET]"; never the token.
#include <optional>
#include <string>

#include "base/json.h"

namespace stelvane {

inline constexpr int VIEWER_PROFILE_TIMEOUT_MS = 10000;
inline constexpr const char* VIEWER_PROFILE_USER_AGENT = "StelvaneDesktop/ChatWidget";

// The API host without its trailing "/", then the profile path with the user
// id percent-encoded (only ASCII letters, digits and "-._~" kept).
std::string viewer_profile_url(const std::string& api_host, const std::string& user_id);

// The profile object, or null: without a token (no request is made), for an
// error status (logged as a warning, except 404: no profile), a failed
// connection (warning), an answer that is not a JSON object (an array or
// another value: not logged) and anything else (error, with its details). A
// redirect is followed only within the API's own origin, so the bearer token
// never reaches another host; one elsewhere counts as its error status.
Json fetch_viewer_profile(const std::string& api_host, const std::optional<std::string>& token,
                          const std::string& user_id, int timeout_ms = VIEWER_PROFILE_TIMEOUT_MS);

}  // namespace stelvane
