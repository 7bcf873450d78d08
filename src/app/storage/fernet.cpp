/*
 * Encrypts and decrypts Fernet tokens: base64url text around a version byte, timestamp, IV,
 * AES-128-CBC ciphertext and an HMAC-SHA256 of all that precedes it. The constructor splits one
 * key into a signing half and an encryption half, and both directions use the same two. Encryption
 * builds the token front to back and signs last; decryption checks shape, version and signature in
 * that order before it deciphers anything. A bad token gives nullopt with an optional message,
 * while a bad key or a failing crypto library throws.
 */
#include "app/storage/fernet.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "base/base64url.h"

namespace stelvane {

namespace {

constexpr unsigned char kVersion = 0x80;
constexpr std::size_t kHeaderSize = 1 + 8 + 16;  // version, timestamp, IV
constexpr std::size_t kMacSize = 32;
constexpr std::size_t kBlockSize = 16;

std::string hmac_sha256(const std::string& key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int out_len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &out_len)) {
        throw std::runtime_error("HMAC-SHA256 failed");
    }
    return std::string(reinterpret_cast<const char*>(out), out_len);
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// AES-128-CBC with PKCS7 padding in either direction; nullopt when the
// padding does not check out on decryption.
std::optional<std::string> aes128_cbc(bool encrypt, const std::string& key, std::string_view iv,
                                      std::string_view input) {
    // OpenSSL reads 16 bytes from each of the key and IV pointers without knowing their lengths,
    // so callers must pass exactly that many. The smart pointer frees the context on every way
    // out, including the throws.
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) throw std::runtime_error("cannot allocate a cipher context");
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, k, v, encrypt ? 1 : 0) != 1) {
        throw std::runtime_error("AES-128-CBC initialisation failed");
    }
    // Padding adds 1 to 16 bytes, so one spare block is enough: 16 bytes of plaintext become 32.
    // The resize at the end trims the buffer to what was written.
    std::string out(input.size() + kBlockSize, '\0');
    int len1 = 0;
    int len2 = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &len1, reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1) {
        // Failure means different things by direction: when encrypting it is a library error and
        // throws, when decrypting it is reported as bad input.
        if (encrypt) throw std::runtime_error("AES-128-CBC encryption failed");
        return std::nullopt;
    }
    if (EVP_CipherFinal_ex(ctx.get(), o + len1, &len2) != 1) {
        if (encrypt) throw std::runtime_error("AES-128-CBC encryption failed");
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(len1 + len2));
    return out;
}

void set_error(std::string* error, const char* text) {
    if (error) *error = text;
}

}  // namespace

Fernet::Fernet(std::string_view key) {
    const auto raw = base64url_decode(key);
    if (!raw || raw->size() != 32) {
        throw std::invalid_argument("Fernet key must be 32 url-safe base64-encoded bytes");
    }
    // The order of the halves is part of the format; swapping them would make existing tokens fail
    // verification.
    signing_key_ = raw->substr(0, 16);
    encryption_key_ = raw->substr(16, 16);
}

std::string Fernet::encrypt(std::string_view plaintext) const {
    unsigned char iv[16];
    // Each token gets a fresh random IV, so equal plaintexts give different tokens. Without secure
    // randomness nothing is encrypted.
    if (RAND_bytes(iv, sizeof iv) != 1) throw std::runtime_error("no secure random bytes");
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return encrypt_at_time(plaintext, now, std::string_view(reinterpret_cast<const char*>(iv), sizeof iv));
}

std::string Fernet::encrypt_at_time(std::string_view plaintext, std::int64_t unix_time, std::string_view iv) const {
    if (iv.size() != 16) throw std::invalid_argument("Fernet IV must be 16 bytes");
    std::string token;
    token += static_cast<char>(kVersion);
    const auto t = static_cast<std::uint64_t>(unix_time);
    // Writes the time as eight bytes, most significant first: 1 becomes seven zero bytes and then
    // 01. The unsigned copy keeps the shifts well defined.
    for (int shift = 56; shift >= 0; shift -= 8) token += static_cast<char>((t >> shift) & 0xff);
    token += iv;
    // Dereferencing is sound because the encrypting direction throws on failure and does not
    // return nullopt.
    token += *aes128_cbc(true, encryption_key_, iv, plaintext);
    // The MAC is computed over the token as it stands before the append, so it covers the version,
    // time, IV and ciphertext.
    token += hmac_sha256(signing_key_, token);
    return base64url_encode(token);
}

std::optional<std::string> Fernet::decrypt(std::string_view token, std::string* error) const {
    const auto raw = base64url_decode(token);
    if (!raw) {
        set_error(error, "not a Fernet token (invalid base64)");
        return std::nullopt;
    }
    const std::string& data = *raw;
    // The smallest token has 25 + 16 + 32 = 73 bytes, as padding gives even empty plaintext one
    // block. The size test must stay first, because the subtraction after it would wrap on shorter
    // input.
    if (data.size() < kHeaderSize + kBlockSize + kMacSize || (data.size() - kHeaderSize - kMacSize) % kBlockSize != 0) {
        set_error(error, "not a Fernet token (bad length)");
        return std::nullopt;
    }
    if (static_cast<unsigned char>(data[0]) != kVersion) {
        set_error(error, "not a Fernet token (unknown version)");
        return std::nullopt;
    }
    const std::string_view signed_part(data.data(), data.size() - kMacSize);
    const std::string expected = hmac_sha256(signing_key_, signed_part);
    // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not
    // reveal how much of a MAC matched. Checking before decryption also means that padding errors
    // can arise only for tokens signed with this key.
    if (CRYPTO_memcmp(expected.data(), data.data() + signed_part.size(), kMacSize) != 0) {
        set_error(error, "the token does not verify under this key");
        return std::nullopt;
    }
    // The IV starts at 9, after the version byte and the eight timestamp bytes. The timestamp is
    // covered by the MAC but not compared with the clock, so age does not make a token fail here.
    const std::string_view iv(data.data() + 9, 16);
    const std::string_view cipher(data.data() + kHeaderSize, signed_part.size() - kHeaderSize);
    auto plain = aes128_cbc(false, encryption_key_, iv, cipher);
    if (!plain) {
        set_error(error, "the token's padding is invalid");
        return std::nullopt;
    }
    return plain;
}

}  // namespace stelvane
