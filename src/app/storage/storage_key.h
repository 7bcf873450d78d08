#pragma once
// The session file's key: PBKDF2-HMAC-SHA256 (100,000 iterations, 32 bytes)
// of the application storage secret, salted with the computer's and the
// user's names, so a file opens only for the account and machine that wrote it.
#include <string>
#include <string_view>

namespace stelvane {

inline constexpr int STORAGE_KEY_ITERATIONS = 100000;

// COMPUTERNAME followed by USERNAME; a variable that is not set is replaced by
// the host name or the login name, so accounts on one Linux machine differ.
std::string storage_key_names();

// The salt: the names' UTF-8 bytes, padded with "0" to 16 bytes or cut to 16.
std::string storage_key_salt(std::string_view names);

// STELVANE_STORAGE_SECRET when set and non-empty, else the build's default
// (which keeps files written by earlier builds readable).
std::string storage_secret();

// The Fernet key in its textual form (URL-safe Base64 of the 32 derived bytes).
// Throws std::runtime_error when OpenSSL fails.
std::string derive_storage_key(std::string_view secret, std::string_view names);

}  // namespace stelvane
