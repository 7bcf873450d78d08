#pragma once
// Pieces the connect and preferences windows' page scripts and error pages
// share: the listener that turns a page's DOM event into a window global the
// poll reads, and the head and styles of the local error page.
#include <string>

namespace stelvane {

// A statement adding a window listener for `event_name`: when the event's
// `detail.<member>` is a non-empty text it goes into `window.<global_name>`;
// anything else leaves the global alone, and an error while reading it is
// written to the page console after `console_text`. The arguments are the
// program's own constants, written into the script as they are.
std::string detail_text_listener_script(const char* event_name, const char* member, const char* global_name,
                                        const char* console_text);

// The error page up to the opening of its "error-container" box: language,
// title (`title_html`, already escaped) and the styles of the box, its
// title, its message and its retry button.
std::string error_page_head_html(const std::string& title_html);

}  // namespace stelvane
