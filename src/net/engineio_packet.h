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

// How long the server may stay silent before the connection counts as lost:
// pingInterval + pingTimeout, kept between one second (below that, the
// scheduling of a busy machine would pass for a dead server) and one hour (a
// server asking for more has in effect turned its heartbeat off, and a dead
// path should still be noticed).
constexpr std::int64_t kMinSilenceLimitMs = 1000;
constexpr std::int64_t kMaxSilenceLimitMs = 3600 * 1000;
std::int64_t silence_limit_ms(const OpenInfo& info);

}  // namespace stelvane::engineio
