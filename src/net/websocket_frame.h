#pragma once
// RFC 6455 frames as a client writes and reads them: every frame we send is
// masked, frames from the server never are.
#include <cstdint>
#include <string>
#include <string_view>

namespace stelvane {

enum class WsOpcode : std::uint8_t {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

struct WsFrameHeader {
    bool fin = false;
    WsOpcode opcode = WsOpcode::Continuation;
    bool masked = false;
    std::uint32_t mask = 0;
    std::uint64_t length = 0;     // payload bytes
    std::size_t header_size = 0;  // bytes before the payload
};

enum class WsParse { NeedMore, Ok, Error };

// Appends one complete (FIN) client frame, its payload masked with `mask`.
void append_client_frame(std::string& out, WsOpcode opcode, std::string_view payload, std::uint32_t mask);

// Reads the header of the frame at the start of `data`. Error (with a reason)
// on reserved bits, unknown opcodes, a masked server frame or a malformed
// control frame; NeedMore while the header is incomplete.
WsParse parse_frame_header(std::string_view data, WsFrameHeader& out, std::string& error);

// XORs `data` in place with the 4-byte mask, starting at mask byte `offset % 4`.
void apply_mask(char* data, std::size_t size, std::uint32_t mask, std::size_t offset = 0);

// Before more bytes are read into `buffer`, whose first `parsed` bytes are
// consumed frames: drops them when nothing is left, or when they are most of
// a large buffer (so a steady stream neither grows it nor copies on every read).
void compact_read_buffer(std::string& buffer, std::size_t& parsed);

// Sec-WebSocket-Accept for a Sec-WebSocket-Key: base64(SHA-1(key + GUID)).
std::string websocket_accept_key(std::string_view key);

}  // namespace stelvane
