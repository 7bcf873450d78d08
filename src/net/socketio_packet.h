#pragma once
// Socket.IO 5 packets, carried in Engine.IO message packets:
//   <type>[<attachments>-][<namespace>,][<ack id>][<JSON data>]
// The encoders return whole WebSocket text frames (the Engine.IO "4" included)
// so a large payload is written once.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace stelvane::socketio {

enum class PacketType : int {
    Connect = 0,
    Disconnect = 1,
    Event = 2,
    Ack = 3,
    ConnectError = 4,
    BinaryEvent = 5,
    BinaryAck = 6,
};

struct Packet {
    PacketType type = PacketType::Event;
    std::string nsp = "/";
    std::optional<std::int64_t> id;
    int attachments = 0;
    bool has_data = false;
    Json data;
};

// Decodes the data of one Engine.IO message packet. nullopt with a reason in
// *error when it is not a valid Socket.IO packet.
std::optional<Packet> decode_packet(std::string_view text, std::string* error = nullptr);

// An EVENT's name and arguments, taken out of its data array (moved, not copied).
struct EventCall {
    std::string name;
    std::vector<Json> args;
};
std::optional<EventCall> take_event(Packet& packet, std::string* error = nullptr);

// Compact JSON as Socket.IO peers write it (UTF-8 as is; invalid bytes become U+FFFD).
std::string wire_json(const Json& value);

std::string connect_frame(const std::string& nsp, const Json& auth);
std::string disconnect_frame(const std::string& nsp);
// payload == nullptr sends the event without arguments.
std::string event_frame(const std::string& nsp, std::string_view name, const Json* payload);
std::string ack_frame(const std::string& nsp, std::int64_t id);

}  // namespace stelvane::socketio
