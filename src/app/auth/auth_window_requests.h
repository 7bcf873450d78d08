#pragma once
// The two requests the sign-in window makes itself: the probe of the identity
// provider's authorize endpoint (a misconfigured tenant or client becomes a
// readable message) and the backend's desktop login address. Both block the
// calling thread for at most their time limits.
#include <optional>
#include <string>

namespace stelvane {

// The user-facing message for a probe answer, none when the endpoint is fine
// (a success or a redirect, which is not followed).
std::optional<std::string> auth0_preflight_message(int status, const std::string& body);
// GET with a browser's User-Agent, 10 s, redirects not followed.
std::optional<std::string> _preflight_auth0_authorize(const std::string& auth0_url);

// POST API_HOST/api/auth/desktop/state, 5 s; the loginURL of the answer,
// made absolute against API_HOST. Throws std::runtime_error with the reason.
std::string _build_desktop_login_url();

}  // namespace stelvane
