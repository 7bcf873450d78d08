/*
 * Turns Socket.IO packet text into typed values and back, keeping no state between calls. On the
 * way in, decode_packet walks the text once from left to right, and take_event then empties an
 * event's data array into a name and arguments. On the way out, the frame builders share one
 * prefix routine and append JSON or an id to it. Bad input comes back as nullopt with a reason,
 * which is written only if the caller passed a place for it.
 */
#include "net/socketio_packet.h"

#include "base/py_json.h"

namespace stelvane::socketio {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// "4" + type digit + "nsp," when the namespace is not the main one.
std::string frame_head(char type, const std::string& nsp, std::size_t reserve) {
    std::string out;
    out.reserve(reserve + nsp.size() + 4);
    out.push_back('4');
    out.push_back(type);
    if (!nsp.empty() && nsp != "/") {
        out.append(nsp);
        out.push_back(',');
    }
    return out;
}

}  // namespace

std::optional<Packet> decode_packet(std::string_view text, std::string* error) {
    auto fail = [error](const char* why) -> std::optional<Packet> {
        if (error) *error = why;
        return std::nullopt;
    };
    // This range check is what makes the cast to PacketType below valid.
    if (text.empty() || text[0] < '0' || text[0] > '6') return fail("unknown Socket.IO packet type");
    Packet packet;
    packet.type = static_cast<PacketType>(text[0] - '0');
    std::size_t i = 1;

    if (packet.type == PacketType::BinaryEvent || packet.type == PacketType::BinaryAck) {
        std::size_t start = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        // At most six digits, so stoi cannot overflow. For "52-[...]" start is 1 and i stops at 2,
        // giving two attachments.
        if (i == start || i >= text.size() || text[i] != '-' || i - start > 6)
            return fail("binary packet without an attachment count");
        packet.attachments = std::stoi(std::string(text.substr(start, i - start)));
        ++i;
    }
    if (i < text.size() && text[i] == '/') {
        std::size_t comma = text.find(',', i);
        // Without a comma the namespace takes the rest of the text: "0/admin" has no data.
        if (comma == std::string_view::npos) {
            packet.nsp = std::string(text.substr(i));
            i = text.size();
        } else {
            packet.nsp = std::string(text.substr(i, comma - i));
            i = comma + 1;
        }
    }
    if (i < text.size() && is_digit(text[i])) {
        std::size_t start = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        // Eighteen digits always fit in 64 bits, so stoll cannot throw. "212[\"a\"]" yields id 12
        // and leaves the array as data.
        if (i - start > 18) return fail("ack id out of range");
        packet.id = std::stoll(std::string(text.substr(start, i - start)));
    }
    if (i < text.size()) {
        std::string why;
        packet.data = py_loads(text.substr(i), &why);
        if (packet.data.is_discarded()) {
            if (error) *error = "Socket.IO packet data is not valid JSON: " + why;
            return std::nullopt;
        }
        packet.has_data = true;
    }
    return packet;
}

std::optional<EventCall> take_event(Packet& packet, std::string* error) {
    if (!packet.data.is_array() || packet.data.empty() || !packet.data[0].is_string()) {
        if (error) *error = "event data is not an array starting with the event name";
        return std::nullopt;
    }
    EventCall call;
    // A reference into the packet: the moves below hollow out its data, while its id stays usable
    // for the acknowledgement.
    auto& items = packet.data.get_ref<Json::array_t&>();
    call.name = std::move(items[0].get_ref<std::string&>());
    call.args.reserve(items.size() - 1);
    for (std::size_t k = 1; k < items.size(); ++k) call.args.push_back(std::move(items[k]));
    return call;
}

std::string wire_json(const Json& value) {
    // The default strict handler would throw on invalid UTF-8.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string connect_frame(const std::string& nsp, const Json& auth) {
    std::string out = frame_head('0', nsp, 64);
    if (!auth.is_null()) out.append(wire_json(auth));
    return out;
}

std::string disconnect_frame(const std::string& nsp) {
    return frame_head('1', nsp, 0);
}

std::string event_frame(const std::string& nsp, std::string_view name, const Json* payload) {
    const std::string name_json = wire_json(Json(std::string(name)));
    std::string body = payload ? wire_json(*payload) : std::string();
    // The 3 covers both brackets and the comma, as in 42["msg",{"a":1}].
    std::string out = frame_head('2', nsp, name_json.size() + body.size() + 3);
    out.push_back('[');
    out.append(name_json);
    if (payload) {
        out.push_back(',');
        out.append(body);
    }
    out.push_back(']');
    return out;
}

std::string ack_frame(const std::string& nsp, std::int64_t id) {
    std::string out = frame_head('3', nsp, 24);
    out.append(std::to_string(id));
    // The empty array acknowledges without returning values: id 12 gives 4312[].
    out.append("[]");
    return out;
}

}  // namespace stelvane::socketio
