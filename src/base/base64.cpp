/*
 * Turns bytes into Base64 letters three at a time, and decodes strictly by checking the whole text
 * before any byte is produced. base64_decode_strict asks base64_decoded_size first for both the
 * verdict and the exact output size, so its own loop needs no error path. Both directions share
 * one alphabet, since the reverse table is computed from it at compile time.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace stelvane {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside the alphabet, "=" among them, keep -1, which is how the size check finds a bad
// character.
constexpr std::array<std::int8_t, 256> make_values() {
    std::array<std::int8_t, 256> values{};
    for (auto& v : values) v = -1;
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}

constexpr std::array<std::int8_t, 256> kValues = make_values();

// The cast matters where char is signed: a byte such as 0xFF would otherwise index before the
// table.
int value_of(char c) {
    return kValues[static_cast<unsigned char>(c)];
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                                (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back(kAlphabet[n & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One byte left over, "A" (0x41), gives n = 0x410000 and the letter values 16 and 16, so
        // "QQ==".
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<std::size_t> base64_decoded_size(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    const std::size_t data_end = text.size() - padding;
    // A group needs at least two letters: "A===" and "====" carry no byte.
    if (padding > 0 && data_end % 4 < 2) return std::nullopt;
    for (std::size_t i = 0; i < data_end; ++i)
        if (value_of(text[i]) < 0) return std::nullopt;
    // "QUI=" gives 4 / 4 * 3 - 1 = 2 bytes.
    return text.size() / 4 * 3 - padding;
}

std::optional<std::string> base64_decode_strict(std::string_view text) {
    const std::optional<std::size_t> size = base64_decoded_size(text);
    if (!size) return std::nullopt;
    std::string out;
    out.reserve(*size);
    std::uint32_t bits = 0;
    // Bits read but not yet written out; at most 6 remain after each letter, and those left at the
    // end are dropped.
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        bits = (bits << 6) | static_cast<std::uint32_t>(value_of(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

}  // namespace stelvane
