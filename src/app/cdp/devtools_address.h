#pragma once
// Which DevTools WebSocket addresses the executor will open.
#include <string>

namespace stelvane {

// True only for ws://127.0.0.1:<port>/… or ws://localhost:<port>/… on exactly
// the given port, without user information: the address is judged on its
// parsed scheme, host and port, never on its text. Chrome's /json list is
// outside input; an address elsewhere would hand a page's control (and the
// agent's scripts) to another machine.
bool is_local_devtools_url(const std::string& ws_url, int port);

}  // namespace stelvane
