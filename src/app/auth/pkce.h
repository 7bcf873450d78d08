#pragma once
// PKCE (RFC 7636, method S256) and the OAuth state, all in the URL-safe
// Base64 alphabet without padding.
#include <cstddef>
#include <string>
#include <string_view>

namespace stelvane {

// Bytes from OpenSSL's CSPRNG; throws std::runtime_error when it has none.
std::string secure_random_bytes(std::size_t count);
std::string base64url_no_padding(std::string_view bytes);

std::string make_code_verifier();                            // 96 random bytes: 128 characters
std::string code_challenge_s256(std::string_view verifier);  // 43 characters
std::string make_oauth_state();                              // 32 random bytes: 43 characters

}  // namespace stelvane
