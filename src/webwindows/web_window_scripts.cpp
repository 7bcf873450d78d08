/*
 * Assembles JavaScript and HTML by plain string concatenation, as pieces for a larger script or
 * page.
 */
#include "webwindows/web_window_scripts.h"

#include "app/helpers/localization.h"
#include "base/html_escape.h"

namespace stelvane {

// `member` and `global_name` land in the script as bare property names, so each must be a
// JavaScript identifier. With member `language` and global `picked`, the handler reads
// event.detail.language and runs window.picked = value; a later event overwrites the earlier
// value.
std::string detail_text_listener_script(const char* event_name, const char* member, const char* global_name,
                                        const char* console_text) {
    const std::string global = std::string("window.") + global_name;
    return std::string("  window.addEventListener(\"") + event_name +
           "\", function (event) {\n"
           "    try {\n"
           "      const value = event && event.detail ? event.detail." +
           member +
           " : null;\n"
           "      if (typeof value === \"string\" && value.length > 0) " +
           global +
           " = value;\n"
           "    } catch (error) {\n"
           "      console.error(\"" +
           console_text +
           "\", error);\n"
           "    }\n"
           "  });\n";
}

// Leaves the body and the container div open, so the caller appends the content and the closing
// tags. The language code is escaped because it goes into an attribute, while the title is
// inserted as it comes.
std::string error_page_head_html(const std::string& title_html) {
    return "<!DOCTYPE html>\n<html lang=\"" + html_escape(get_language()) +
           "\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title_html +
           "</title>\n<style>\n"
           "body { font-family: Arial, sans-serif; padding: 20px; text-align: center; background: #f5f5f5; }\n"
           ".error-container { max-width: 600px; margin: 50px auto; padding: 20px; border: 1px solid #f44336; "
           "border-radius: 5px; background: white; }\n"
           ".error-title { color: #f44336; font-size: 24px; margin-bottom: 10px; }\n"
           ".error-message { color: #333; margin-bottom: 20px; }\n"
           ".retry-button { background: #4CAF50; color: white; padding: 10px 20px; border: none; "
           "border-radius: 4px; cursor: pointer; font-size: 16px; }\n"
           ".retry-button:hover { background: #45a049; }\n"
           "</style>\n</head>\n<body>\n<div class=\"error-container\">\n";
}

}  // namespace stelvane
