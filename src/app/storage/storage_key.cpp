/*
 * Builds the key for the session file from two inputs: a secret and the machine and user names.
 * The names shrink to a 16-byte salt, PBKDF2 mixes it with the secret, and the 32 resulting bytes
 * leave as the text that Fernet's constructor takes.
 */
#include "app/storage/storage_key.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <stdexcept>

#include "base/base64url.h"
#include "build_defaults.h"
#include "platform/account_names.h"

namespace stelvane {

std::string storage_key_names() {
    const char* computer = std::getenv("COMPUTERNAME");
    const char* user = std::getenv("USERNAME");
    std::string names = computer ? std::string(computer) : machine_host_name();
    names += user ? std::string(user) : account_login_name();
    return names;
}

std::string storage_key_salt(std::string_view names) {
    // The cut counts bytes, not characters. "PC1ana" becomes "PC1ana0000000000", while a longer
    // text keeps just its first 16 bytes.
    std::string salt(names.substr(0, 16));
    salt.resize(16, '0');
    return salt;
}

std::string storage_secret() {
    const char* value = std::getenv("STELVANE_STORAGE_SECRET");
    // A variable that is set but empty counts as unset.
    if (value && *value) return value;
    return STELVANE_DEFAULT_STORAGE_SECRET;
}

std::string derive_storage_key(std::string_view secret, std::string_view names) {
    const std::string salt = storage_key_salt(names);
    unsigned char key[32];
    if (PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          STORAGE_KEY_ITERATIONS, EVP_sha256(), sizeof key, key) != 1) {
        throw std::runtime_error("PBKDF2-HMAC-SHA256 failed");
    }
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(key), sizeof key));
}

}  // namespace stelvane
