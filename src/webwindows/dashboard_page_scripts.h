#pragma once
// The preferences page's contract on the window's side: the listener script
// that turns the page's two DOM events into window globals, the poll scripts
// that read and clear them, the line that binds the native bridge, and the
// window's local error page.
#include <string>

namespace stelvane {

inline constexpr const char* DASHBOARD_EXTERNAL_URL_GLOBAL = "requestOpenExternalUrl";
inline constexpr const char* DASHBOARD_LANGUAGE_GLOBAL = "stelvaneLanguageUpdate";

// Installs the listeners for "connect-open-external" and
// "stelvane-language-updated" once per document.
const std::string& dashboard_external_url_listener_script();
// Reads one of the two globals above (an empty text when unset or null),
// clears it when it held something, and evaluates to it.
std::string dashboard_take_global_script(const std::string& global_name);
// Appended to the web channel client library: exposes the "dashboard" object
// as window.stelvaneDashboard where the transport exists.
const char* dashboard_bridge_binding_line();

// The error page: language, title and heading from the text table, the
// message as text (escaped), and a Retry button whose stelvaneRetry() loads
// `retry_url` (written as a JSON literal that no "<" can end early).
std::string dashboard_error_page_html(const std::string& error_message, const std::string& retry_url);

}  // namespace stelvane
