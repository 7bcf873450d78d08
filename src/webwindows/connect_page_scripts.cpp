#include "webwindows/connect_page_scripts.h"

#include "app/helpers/localization.h"
#include "base/html_escape.h"

namespace stelvane {

const char* connect_close_listener_script() {
    return R"JS((function () {
  window.requestCloseConnect = false;
  window.requestOpenExternalUrl = null;
  window.requestStartStream = null;
  window.addEventListener("connect-request-close", function () {
    window.requestCloseConnect = true;
  });
  window.addEventListener("connect-open-external", function (event) {
    try {
      const url = event && event.detail ? event.detail.url : null;
      if (typeof url === "string" && url.length > 0) window.requestOpenExternalUrl = url;
    } catch (error) {
      console.error("❌ Error capturando URL externa:", error);
    }
  });
  window.addEventListener("connect-start-stream", function (event) {
    try {
      const detail = event ? event.detail : null;
      if (detail !== null && typeof detail === "object") window.requestStartStream = detail;
    } catch (error) {
      console.error("❌ Error capturando start stream:", error);
    }
  });
})();)JS";
}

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
    return "<!DOCTYPE html>\n<html lang=\"" + html_escape(get_language()) +
           "\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
           "</title>\n<style>\n"
           "body { font-family: Arial, sans-serif; padding: 20px; text-align: center; background: #f5f5f5; }\n"
           ".error-container { max-width: 600px; margin: 50px auto; padding: 20px; border: 1px solid #f44336; "
           "border-radius: 5px; background: white; }\n"
           ".error-title { color: #f44336; font-size: 24px; margin-bottom: 10px; }\n"
           ".error-message { color: #333; margin-bottom: 20px; }\n"
           ".retry-button { background: #4CAF50; color: white; padding: 10px 20px; border: none; "
           "border-radius: 4px; cursor: pointer; font-size: 16px; }\n"
           ".retry-button:hover { background: #45a049; }\n"
           "</style>\n</head>\n<body>\n<div class=\"error-container\">\n<h1 class=\"error-title\">" +
           title + "</h1>\n<div class=\"error-message\">" + html_escape(error_message) +
           "</div>\n<button class=\"retry-button\" onclick=\"window.requestRetryConnect = true;\">" +
           html_escape(tr("webview.retry")) + "</button>\n</div>\n</body>\n</html>\n";
}

}  // namespace stelvane
