/*
 * Escapes text in one pass over the input, so the ampersand of an entity just written is never
 * escaped a second time.
 */
#include "base/html_escape.h"

namespace stelvane {

std::string html_escape(std::string_view text, bool quote) {
    std::string out;
    // A lower bound, exact when nothing needs escaping.
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                // Quotes need escaping inside attribute values; in element text they can stay.
                if (quote)
                    out += "&quot;";
                else
                    out += c;
                break;
            case '\'':
                if (quote)
                    out += "&#x27;";
                else
                    out += c;
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace stelvane
