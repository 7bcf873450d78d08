/*
 * Builds the two complete HTML pages the browser shows after a sign-in, as strings that load
 * nothing from outside. Each render function assembles the inside of a card from an icon and
 * translated texts and hands it to the document function, which adds the head, the tab title and
 * the styles. That function escapes nothing, so escaping has to be finished in the render
 * functions, once per text.
 */
#include "app/auth/callback_pages.h"

#include "app/helpers/localization.h"
#include "base/html_escape.h"
#include "base/text.h"

namespace stelvane {

namespace {

// Goes into the page's style element exactly as written, so it must not contain a closing style
// tag. The mark and card class names have to match those written out in the render functions.
const char* const kStyles = R"css(:root {
  --bg: #f4f4f5;
  --surface: #ffffff;
  --border: #e4e4e7;
  --text: #18181b;
  --text-muted: #71717a;
  --success: #16a34a;
  --success-soft: #f0fdf4;
  --error: #dc2626;
  --error-soft: #fef2f2;
  --brand-yellow: #fff700;
  --font: "SF Pro Display", "SF Pro Text", -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
}
* { margin: 0; padding: 0; box-sizing: border-box; }
body {
  font-family: var(--font);
  background: var(--bg);
  color: var(--text);
  min-height: 100vh;
  display: flex;
  align-items: center;
  justify-content: center;
  padding: 24px;
  -webkit-font-smoothing: antialiased;
  -moz-osx-font-smoothing: grayscale;
}
.card {
  width: 100%;
  max-width: 400px;
  background: var(--surface);
  border: 1px solid var(--border);
  border-radius: 16px;
  box-shadow: 0 1px 2px rgba(0, 0, 0, 0.04), 0 8px 24px rgba(0, 0, 0, 0.06);
  padding: 36px 32px 32px;
  text-align: center;
  animation: enter 0.4s cubic-bezier(.22,1,.36,1);
}
@keyframes enter {
  from { opacity: 0; transform: translateY(10px); }
  to { opacity: 1; transform: translateY(0); }
}
.mark {
  width: 56px;
  height: 56px;
  border-radius: 50%;
  margin: 0 auto 20px;
  display: flex;
  align-items: center;
  justify-content: center;
}
.mark svg { width: 28px; height: 28px; }
.mark.success { background: var(--success-soft); color: var(--success); }
.mark.error { background: var(--error-soft); color: var(--error); }
.brand {
  display: inline-flex;
  align-items: center;
  justify-content: center;
  width: 40px;
  height: 40px;
  border-radius: 10px;
  background: var(--brand-yellow);
  margin-bottom: 20px;
  font-weight: 700;
  font-size: 18px;
  letter-spacing: -0.03em;
}
h1 { font-size: 20px; font-weight: 650; letter-spacing: -0.02em; margin-bottom: 8px; }
.message { font-size: 14px; color: var(--text-muted); line-height: 1.55; max-width: 32ch; margin: 0 auto; }
.hint {
  margin-top: 20px;
  padding-top: 20px;
  border-top: 1px solid var(--border);
  font-size: 12px;
  color: var(--text-muted);
}
)css";

// The path data is inserted as it is, so pass only literals from this code. The stroke uses
// currentColor and so takes the green or red of the surrounding mark.
std::string icon(const char* path) {
    return std::string(
               "<svg viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" "
               "stroke-linecap=\"round\" stroke-linejoin=\"round\"><path d=\"") +
           path + "\"/></svg>";
}

// Both arguments are placed in the page unchanged and must already be valid HTML: the title as
// escaped text, the card as finished elements.
std::string document(const std::string& tab_title, const std::string& card) {
    std::string html = "<!DOCTYPE html>\n<html lang=\"" + get_language() + "\">\n<head>\n";
    html += "<meta charset=\"utf-8\">\n";
    html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    html += "<title>" + tab_title + "</title>\n";
    html += "<style>\n" + _base_styles() + "</style>\n";
    html += "</head>\n<body>\n<div class=\"card\">\n" + card + "</div>\n</body>\n</html>\n";
    return html;
}

}  // namespace

std::string _base_styles() {
    return kStyles;
}

std::string render_success_page(const std::string& user_name) {
    // Stripping first makes a name of blanks only count as no name, which selects the generic text
    // instead of a greeting with a gap in it.
    const std::string name = py_strip(user_name);
    // Only the name is escaped, before it is put into the translated text, because the paragraph
    // below inserts the whole message as it is. Escaping the message again there would show the
    // entities of a name such as "A&B" as literal characters.
    const std::string message =
        name.empty() ? tr("auth.page_success_generic") : tr("auth.page_success_welcome", {{"name", html_escape(name)}});
    std::string card;
    card += "<div class=\"mark success\" aria-hidden=\"true\">" + icon("M5 13l4 4L19 7") + "</div>\n";
    card += "<h1>" + html_escape(tr("auth.page_success_title")) + "</h1>\n";
    card += "<p class=\"message\">" + message + "</p>\n";
    card += "<p class=\"hint\">" + html_escape(tr("auth.page_success_hint")) + "</p>\n";
    return document(html_escape(tr("auth.page_success_tab_title")), card);
}

std::string render_error_page(const std::string& title, const std::string& message) {
    std::string card;
    card += "<div class=\"brand\" aria-hidden=\"true\">V</div>\n";
    card += "<div class=\"mark error\" aria-hidden=\"true\">" +
            icon("M12 9v2m0 4h.01M21 12a9 9 0 11-18 0 9 9 0 0118 0z") + "</div>\n";
    card += "<h1>" + html_escape(title) + "</h1>\n";
    card += "<p class=\"message\">" + html_escape(message) + "</p>\n";
    card += "<p class=\"hint\">" + html_escape(tr("auth.page_error_hint")) + "</p>\n";
    // The raw title goes into the translated text and the result is escaped as a whole, so the
    // title is escaped once here and once, separately, for the heading.
    return document(html_escape(tr("auth.page_error_tab_title", {{"title", title}})), card);
}

}  // namespace stelvane
