#pragma once
// Engine.IO 4 packets as they travel in WebSocket text frames: one type digit
// followed by the packet's data. Only what a WebSocket-only client meets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stelvane::engineio {

enum class PacketType : char {
    Open = '0',
    Close = '1',
    Ping = '2',
    Pong = '3',
    Message = '4',
    Upgrade = '5',
    Noop = '6',
};

struct Packet {
    PacketType type;
    std::string_view data;  // view into the frame it was decoded from
};

// nullopt for an empty frame or an unknown type digit.
std::optional<Packet> decode_packet(std::string_view frame);
std::string encode_packet(PacketType type, std::string_view data = {});

// The server's handshake, the data of the open packet:
// {"sid","upgrades","pingInterval","pingTimeout","maxPayload"}.
struct OpenInfo {
    std::string sid;
    int ping_interval_ms = 25000;
    int ping_timeout_ms = 20000;
    std::int64_t max_payload = 1000000;
};
// nullopt (with a reason in *error) when the data is not such an object.
std::optional<OpenInfo> parse_open_packet(std::string_view data, std::string* error = nullptr);

}  // namespace stelvane::engineio
