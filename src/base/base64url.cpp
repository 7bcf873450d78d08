/*
 * Encodes bytes to padded URL-safe Base64 and decodes it leniently, with or without padding.
 * Unlike a decoder that validates first, base64url_decode checks each character as it goes and
 * judges the length at the end, because skipped white space makes the size of the text
 * meaningless. Output built before an error is discarded with the nullopt.
 */
#include "base/base64url.h"

namespace stelvane {

namespace {

const char kUrlSafeAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Must stay in step with kUrlSafeAlphabet, which the encoder indexes directly; -1 means not a
// letter of it.
int alphabet_index(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kUrlSafeAlphabet[(v >> 18) & 63];
        out += kUrlSafeAlphabet[(v >> 12) & 63];
        out += kUrlSafeAlphabet[(v >> 6) & 63];
        out += kUrlSafeAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kUrlSafeAlphabet[(v >> 18) & 63];
        out += kUrlSafeAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const unsigned v =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kUrlSafeAlphabet[(v >> 18) & 63];
        out += kUrlSafeAlphabet[(v >> 12) & 63];
        out += kUrlSafeAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    std::string out;
    // Merely a first guess: unpadded "QUI" reserves 3 / 4 * 3 = 0 bytes and the string then grows.
    out.reserve(text.size() / 4 * 3);
    unsigned buffer = 0;
    int bits = 0;
    std::size_t symbols = 0;
    std::size_t padding = 0;
    for (char c : text) {
        // Tested before the padding rule, so a line end after the last "=" is still accepted.
        if (is_ascii_space(c)) continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        if (padding > 0) return std::nullopt;  // data after padding
        const int index = alphabet_index(c);
        if (index < 0) return std::nullopt;
        buffer = (buffer << 6) | static_cast<unsigned>(index);
        bits += 6;
        ++symbols;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    // A single letter beyond full groups carries 6 bits, too few for a byte; 5 letters are 30
    // bits, three bytes and 6 bits over.
    if (symbols % 4 == 1) return std::nullopt;
    // Padding may be absent, but when present it must complete the group: "QQ" and "QQ==" pass,
    // "QQ=" does not.
    if (padding > 0 && (symbols + padding) % 4 != 0) return std::nullopt;
    return out;
}

}  // namespace stelvane
