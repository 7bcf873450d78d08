#include "webwindows/dashboard_page_scripts.h"

#include <regex>

#include "app/helpers/localization.h"
#include "base/html_escape.h"
#include "base/json.h"
#include "base/py_json.h"

namespace stelvane {

namespace {

// A JSON literal that is safe inside a script element.
std::string script_literal(const std::string& text) {
    return std::regex_replace(py_dumps(Json(text)), std::regex("<"), "\\u003c");
}

}  // namespace

const char* dashboard_external_url_listener_script() {
    return R"JS((function () {
  if (window.__stelvaneDashboardExternalBridge) return;
  window.__stelvaneDashboardExternalBridge = true;
  window.requestOpenExternalUrl = null;
  window.stelvaneLanguageUpdate = null;
  window.addEventListener("connect-open-external", function (event) {
    try {
      const url = event && event.detail ? event.detail.url : null;
      if (typeof url === "string" && url.length > 0) window.requestOpenExternalUrl = url;
    } catch (error) {
      console.error('[DASHBOARD] Error capturando URL externa:', error);
    }
  });
  window.addEventListener("stelvane-language-updated", function (event) {
    try {
      const language = event && event.detail ? event.detail.language : null;
      if (typeof language === "string" && language.length > 0) window.stelvaneLanguageUpdate = language;
    } catch (error) {
      console.error('[DASHBOARD] Error capturando idioma:', error);
    }
  });
})();)JS";
}

std::string dashboard_take_global_script(const std::string& global_name) {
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
    const std::string title = html_escape(tr("webview.dashboard_error_title"));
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
           "</style>\n</head>\n<body>\n<div class=\"error-container\">\n<div class=\"error-title\">" +
           title + "</div>\n<div class=\"error-message\">" + html_escape(error_message) +
           "</div>\n<button class=\"retry-button\" onclick=\"stelvaneRetry()\">" + html_escape(tr("webview.retry")) +
           "</button>\n</div>\n<script>\nfunction stelvaneRetry() { window.location.href = " +
           script_literal(retry_url) + "; }\n</script>\n</body>\n</html>\n";
}

}  // namespace stelvane
