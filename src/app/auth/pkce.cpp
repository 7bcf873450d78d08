/*
 * Builds the sign-in secrets by drawing random bytes, or hashing the verifier, and encoding the
 * result as unpadded text.
 */
#include "app/auth/pkce.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

#include "base/base64url.h"

namespace stelvane {

std::string secure_random_bytes(std::size_t count) {
    std::string out(count, '\0');
    // A count of zero skips the generator and returns an empty string.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
        throw std::runtime_error("no secure random bytes");
    }
    return out;
}

std::string base64url_no_padding(std::string_view bytes) {
    std::string text = base64url_encode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

std::string make_code_verifier() {
    // 96 divides by 3, so this encoding has no padding to strip.
    return base64url_no_padding(secure_random_bytes(96));
}

std::string code_challenge_s256(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    // Encodes the 32 raw digest bytes, not their hex form: 44 characters less one '='.
    return base64url_no_padding(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string make_oauth_state() {
    return base64url_no_padding(secure_random_bytes(32));
}

}  // namespace stelvane
