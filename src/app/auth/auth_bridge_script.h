#pragma once
// The script the sign-in window runs in the desktop sign-in page: it gives the
// page the bridge (window.external), a way to open the system browser, and
// forwards a sign-in result posted to the page to the bridge. A result is
// taken only from an allowed origin and only from the window it is expected
// from (the page itself, its parent frame, its opener): a foreign frame or
// popup cannot plant a session.
#include <string>
#include <vector>

namespace stelvane {

// Origins ("scheme://host[:port]") of the web frontend, the sign-in pages'
// host and the backend, from the configuration; empty settings are left out.
std::vector<std::string> auth_bridge_allowed_origins();

// The page's own origin is always allowed besides these.
std::string auth_bridge_script(const std::vector<std::string>& allowed_origins);

}  // namespace stelvane
