// Fernet tokens and the session key, checked against Python's cryptography
// and hashlib.
#include "app/storage/fernet.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "app/storage/fernet_peer.h"
#include "app/storage/storage_key.h"
#include "base/base64url.h"
#include "support/env_guard.h"

namespace stelvane {

namespace {

// Checks key derivation, the token format and the base64url codec against Python, against fixed
// values and with altered input. The key tests turn a secret and a names string into a
// 44-character key, and the token tests hand such keys to Fernet. Where Python takes part, a test
// collects its jobs in one array, runs the peer once and walks the results with a single index, so
// the reading loop must repeat the order in which the jobs were pushed. The tests of the settings
// change environment variables through an EnvGuard.
TEST(StorageKey, DerivationMatchesPython) {
    // Short names are padded with "0"; long ones are cut to 16 bytes, even in
    // the middle of a multi-byte character.
    const std::string names[] = {
        "",
        "PCbob",
        "DESKTOP-0123ABCD",           // exactly 16 bytes
        "DESKTOP-LONGNAMEalexander",  // cut
        "ÑANDÚ-PCJosé",               // non-ASCII, cut inside "é"
    };
    const std::string secrets[] = {"TidalPixKettleNorthGlyph", "another-secret"};
    Json jobs = Json::array();
    for (const auto& n : names) {
        for (const auto& secret : secrets) jobs.push_back(key_job(secret, n));
    }
    std::string error;
    const Json keys = run_fernet_peer(jobs, &error);
    // This has to be an ASSERT: the peer returns an empty array when Python fails, and the loops
    // below would index past its end. Five names and two secrets give 10 results.
    ASSERT_EQ(keys.size(), jobs.size()) << error;
    std::size_t i = 0;
    for (const auto& n : names) {
        for (const auto& secret : secrets) {
            const std::string key = derive_storage_key(secret, n);
            EXPECT_EQ(key, keys[i++]["key"]) << n;
            // 32 key bytes in padded base64: 30 bytes make 40 symbols, the last two make three
            // symbols and one "=", 44 in all.
            EXPECT_EQ(key.size(), 44u);
        }
    }
}

TEST(StorageKey, SaltIsPaddedOrCutToSixteenBytes) {
    EXPECT_EQ(storage_key_salt(""), std::string(16, '0'));
    // Five bytes of names and eleven zeros.
    EXPECT_EQ(storage_key_salt("PCbob"), "PCbob00000000000");
    EXPECT_EQ(storage_key_salt("DESKTOP-LONGNAMEalexander"), "DESKTOP-LONGNAME");
    // Two accounts whose combined names share the first 16 bytes share a key.
    EXPECT_EQ(derive_storage_key("s", "DESKTOP-LONGNAMEalice"), derive_storage_key("s", "DESKTOP-LONGNAMEbob"));
    // 12 and 10 bytes: both are padded and not cut, so the salts differ.
    EXPECT_NE(derive_storage_key("s", "DESKTOPalice"), derive_storage_key("s", "DESKTOPbob"));
}

TEST(StorageKey, NamesComeFromTheEnvironmentOrTheSystem) {
    EnvGuard env;
    env.set("COMPUTERNAME", "DESKTOP-01");
    env.set("USERNAME", "alice");
    EXPECT_EQ(storage_key_names(), "DESKTOP-01alice");
    // Set but empty counts as given, so nothing is added after the computer name. Only an unset
    // variable falls back to the system's names.
    env.set("USERNAME", "");
    EXPECT_EQ(storage_key_names(), "DESKTOP-01");

    // Unset: the host's and the account's own names, so two accounts on one
    // Linux machine do not share the all-"0" salt.
    env.unset("COMPUTERNAME");
    env.unset("USERNAME");
    const std::string system_names = storage_key_names();
    EXPECT_FALSE(system_names.empty());
    // USERNAME must still count while COMPUTERNAME is unset. The check needs an account that is
    // not itself called this.
    env.set("USERNAME", "someone-else");
    EXPECT_NE(storage_key_names(), system_names);
}

TEST(StorageKey, SecretIsASettingWithTheBuildDefault) {
    EnvGuard env;
    env.unset("STELVANE_STORAGE_SECRET");
    const std::string fallback = storage_secret();
    // Every session file already written is sealed under this default: a
    // changed default signs every streamer out.
    EXPECT_EQ(fallback, "TidalPixKettleNorthGlyph");
    // An empty secret counts as unset, unlike an empty USERNAME.
    env.set("STELVANE_STORAGE_SECRET", "");
    EXPECT_EQ(storage_secret(), fallback);
    env.set("STELVANE_STORAGE_SECRET", "my-own-secret");
    EXPECT_EQ(storage_secret(), "my-own-secret");
}

TEST(Fernet, TokensOpenInPythonAndTheOtherWayRound) {
    const std::string secret = "TidalPixKettleNorthGlyph";
    const std::string names = "HOSTuser";
    const Fernet fernet(derive_storage_key(secret, names));
    // Lengths around the AES block size exercise the PKCS7 padding.
    const std::string plains[] = {std::string(),        std::string("x"),
                                  std::string(15, 'a'), std::string(16, 'b'),
                                  std::string(17, 'c'), std::string("{\"k\": \"\\u00e9\"}\n\x01\xff")};
    Json jobs = Json::array();
    for (const auto& plain : plains) {
        // Two jobs per text: Python opens a token made here, then makes one to be opened here. Six
        // texts give 12 results, read back below in the same pairs.
        jobs.push_back(decrypt_job(secret, names, fernet.encrypt(plain)));
        jobs.push_back(encrypt_job(secret, names, plain));
    }
    std::string error;
    const Json results = run_fernet_peer(jobs, &error);
    ASSERT_EQ(results.size(), jobs.size()) << error;
    std::size_t i = 0;
    for (const auto& plain : plains) {
        // The plain text travels in base64, so bytes like 0x01 and 0xff survive the JSON between
        // the processes.
        EXPECT_EQ(unb64(results[i++]["plain"]), plain);
        EXPECT_EQ(fernet.decrypt(results[i++]["token"].get<std::string>()).value_or("<failed>"), plain);
    }
}

TEST(Fernet, TokenLayoutIsVersionTimeIvCiphertextHmac) {
    const Fernet fernet(derive_storage_key("s", "n"));
    const std::string iv(16, '\x07');
    // A fixed time and IV make the token's first 25 bytes predictable.
    const auto raw = base64url_decode(fernet.encrypt_at_time("hello", 0x0102030405060708, iv));
    ASSERT_TRUE(raw);
    // "hello" has 5 bytes and PKCS7 adds 11 to fill one AES block, so the whole token is 73 bytes.
    ASSERT_EQ(raw->size(), 1 + 8 + 16 + 16 + 32u);
    EXPECT_EQ(static_cast<unsigned char>((*raw)[0]), 0x80);
    // The time is stored with its highest byte first.
    EXPECT_EQ(raw->substr(1, 8), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    EXPECT_EQ(raw->substr(9, 16), iv);
    // A fresh IV for every token.
    EXPECT_NE(fernet.encrypt("same"), fernet.encrypt("same"));
}

TEST(Fernet, AlteredOrForeignTokensDoNotOpen) {
    const Fernet fernet(derive_storage_key("s", "n"));
    const Fernet other(derive_storage_key("other", "n"));
    const std::string token = fernet.encrypt("secret record");
    const std::string raw = *base64url_decode(token);
    // Changes one bit of the raw bytes and encodes them again, so the text stays valid base64url
    // and the refusal must come from the token's content. Offsets follow the layout: 0 is the
    // version, 3 lies in the time (1 to 8), 12 in the IV (9 to 24) and 30 in the ciphertext (from
    // 25).
    auto flip = [&](std::size_t at) {
        std::string copy = raw;
        copy[at] = static_cast<char>(copy[at] ^ 0x01);
        return base64url_encode(copy);
    };
    // A right MAC over a wrong version byte: only the version check can refuse it.
    auto resigned_with_version = [&](unsigned char version) {
        // Drops the old 32-byte HMAC; the new one must cover the changed version byte.
        std::string copy = raw.substr(0, raw.size() - 32);
        copy[0] = static_cast<char>(version);
        // The first 16 bytes of a Fernet key sign and the last 16 encrypt, hence the key length of
        // 16 in the HMAC call.
        const std::string key = *base64url_decode(derive_storage_key("s", "n"));
        unsigned char mac[32];
        unsigned int mac_len = 0;
        HMAC(EVP_sha256(), key.data(), 16, reinterpret_cast<const unsigned char*>(copy.data()), copy.size(), mac,
             &mac_len);
        return base64url_encode(copy + std::string(reinterpret_cast<const char*>(mac), mac_len));
    };
    // A control for the signed cases: with the right version the helper's token must open, or a
    // mistake in its HMAC would make those cases pass for the wrong reason.
    ASSERT_EQ(fernet.decrypt(resigned_with_version(0x80)).value_or("<failed>"), "secret record");
    // The case with symbols after the padding needs a token ending in "==". These 73 bytes are 24
    // groups of three and one byte over, which gives two symbols and "=="; the case swaps those
    // two pairs.
    ASSERT_EQ(token.substr(token.size() - 2), "==");
    struct Case {
        std::string name;
        std::string token;
    };
    const Case cases[] = {
        {"version", flip(0)},
        {"version 0x81, signed", resigned_with_version(0x81)},
        {"version 0x00, signed", resigned_with_version(0x00)},
        {"symbols after the padding", token.substr(0, token.size() - 4) + "==" + token.substr(token.size() - 4, 2)},
        {"timestamp", flip(3)},
        {"iv", flip(12)},
        {"ciphertext", flip(30)},
        {"mac", flip(raw.size() - 1)},
        {"truncated", token.substr(0, token.size() / 2)},
        {"empty", ""},
        {"not base64", "this is no token!"},
        {"short", base64url_encode(raw.substr(0, 40))},
    };
    for (const auto& c : cases) {
        // A fresh string per case, so a message from an earlier one cannot satisfy the check
        // below.
        std::string error;
        EXPECT_FALSE(fernet.decrypt(c.token, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    std::string error;
    EXPECT_FALSE(other.decrypt(token, &error));
    EXPECT_EQ(error, "the token does not verify under this key");
    // Line breaks around a token (an edited file) do not matter.
    EXPECT_EQ(fernet.decrypt(token + "\n").value_or(""), "secret record");
}

TEST(Fernet, KeyMustBeThirtyTwoBytes) {
    EXPECT_THROW(Fernet("short"), std::invalid_argument);
    // 31 bytes decode without trouble, so the length check must refuse them; the five symbols
    // above are not even valid base64.
    EXPECT_THROW(Fernet(base64url_encode(std::string(31, 'k'))), std::invalid_argument);
    EXPECT_NO_THROW(Fernet(base64url_encode(std::string(32, 'k'))));
}

TEST(Base64Url, RoundTripsAndRejectsForeignCharacters) {
    // Lengths 0 to 7 cover each remainder of three, so zero, one and two padding characters. Bytes
    // from 0xf8 up produce the symbols 62 and 63, where this alphabet differs from plain base64.
    for (std::size_t n = 0; n < 8; ++n) {
        std::string bytes;
        for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>(0xf8 + i);
        const std::string text = base64url_encode(bytes);
        EXPECT_EQ(text.find_first_of("+/"), std::string::npos);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(base64url_decode(text).value_or("<failed>"), bytes);
    }
    // The symbols stand for 62, 63 and 60, or 18 bits: the first 16 are 0xfb 0xff, the last two
    // are zero.
    EXPECT_EQ(base64url_decode("-_8").value_or("<failed>"), "\xfb\xff");  // unpadded
    EXPECT_FALSE(base64url_decode("ab+/"));
    // In this and the next two texts, symbols follow a "=".
    EXPECT_FALSE(base64url_decode("abc=d"));
    EXPECT_FALSE(base64url_decode("ab==cdef"));
    EXPECT_FALSE(base64url_decode("abcd=efg"));
    // One symbol carries 6 bits, too few for a byte.
    EXPECT_FALSE(base64url_decode("a"));
}

}  // namespace

}  // namespace stelvane
