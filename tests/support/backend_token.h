#pragma once
// Tokens of the backend's shape (header.claims.signature, each part base64url
// without padding) for the tests that sign in with one.
#include <string>

namespace stelvane {

// base64url of `bytes` without the trailing '='.
std::string unpadded_base64url(const std::string& bytes);

// The parts of a token for `subject` whose expiry is an hour from now.
std::string backend_token_head();
std::string backend_token_claims(const std::string& subject = "user-1");

// head.claims.signature; the signature is passed as it is.
std::string backend_token(const std::string& subject = "user-1", const std::string& signature = "c2lnbmF0dXJl");

}  // namespace stelvane
