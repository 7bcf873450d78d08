#pragma once
// The browser sign-in address: the backend signs a state that points at the
// program's login callback server and answers with the page to open.
#include <string>

namespace stelvane {

inline constexpr int DESKTOP_LOGIN_URL_TIMEOUT_MS = 5000;

// POSTs {"callbackUrl", "clientType"} to <API host>/api/auth/desktop/state
// (no token) and gives its `loginURL`: a path joined to the API host, an
// address unchanged, none: the host's "/login". Blocks for up to the
// time-out; a failed request, an error status or a body that is not a JSON
// object throws.
std::string build_desktop_login_url(const std::string& api_host);
std::string build_desktop_login_url();  // the configured API host

}  // namespace stelvane
