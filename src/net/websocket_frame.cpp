/*
 * Encodes and decodes the WebSocket wire format on plain buffers, without touching a socket.
 * Outgoing frames are built whole, with header, mask and masked payload. Incoming data is handled
 * header first: parse_frame_header() reports sizes, and the caller decides when the payload is
 * complete and how far to advance. compact_read_buffer() then reclaims what the caller has
 * consumed.
 */
#include "net/websocket_frame.h"

#include <openssl/sha.h>

#include <cstring>

#include "base/base64.h"

namespace stelvane {

namespace {

// Fixed by the WebSocket protocol; both ends must use exactly these characters or the accept keys
// will not match.
constexpr const char* kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool known_opcode(std::uint8_t op) {
    // 0 to 2 are data frames and 8 to 10 control frames; the values between and above are
    // reserved.
    return op <= 0x2 || (op >= 0x8 && op <= 0xA);
}

}  // namespace

void compact_read_buffer(std::string& buffer, std::size_t& parsed) {
    if (parsed > 0 && parsed == buffer.size()) {
        buffer.clear();
        parsed = 0;
    } else if (parsed > 65536 && parsed * 2 > buffer.size()) {
        buffer.erase(0, parsed);
        parsed = 0;
    }
}

// offset is the position of data[0] within the payload and selects the key byte to start with. At
// offset 3, the first byte uses key[3] and the wide loop starts at key[0]. XOR is its own inverse,
// so a second pass restores the data.
void apply_mask(char* data, std::size_t size, std::uint32_t mask, std::size_t offset) {
    unsigned char key[4];
    std::memcpy(key, &mask, 4);
    std::size_t i = 0;
    // Byte by byte up to a key boundary, then eight bytes at a time.
    for (; i < size && ((offset + i) & 3) != 0; ++i) data[i] = static_cast<char>(data[i] ^ key[(offset + i) & 3]);
    if (size - i >= 8) {
        std::uint64_t wide;
        unsigned char rolled[8];
        for (int k = 0; k < 8; ++k) rolled[k] = key[k & 3];
        std::memcpy(&wide, rolled, 8);
        for (; size - i >= 8; i += 8) {
            std::uint64_t chunk;
            // memcpy permits any alignment, and as key and data are both copied in memory order,
            // the result does not depend on the machine's byte order.
            std::memcpy(&chunk, data + i, 8);
            chunk ^= wide;
            std::memcpy(data + i, &chunk, 8);
        }
    }
    for (; i < size; ++i) data[i] = static_cast<char>(data[i] ^ key[(offset + i) & 3]);
}

void append_client_frame(std::string& out, WsOpcode opcode, std::string_view payload, std::uint32_t mask) {
    const std::uint64_t n = payload.size();
    out.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
    // The shortest length form is used: 200 bytes give 0xFE, 0x00, 0xC8, while 70000 needs the
    // eight-byte form.
    if (n < 126) {
        out.push_back(static_cast<char>(0x80 | n));
    } else if (n <= 0xFFFF) {
        out.push_back(static_cast<char>(0x80 | 126));
        out.push_back(static_cast<char>((n >> 8) & 0xFF));
        out.push_back(static_cast<char>(n & 0xFF));
    } else {
        out.push_back(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
    }
    char key[4];
    std::memcpy(key, &mask, 4);
    out.append(key, 4);
    // Taken after the key is appended, so that only the payload is masked.
    const std::size_t at = out.size();
    out.append(payload);
    apply_mask(out.data() + at, payload.size(), mask);
}

WsParse parse_frame_header(std::string_view data, WsFrameHeader& out, std::string& error) {
    if (data.size() < 2) return WsParse::NeedMore;
    const auto b0 = static_cast<std::uint8_t>(data[0]);
    const auto b1 = static_cast<std::uint8_t>(data[1]);
    if (b0 & 0x70) {
        error = "WebSocket frame with reserved bits set";
        return WsParse::Error;
    }
    const std::uint8_t op = b0 & 0x0F;
    if (!known_opcode(op)) {
        error = "WebSocket frame with unknown opcode " + std::to_string(op);
        return WsParse::Error;
    }
    out.fin = (b0 & 0x80) != 0;
    out.opcode = static_cast<WsOpcode>(op);
    out.masked = (b1 & 0x80) != 0;
    if (out.masked) {
        error = "masked WebSocket frame from the server";
        return WsParse::Error;
    }
    const bool control = op >= 0x8;
    // Control frames must be unfragmented and carry at most 125 bytes, so a length marker of 126
    // or 127 is refused too.
    if (control && (!out.fin || (b1 & 0x7F) > 125)) {
        error = "malformed WebSocket control frame";
        return WsParse::Error;
    }
    std::uint64_t len = b1 & 0x7F;
    std::size_t pos = 2;
    if (len == 126) {
        // NeedMore consumes nothing; the caller retries from the same first byte with more data.
        // For example, 0x81 0x7E 0x01 0x00 is a final text frame of 256 bytes with a 4-byte
        // header.
        if (data.size() < 4) return WsParse::NeedMore;
        len =
            (static_cast<std::uint64_t>(static_cast<std::uint8_t>(data[2])) << 8) | static_cast<std::uint8_t>(data[3]);
        pos = 4;
    } else if (len == 127) {
        if (data.size() < 10) return WsParse::NeedMore;
        len = 0;
        for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<std::uint8_t>(data[2 + i]);
        // The protocol requires the top bit to be zero. This also keeps the caller's sums of
        // length and header size from wrapping in 64 bits.
        if (len >> 63) {
            error = "WebSocket frame length out of range";
            return WsParse::Error;
        }
        pos = 10;
    }
    out.length = len;
    out.mask = 0;
    out.header_size = pos;
    return WsParse::Ok;
}

std::string websocket_accept_key(std::string_view key) {
    std::string text(key);
    text += kAcceptGuid;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    // The raw 20-byte digest is encoded, not its hexadecimal text, which gives 28 characters.
    return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace stelvane
