#pragma once
// The connect wizard's page contract: the listener script that turns the
// wizard's DOM events into window globals, the poll that reads and clears
// them, and the window's error page.
#include <string>

namespace stelvane {

// Sets the three globals to their initial values and listens for
// "connect-request-close", "connect-open-external" and "connect-start-stream".
const std::string& connect_close_listener_script();
// Reads and clears the globals; evaluates to a JSON text
// {"close": bool, "url": text, "startStream": value or null, "retry": bool}
// (JSON text so the start-stream object keeps its members' order).
const char* connect_poll_script();

// The HTML5 error page: language, title and heading from the text table, the
// message as text (escaped), and a Retry button that asks the window to load
// the wizard again (through the poll's `retry`).
std::string connect_error_page_html(const std::string& error_message);

}  // namespace stelvane
