/*
 * Scripts and HTML through which the connect wizard and its window talk. The listener script parks
 * page events in window globals, the poll script hands those globals over as one JSON text and
 * resets them, and the error page's button sets a further global that the same poll reads.
 */
#include "webwindows/connect_page_scripts.h"

#include "app/helpers/localization.h"
#include "base/html_escape.h"
#include "webwindows/web_window_scripts.h"

namespace stelvane {

// Built once, on the first call, and shared afterwards. Each global holds one value, so a second
// start-stream event before the next poll replaces the first.
const std::string& connect_close_listener_script() {
    static const std::string script =
        "(function () {\n"
        "  window.requestCloseConnect = false;\n"
        "  window.requestOpenExternalUrl = null;\n"
        "  window.requestStartStream = null;\n"
        "  window.addEventListener(\"connect-request-close\", function () {\n"
        "    window.requestCloseConnect = true;\n"
        "  });\n" +
        detail_text_listener_script("connect-open-external", "url", "requestOpenExternalUrl",
                                    "❌ Error capturando URL externa:") +
        R"JS(  window.addEventListener("connect-start-stream", function (event) {
    try {
      const detail = event ? event.detail : null;
      if (detail !== null && typeof detail === "object") window.requestStartStream = detail;
    } catch (error) {
      console.error("❌ Error capturando start stream:", error);
    }
  });
})();)JS";
    return script;
}

// Reading and clearing happen in one script run, so no page event can slip in between and be lost.
// A global that was never set reads as false, "" or null, so the poll also works on the error
// page.
const char* connect_poll_script() {
    return R"JS((function () {
  const close = window.requestCloseConnect === true;
  const url = typeof window.requestOpenExternalUrl === "string" ? window.requestOpenExternalUrl : "";
  const stream = window.requestStartStream || null;
  const retry = window.requestRetryConnect === true;
  if (close) window.requestCloseConnect = false;
  if (window.requestOpenExternalUrl) window.requestOpenExternalUrl = null;
  if (window.requestStartStream) window.requestStartStream = null;
  if (retry) window.requestRetryConnect = false;
  return JSON.stringify({ close: close, url: url, startStream: stream, retry: retry });
})();)JS";
}

std::string connect_error_page_html(const std::string& error_message) {
    const std::string title = html_escape(tr("webview.connect_error_title"));
    return error_page_head_html(title) + "<h1 class=\"error-title\">" + title + "</h1>\n<div class=\"error-message\">" +
           html_escape(error_message) +
           "</div>\n<button class=\"retry-button\" onclick=\"window.requestRetryConnect = true;\">" +
           html_escape(tr("webview.retry")) + "</button>\n</div>\n</body>\n</html>\n";
}

}  // namespace stelvane
