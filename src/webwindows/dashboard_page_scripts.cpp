/*
 * Builds the JavaScript and HTML that the preferences window runs in or shows as its page.
 * Listener script and take script work as a pair: the first fills window globals from DOM events,
 * the second empties them when polled. Text that comes from outside is encoded for the place it
 * lands in, as a JSON literal in script and as escaped HTML in markup.
 */
#include "webwindows/dashboard_page_scripts.h"

#include <regex>

#include "app/helpers/localization.h"
#include "base/html_escape.h"
#include "base/json.h"
#include "base/py_json.h"
#include "webwindows/web_window_scripts.h"

namespace stelvane {

namespace {

// A JSON literal that is safe inside a script element.
std::string script_literal(const std::string& text) {
    return std::regex_replace(py_dumps(Json(text)), std::regex("<"), "\\u003c");
}

}  // namespace

const std::string& dashboard_external_url_listener_script() {
    // The flag is tested before the globals are reset, so injecting the script again into the same
    // document neither doubles the listeners nor wipes a request still waiting to be read.
    static const std::string script =
        std::string(
            "(function () {\n"
            "  if (window.__stelvaneDashboardExternalBridge) return;\n"
            "  window.__stelvaneDashboardExternalBridge = true;\n"
            "  window.requestOpenExternalUrl = null;\n"
            "  window.stelvaneLanguageUpdate = null;\n") +
        detail_text_listener_script("connect-open-external", "url", DASHBOARD_EXTERNAL_URL_GLOBAL,
                                    "[DASHBOARD] Error capturando URL externa:") +
        detail_text_listener_script("stelvane-language-updated", "language", DASHBOARD_LANGUAGE_GLOBAL,
                                    "[DASHBOARD] Error capturando idioma:") +
        "})();";
    return script;
}

std::string dashboard_take_global_script(const std::string& global_name) {
    // Encoded as a JSON string, the name serves as a quoted key in window[...]. If the global
    // holds "es", one run returns "es" and sets it to null, and the next run returns "".
    const std::string name = py_dumps(Json(global_name));
    return "(function () {\n"
           "  const value = window[" +
           name +
           "];\n"
           "  const text = value === undefined || value === null ? \"\" : String(value);\n"
           "  if (text) window[" +
           name +
           "] = null;\n"
           "  return text;\n"
           "})();";
}

const char* dashboard_bridge_binding_line() {
    return "if(window.qt&&qt.webChannelTransport){new QWebChannel(qt.webChannelTransport,function(c){window."
           "stelvaneDashboard=c.objects.dashboard;});}";
}

std::string dashboard_error_page_html(const std::string& error_message, const std::string& retry_url) {
    // Escaped once here, then used for both the document title and the heading. The markup below
    // closes the container, body and html elements that error_page_head_html has to leave open.
    const std::string title = html_escape(tr("webview.dashboard_error_title"));
    return error_page_head_html(title) + "<div class=\"error-title\">" + title +
           "</div>\n<div class=\"error-message\">" + html_escape(error_message) +
           "</div>\n<button class=\"retry-button\" onclick=\"stelvaneRetry()\">" + html_escape(tr("webview.retry")) +
           "</button>\n</div>\n<script>\nfunction stelvaneRetry() { window.location.href = " +
           script_literal(retry_url) + "; }\n</script>\n</body>\n</html>\n";
}

}  // namespace stelvane
