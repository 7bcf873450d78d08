#pragma once
// URL percent-encoding and query parsing with the rules of Python's
// urllib.parse (quote, quote_plus, unquote, parse_qsl), because the identity
// provider and the browser meet the program at exactly those encodings.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace stelvane {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Every byte of the UTF-8 text except A–Z, a–z, 0–9, "-._~" and the bytes in
// `safe` becomes %XX with upper-case hex digits.
std::string url_quote(std::string_view text, std::string_view safe = "");
// As url_quote with nothing extra safe, except that a space becomes "+".
std::string url_quote_plus(std::string_view text);
// "k=v" pairs joined by "&", each side through url_quote_plus.
std::string url_encode_form(const QueryPairs& pairs);

// %XX escapes decoded as UTF-8, invalid sequences replaced by U+FFFD; a "%"
// that does not start an escape stays as it is.
std::string url_unquote(std::string_view text);
// As url_unquote after "+" has become a space.
std::string url_unquote_plus(std::string_view text);

// Pairs split on "&", names and values through url_unquote_plus, in order.
// A pair without "=" or with an empty value is dropped unless keep_blank_values.
QueryPairs parse_qsl(std::string_view query, bool keep_blank_values = false);
// The first value of a name, or nullptr.
const std::string* first_query_value(const QueryPairs& pairs, std::string_view name);

}  // namespace stelvane
