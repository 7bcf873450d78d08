#pragma once
// Fernet tokens in their published format: version 0x80, 64-bit
// big-endian timestamp, 128-bit IV, AES-128-CBC with PKCS7 padding, and an
// HMAC-SHA256 over all of it, the whole URL-safe Base64 with padding. Tokens
// made here open with Python's cryptography.fernet and the other way round.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stelvane {

class Fernet final {
public:
    // key: the textual key (URL-safe Base64 of 32 bytes). Throws
    // std::invalid_argument when it does not decode to 32 bytes.
    explicit Fernet(std::string_view key);

    // A token for the current time with a fresh random IV. Throws
    // std::runtime_error when OpenSSL fails (no randomness, cipher error).
    std::string encrypt(std::string_view plaintext) const;
    std::string encrypt_at_time(std::string_view plaintext, std::int64_t unix_time, std::string_view iv) const;

    // The plaintext of a token that verifies under this key, of any age.
    // nullopt otherwise, with the reason in *error.
    std::optional<std::string> decrypt(std::string_view token, std::string* error = nullptr) const;

private:
    std::string signing_key_;     // first 16 bytes of the key
    std::string encryption_key_;  // last 16 bytes
};

}  // namespace stelvane
