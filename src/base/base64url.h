#pragma once
// URL-safe Base64 ("-" and "_"), as Python's base64.urlsafe_b64encode and
// urlsafe_b64decode read and write it: session tokens, keys and JWT segments.
#include <optional>
#include <string>
#include <string_view>

namespace stelvane {

// URL-safe Base64 with "=" padding.
std::string base64url_encode(std::string_view bytes);
// Accepts padded or unpadded input; ASCII white space is skipped. nullopt on
// any other character outside the alphabet, on data after the padding or on a
// bad length.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace stelvane
