#pragma once
// Standard Base64 (RFC 4648, "+" and "/", "=" padding) as Python's
// base64.b64encode writes it and b64decode(validate=True) reads it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace stelvane {

std::string base64_encode(std::string_view bytes);

// How many bytes a well-formed text decodes to; nullopt when it is not one
// (length not a multiple of 4, a character outside the alphabet, padding
// anywhere but at the end or more than two "="). Reads the text once and
// allocates nothing, so a caller can bound the decoded size before decoding.
std::optional<std::size_t> base64_decoded_size(std::string_view text);

// nullopt for anything base64_decoded_size refuses; white space and the
// URL-safe letters are refused too.
std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace stelvane
