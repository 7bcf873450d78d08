#pragma once
// The pages the system browser shows when the identity provider has sent it
// back to the callback server: self-contained (inline styles and icons, no
// script), in the interface language. Every caller-supplied text is
// HTML-escaped; the text table's own texts are trusted. Any thread.
#include <string>

namespace stelvane {

std::string render_success_page(const std::string& user_name = "");
std::string render_error_page(const std::string& title, const std::string& message);
std::string _base_styles();

}  // namespace stelvane
